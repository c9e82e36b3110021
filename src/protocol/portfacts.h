// What a port tells of itself, as plain values every layer can carry: the
// kind of line it is, why it did not open, why a network port was lost.
#pragma once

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

// Why a port did not open, as far as it can tell. Busy: another program holds
// the port (its lock file, or an exclusive open), though this user may open it.
enum class PortOpenError { None, Permission, Busy, NotFound, Other };

// Why a network port was not reached or went away (the last time it did); None
// for a serial port, and while nothing went wrong.
enum class NetworkFailure {
    None,
    Refused,      // the host answered, nothing listens on the port
    HostNotFound, // the name resolves to no address
    Unreachable,  // no route to the host, or the network is down
    TimedOut,     // no answer to the connection request in time
    Dropped,      // the connection was made, then closed or broken by the other end
    Other,
};

} // namespace qvd
