// The backend for a port name: a network port for "tcp:HOST:PORT", the serial
// port otherwise.
#pragma once

#include "link/seriallink.h"

#include <memory>

namespace qvd {

class QtSerialLink;
class TcpLink;

// A TcpLink for "tcp:..." names, a QtSerialLink for every other name.
std::unique_ptr<SerialLink> makePortLink(const QString &portName);

// One port object for a program whose port changes while it runs (the
// window): each open() picks the backend by the name, as makePortLink does.
class AnyPortLink final : public SerialLink {
    Q_OBJECT
public:
    explicit AnyPortLink(QObject *parent = nullptr);
    ~AnyPortLink() override;

    bool open(const QString &portName) override;
    void close() override;
    bool isOpen() const override { return m_active->isOpen(); }
    bool isReady() const override { return m_active->isReady(); }
    QString portName() const override { return m_active->portName(); }
    bool write(const QByteArray &bytes) override { return m_active->write(bytes); }
    QString errorString() const override { return m_active->errorString(); }
    OpenError openError() const override { return m_active->openError(); }
    NetworkFailure networkFailure() const override { return m_active->networkFailure(); }
    LineTiming lineTiming() const override { return m_active->lineTiming(); }
    void takePending() override { m_active->takePending(); }
    qint64 bytesToWrite() const override { return m_active->bytesToWrite(); }

private:
    void follow(SerialLink &backend);

    std::unique_ptr<SerialLink> m_serial;
    std::unique_ptr<SerialLink> m_network;
    SerialLink *m_active;
};

} // namespace qvd
