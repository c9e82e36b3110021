// SerialLink test double: records what is written, delivers what the test injects.
#pragma once

#include "link/seriallink.h"

#include <QList>

namespace qvd {

class FakeSerialLink final : public SerialLink {
    Q_OBJECT
public:
    using SerialLink::SerialLink;

    bool open(const QString &portName) override;
    void close() override {
        m_open = false;
        m_arrived.clear();
    }
    bool isOpen() const override { return m_open; }
    QString portName() const override { return m_name; }
    bool write(const QByteArray &bytes) override;
    QString errorString() const override { return m_error; }
    LineTiming lineTiming() const override { return m_open ? timing : LineTiming{}; }

    // Test controls.
    void failNextOpen(const QString &message, OpenError kind = OpenError::Other) {
        m_openError = message;
        m_openErrorKind = kind;
    }
    OpenError openError() const override { return m_lastOpenError; }
    void failWrites(const QString &message) { m_writeError = message; }
    void inject(const QByteArray &bytes) { emit received(bytes); }
    // Bytes that have arrived but wait in the port until the event loop would
    // deliver them (deliver()), or the link takes them (takePending()).
    void arrive(const QByteArray &bytes) { m_arrived.append(bytes); }
    void deliver();
    void takePending() override { deliver(); }
    qint64 bytesToWrite() const override { return m_open ? unwritten : 0; }
    qsizetype arrivedBytes() const { return m_arrived.size(); }
    void vanish(const QString &message);
    // A network port's connection has been made (the port is ready from its open on).
    void connected() { emit ready(); }
    QList<QByteArray> written;
    int openCount = 0;
    LineTiming timing;    // what lineTiming() tells while open
    qint64 unwritten = 0; // what bytesToWrite() tells while open

private:
    bool m_open = false;
    QString m_name;
    QString m_error;
    QString m_openError;
    OpenError m_openErrorKind = OpenError::Other;
    OpenError m_lastOpenError = OpenError::None;
    QString m_writeError;
    QByteArray m_arrived;
};

} // namespace qvd
