/*
 * Chooses the port backend by name: a network link for names that isTcpPortName() accepts, the
 * serial link otherwise. AnyPortLink owns one of each, re-emits only the active backend's signals,
 * and switches backends on open().
 */
#include "link/portlinks.h"

#include "link/qtseriallink.h"
#include "link/tcplink.h"

namespace qvd {

std::unique_ptr<SerialLink> makePortLink(const QString &portName) {
    if (isTcpPortName(portName))
        return std::make_unique<TcpLink>();
    return std::make_unique<QtSerialLink>();
}

AnyPortLink::AnyPortLink(QObject *parent)
    : SerialLink(parent), m_serial(std::make_unique<QtSerialLink>()),
      m_network(std::make_unique<TcpLink>()), m_active(m_serial.get()) {
    follow(*m_serial);
    follow(*m_network);
}

// Disconnecting first means a signal raised while the backends are destroyed cannot run a lambda
// on this half-destroyed object.
AnyPortLink::~AnyPortLink() {
    m_serial->disconnect(this);
    m_network->disconnect(this);
}

void AnyPortLink::follow(SerialLink &backend) {
    // Only the backend in use speaks; the other one is closed.
    connect(&backend, &SerialLink::received, this, [this, &backend](const QByteArray &bytes) {
        // Both backends stay connected, so the other backend's late bytes are dropped here.
        if (&backend == m_active)
            emit received(bytes);
    });
    connect(&backend, &SerialLink::errorOccurred, this, [this, &backend](const QString &message) {
        if (&backend == m_active)
            emit errorOccurred(message);
    });
    connect(&backend, &SerialLink::ready, this, [this, &backend] {
        if (&backend == m_active)
            emit ready();
    });
}

bool AnyPortLink::open(const QString &portName) {
    SerialLink *backend = isTcpPortName(portName) ? m_network.get() : m_serial.get();
    // The old backend is closed before switching; otherwise its connection would stay open
    // unheard.
    if (backend != m_active)
        m_active->close();
    m_active = backend;
    return m_active->open(portName);
}

void AnyPortLink::close() { m_active->close(); }

} // namespace qvd
