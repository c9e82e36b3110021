// The serial port as the core sees it: open, close, write, and two notifications.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace qvd {

// What kind of line a port is, as far as the system tells: how bytes reach
// this program after they arrived at the far end of the wire.
struct LineTiming {
    enum class Kind {
        Unknown,        // nothing known about how bytes are handed on
        PseudoTerminal, // a program at the other end: bytes come as they are written
        BuiltInUart,    // a UART of the machine: bytes come as they arrive
        UsbAdapter,     // a USB serial adapter: bytes held back up to its latency timer
        Network,        // a network bridge: the far adapter's chunking is unknown
    };
    Kind kind = Kind::Unknown;
    // A USB adapter's latency timer in ms, where the system tells it; -1 otherwise.
    int latencyTimerMs = -1;
    // Where the latency timer is set (a sysfs file); empty when unknown.
    QString latencyTimerPath;

    friend bool operator==(const LineTiming &, const LineTiming &) = default;
};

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
    // Why the last open() failed, as far as the port can tell. Busy: another
    // program holds the port (its lock file, or an exclusive open), though this
    // user may open it.
    enum class OpenError { None, Permission, Busy, NotFound, Other };
    virtual OpenError openError() const { return OpenError::Other; }

    // False while an open port is still being reached (a network connection
    // being made): what is written waits, and ready() follows once it goes
    // out. A serial port is ready as soon as it is open.
    virtual bool isReady() const { return isOpen(); }
    // Why a network port was not reached or went away (the last time it did);
    // None for a serial port, and while nothing went wrong.
    enum class NetworkFailure {
        None,
        Refused,      // the host answered, nothing listens on the port
        HostNotFound, // the name resolves to no address
        Unreachable,  // no route to the host, or the network is down
        TimedOut,     // no answer to the connection request in time
        Dropped,      // the connection was made, then closed or broken by the other end
        Other,
    };
    virtual NetworkFailure networkFailure() const { return NetworkFailure::None; }
    // The kind of line the open port is; Unknown while closed.
    virtual LineTiming lineTiming() const { return {}; }

    // Hands on at once, by received(), the bytes the port already holds that
    // have not been delivered yet (the event loop was busy); nothing when none.
    virtual void takePending() {}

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
