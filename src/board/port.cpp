/*
 * Connects the front end's port handle to the link layer: it makes a port for a name through
 * makePortLink, tells a port's kind by its dynamic type, and passes the network name checks and
 * connect time-out through from the TCP link.
 */
#include "board/port.h"

#include "link/portlinks.h"
#include "link/qtseriallink.h"
#include "link/tcplink.h"

namespace qvd {

// Defined here, where the link headers are included, so that delete sees the port's complete type;
// a PortHandle holder needs only the forward declaration.
void PortDeleter::operator()(SerialLink *port) const { delete port; }

PortHandle makePort(const QString &portName) { return PortHandle(makePortLink(portName)); }

PortKind portKind(const SerialLink &port) {
    if (dynamic_cast<const QtSerialLink *>(&port))
        return PortKind::SystemSerial;
    if (dynamic_cast<const TcpLink *>(&port))
        return PortKind::Network;
    // A port that is neither of the two link types, such as a test's own, lands here.
    return PortKind::Other;
}

bool isNetworkPortName(const QString &portName) { return isTcpPortName(portName); }

std::optional<QString> networkPortHost(const QString &portName) {
    if (const std::optional<TcpEndpoint> endpoint = parseTcpPortName(portName))
        return endpoint->host;
    return std::nullopt;
}

std::chrono::milliseconds networkConnectTimeout() { return TcpLink::kConnectTimeout; }

} // namespace qvd
