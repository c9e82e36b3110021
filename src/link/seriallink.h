// The serial port as the core sees it: open, close, write, and two notifications.
#pragma once

#include "protocol/portfacts.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace qvd {

class SerialLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SerialLink() override = default;

    // Opens the named port (a system port name or a device path). On failure
    // returns false and errorString() holds the port's own error text.
    virtual bool open(const QString &portName) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual QString portName() const = 0;
    // Writes the whole byte string. Returns false (with errorString()) when the
    // port is not open or the write fails.
    virtual bool write(const QByteArray &bytes) = 0;
    virtual QString errorString() const = 0;
    // Why the last open() failed.
    using OpenError = PortOpenError;
    virtual OpenError openError() const { return OpenError::Other; }

    // False while an open port is still being reached (a network connection
    // being made): what is written waits, and ready() follows once it goes
    // out. A serial port is ready as soon as it is open.
    virtual bool isReady() const { return isOpen(); }
    // Why a network port was not reached or went away.
    using NetworkFailure = qvd::NetworkFailure;
    virtual NetworkFailure networkFailure() const { return NetworkFailure::None; }
    // The kind of line the open port is; Unknown while closed.
    virtual LineTiming lineTiming() const { return {}; }

    // Hands on at once, by received(), the bytes the port already holds that
    // have not been delivered yet (the event loop was busy); nothing when none.
    virtual void takePending() {}
    // Bytes written that have not yet left this program (handed to the
    // system, which sends them on the wire); 0 when closed.
    virtual qint64 bytesToWrite() const { return 0; }

signals:
    // Bytes that arrived, in the chunks the operating system delivered them.
    void received(const QByteArray &bytes);
    // The port failed while open (e.g. the adapter was pulled out). Emitted once;
    // the port is closed by the time this arrives.
    void errorOccurred(const QString &message);
    // The port opened earlier has been reached (see isReady()).
    void ready();
};

} // namespace qvd
