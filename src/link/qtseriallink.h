// SerialLink over QSerialPort: 115200 baud, 8N1, no flow control, DTR and RTS off.
#pragma once

#include "link/seriallink.h"

#include <QSerialPort>

namespace qvd {

class QtSerialLink final : public SerialLink {
    Q_OBJECT
public:
    explicit QtSerialLink(QObject *parent = nullptr);
    ~QtSerialLink() override;

    bool open(const QString &portName) override;
    void close() override;
    bool isOpen() const override;
    QString portName() const override;
    bool write(const QByteArray &bytes) override;
    QString errorString() const override;
    OpenError openError() const override { return m_openError; }
    LineTiming lineTiming() const override { return m_timing; }
    void takePending() override;
    qint64 bytesToWrite() const override { return m_port.isOpen() ? m_port.bytesToWrite() : 0; }

private:
    void onReadyRead();
    void onError(QSerialPort::SerialPortError error);

    QSerialPort m_port;
    QString m_name; // as given to open()
    QString m_error;
    OpenError m_openError = OpenError::None;
    LineTiming m_timing;
};

// The kind of line behind a serial device (a path, a link to one, or a bare
// name under /dev), read from the system: Linux's sysfs under `sysRoot`.
LineTiming lineTimingOfDevice(const QString &device,
                              const QString &sysRoot = QStringLiteral("/sys"));

} // namespace qvd
