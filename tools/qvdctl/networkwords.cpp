/*
 * Turns a network port's failure into the sentence qvdctl prints, and tells failures that happened
 * while connecting apart from the rest. networkFailureText names the port as given, the host taken
 * from it where a host matters, and what to check for each cause.
 */
#include "networkwords.h"

#include "board/port.h"

namespace qvd::ctl {

// True for the five causes that leave the connection unmade; Dropped (lost while in use) and None
// give false.
bool isConnectFailure(NetworkFailure failure) {
    using F = NetworkFailure;
    return failure == F::Refused || failure == F::HostNotFound || failure == F::Unreachable ||
           failure == F::TimedOut || failure == F::Other;
}

QString networkFailureText(NetworkFailure failure, const QString &port, const QString &detail) {
    using F = NetworkFailure;
    // The host part of the port text; when networkPortHost gives none, the whole port text is used
    // in the sentences that name a host.
    const QString host = networkPortHost(port).value_or(port);
    switch (failure) {
    // A serial port has no network failure, so there is no sentence to give.
    case F::None: return {};
    case F::Refused:
        return QStringLiteral("cannot connect to %1: the connection was refused (the host is "
                              "there, but nothing listens on that port); check the port number "
                              "and that the converter's TCP server is on")
            .arg(port);
    case F::HostNotFound:
        return QStringLiteral("cannot connect to %1: host %2 is not known (the name resolves to "
                              "no address); check the name, or give the converter's address")
            .arg(port, host);
    case F::Unreachable:
        return QStringLiteral("cannot connect to %1: host %2 cannot be reached (no route to it, "
                              "or the network is down); check the network, a VPN and the "
                              "converter's address")
            .arg(port, host);
    // The wait is shown in whole seconds: the count is divided by 1000 and the fraction dropped,
    // so a count of 7500 shows as 7.
    case F::TimedOut:
        return QStringLiteral("cannot connect to %1: no answer to the connection request within "
                              "%2 s (the converter is off, a firewall drops the request, or the "
                              "address is wrong); check the converter and the address")
            .arg(port)
            .arg(networkConnectTimeout().count() / 1000);
    case F::Dropped:
        return QStringLiteral("the connection to %1 was dropped while in use (the converter was "
                              "switched off or lost its network, or the other end closed it); "
                              "check the converter and the network, then run the command again")
            .arg(port);
    // Only here does `detail`, the system's own text, become the cause.
    case F::Other:
        return QStringLiteral("cannot connect to %1: %2; check the converter and the network")
            .arg(port, detail);
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

} // namespace qvd::ctl
