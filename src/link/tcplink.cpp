/*
 * Implements a SerialLink over a QTcpSocket. It parses "tcp:HOST:PORT" names, starts the
 * connection in open() and reports each way the connection can end. open() marks the link open and
 * starts a single-shot deadline timer at once. Bytes written before the socket connects collect in
 * m_waiting; onConnected() sends them in one write, then emits ready(). The constructor wires the
 * socket's connected, readyRead, errorOccurred and disconnected signals, and the timer's timeout,
 * to handlers that each do nothing once m_open is false. Every failure goes through fail(), which
 * records the reason and text, closes the link and only then emits errorOccurred().
 */
#include "link/tcplink.h"

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace qvd {

// The match ignores case, so "TCP:" counts too; nothing after the prefix is checked here.
bool isTcpPortName(const QString &portName) {
    return portName.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive);
}

std::optional<TcpEndpoint> parseTcpPortName(const QString &portName) {
    if (!isTcpPortName(portName))
        return std::nullopt;
    // Drops the four characters of "tcp:": "tcp:[::1]:5020" leaves "[::1]:5020".
    const QString rest = portName.mid(4);
    // The last colon splits host from port, so an IPv6 address keeps its own colons in the host. A
    // colon at 0 (no host) or none at all (-1) is rejected.
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    QString host = rest.left(colon);
    // A bracketed host needs at least one character inside: "[::1]" becomes "::1", while "[]"
    // fails the size check.
    if (host.startsWith(QLatin1Char('['))) {
        if (!host.endsWith(QLatin1Char(']')) || host.size() < 3)
            return std::nullopt;
        host = host.mid(1, host.size() - 2);
    } else if (host.contains(QLatin1Char(':')) || host.contains(QLatin1Char(']'))) {
        // An IPv6 address goes in brackets, or its last group reads as the port.
        return std::nullopt;
    }
    if (host.contains(QLatin1Char(' ')) || host.contains(QLatin1Char('/')))
        return std::nullopt;
    const QString portText = rest.mid(colon + 1);
    bool ok = false;
    // Base 10 only. An empty port text fails the conversion, so "tcp:host:" is rejected, and so
    // are 0 and values above 65535. A leading '+' is refused as well.
    const uint port = portText.toUInt(&ok, 10);
    if (!ok || port == 0 || port > 65535 || portText.startsWith(QLatin1Char('+')))
        return std::nullopt;
    return TcpEndpoint{host, static_cast<quint16>(port)};
}

TcpLink::TcpLink(QObject *parent) : SerialLink(parent) {
    // The timer fires at most once per start and serves as the connection deadline set in open().
    m_connectTimer.setSingleShot(true);
    connect(&m_connectTimer, &QTimer::timeout, this, &TcpLink::onConnectTimeout);
    connect(&m_socket, &QTcpSocket::connected, this, &TcpLink::onConnected);
    connect(&m_socket, &QTcpSocket::readyRead, this, &TcpLink::onReadyRead);
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &TcpLink::onSocketError);
    connect(&m_socket, &QTcpSocket::disconnected, this, &TcpLink::onDisconnected);
}

TcpLink::~TcpLink() {
    // Cutting the socket's signals first keeps anything abort() emits from reaching the handlers
    // of a link being destroyed.
    m_socket.disconnect(this);
    m_socket.abort();
}

bool TcpLink::open(const QString &portName) {
    // close() discards any earlier connection, queued bytes and deadline. The error state is then
    // cleared so that an earlier failure's text does not linger.
    close();
    m_name = portName;
    m_error.clear();
    m_openError = OpenError::None;
    m_failure = NetworkFailure::None;
    const std::optional<TcpEndpoint> endpoint = parseTcpPortName(portName);
    if (!endpoint) {
        // A malformed name is the only way open() returns false. A well-formed one returns true
        // before any network contact, so a refused or unknown host is only reported later through
        // errorOccurred().
        m_openError = OpenError::NotFound;
        m_error = QStringLiteral("%1 is not a network port name: use tcp:HOST:PORT (an IPv6 "
                                 "address in brackets: tcp:[::1]:5020)")
                      .arg(portName);
        return false;
    }
    m_endpoint = *endpoint;
    // m_open is set before connecting because every socket handler ignores events while it is
    // false.
    m_open = true;
    m_connectTimer.start(m_connectTimeout);
    m_socket.connectToHost(m_endpoint.host, m_endpoint.port);
    return true;
}

void TcpLink::close() {
    // Cleared first, so that whatever abort() raises is dropped by the handlers' guards. Bytes
    // still waiting for the connection are discarded.
    m_open = false;
    m_waiting.clear();
    m_connectTimer.stop();
    m_socket.abort();
}

bool TcpLink::isReady() const {
    return m_open && m_socket.state() == QAbstractSocket::ConnectedState;
}

bool TcpLink::write(const QByteArray &bytes) {
    if (!m_open) {
        // A text left by fail() is kept rather than replaced by the generic message.
        if (m_error.isEmpty())
            m_error = QStringLiteral("Port %1 is not open").arg(m_name);
        return false;
    }
    if (!isReady()) {
        // Before the connection is made, bytes are queued and the call counts as a success. They
        // go out in onConnected(), or close() drops them.
        m_waiting.append(bytes);
        return true;
    }
    // Success here means the socket took the bytes into its buffer, which bytesToWrite() then
    // reports. It does not mean they reached the peer.
    if (m_socket.write(bytes) != bytes.size()) {
        m_error = m_socket.errorString();
        return false;
    }
    return true;
}

void TcpLink::setKeepAlive() {
    // Called once connected, when the socket has a descriptor. LowDelayOption disables Nagle's
    // algorithm so short frames leave at once.
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#if defined(Q_OS_LINUX)
    // The system's default waits two hours before the first probe.
    const int fd = static_cast<int>(m_socket.socketDescriptor());
    if (fd >= 0) {
        // With these values, a silent peer is given up after 10 s idle plus 3 probes 5 s apart,
        // about 25 s.
        const int idle = kKeepAliveIdleSeconds;
        const int interval = kKeepAliveIntervalSeconds;
        const int probes = kKeepAliveProbes;
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    }
#endif
}

void TcpLink::onConnected() {
    // A connection that completes after close() is ignored.
    if (!m_open)
        return;
    m_connectTimer.stop();
    setKeepAlive();
    if (!m_waiting.isEmpty()) {
        // Takes the queued bytes and empties m_waiting in one step, so everything written before
        // the connection goes out in order as a single write.
        const QByteArray waiting = std::exchange(m_waiting, {});
        if (m_socket.write(waiting) != waiting.size()) {
            fail(NetworkFailure::Other, m_socket.errorString());
            return;
        }
    }
    // Emitted after the queued write, so bytes a listener writes in response to ready() follow the
    // queued ones.
    emit ready();
}

void TcpLink::onReadyRead() {
    // The socket is always drained, even when closed, but bytes are only handed on while open.
    const QByteArray bytes = m_socket.readAll();
    if (m_open && !bytes.isEmpty())
        emit received(bytes);
}

void TcpLink::takePending() {
    if (!isReady())
        return;
    // The system's pending bytes are read by a look that does not wait
    // (announced by readyRead(), so onReadyRead() hands them on); with nothing
    // there the look ends in a time-out, which is no failure of the connection.
    m_takingPending = true;
    // m_takingPending lets onSocketError() ignore the SocketTimeoutError this zero-wait poll
    // raises when nothing is pending.
    m_socket.waitForReadyRead(0);
    m_takingPending = false;
    // Called directly as well, so bytes already in the socket's buffer are handed on. When there
    // is nothing left, readAll() is empty and nothing is emitted.
    onReadyRead();
}

void TcpLink::onSocketError(QAbstractSocket::SocketError error) {
    if (!m_open || (m_takingPending && error == QAbstractSocket::SocketTimeoutError))
        return;
    // True while the socket has not connected and the deadline still runs. It decides whether an
    // error is a failed connection or a broken one.
    const bool connecting =
        m_socket.state() != QAbstractSocket::ConnectedState && m_connectTimer.isActive();
    const QString where = QStringLiteral("%1:%2").arg(m_endpoint.host).arg(m_endpoint.port);
    switch (error) {
    case QAbstractSocket::RemoteHostClosedError:
        if (!connecting) {
            // A close by the peer after connecting is reported as a drop by the other end. The
            // disconnected signal reaches the same handler, but fail() clears m_open, so whichever
            // arrives second is ignored.
            onDisconnected();
            return;
        }
        break;
    case QAbstractSocket::ConnectionRefusedError:
        fail(NetworkFailure::Refused,
             QStringLiteral("connection to %1 refused: nothing listens on that port").arg(where));
        return;
    case QAbstractSocket::HostNotFoundError:
        fail(NetworkFailure::HostNotFound,
             QStringLiteral("host %1 not found (%2)").arg(m_endpoint.host, m_socket.errorString()));
        return;
    case QAbstractSocket::NetworkError:
        if (connecting) {
            fail(NetworkFailure::Unreachable, QStringLiteral("host %1 cannot be reached (%2)")
                                                  .arg(where, m_socket.errorString()));
            return;
        }
        break;
    case QAbstractSocket::SocketTimeoutError:
        if (connecting) {
            fail(NetworkFailure::TimedOut,
                 QStringLiteral("no answer from %1 to the connection request").arg(where));
            return;
        }
        break;
    default: break;
    }
    // Errors not handled above, or ones that came outside the phase they are handled in, end here:
    // Other while connecting, Dropped once connected.
    if (connecting) {
        fail(NetworkFailure::Other,
             QStringLiteral("cannot connect to %1 (%2)").arg(where, m_socket.errorString()));
        return;
    }
    fail(NetworkFailure::Dropped,
         QStringLiteral("the connection to %1 was broken (%2)").arg(where, m_socket.errorString()));
}

void TcpLink::onDisconnected() {
    if (!m_open)
        return;
    fail(NetworkFailure::Dropped,
         QStringLiteral("the connection to %1:%2 was closed by the other end")
             .arg(m_endpoint.host)
             .arg(m_endpoint.port));
}

void TcpLink::onConnectTimeout() {
    // isReady() covers a deadline that fires just after the connection was made. The message gives
    // the time in seconds, e.g. 5000 ms reads "within 5 s".
    if (!m_open || isReady())
        return;
    fail(NetworkFailure::TimedOut,
         QStringLiteral("no answer from %1:%2 to the connection request within %3 s")
             .arg(m_endpoint.host)
             .arg(m_endpoint.port)
             .arg(double(m_connectTimeout.count()) / 1000));
}

void TcpLink::fail(NetworkFailure failure, const QString &text) {
    // Reported once: the port is closed before anyone hears of it.
    m_failure = failure;
    m_error = text;
    // m_failure and m_error are set before close(), which leaves them alone, so listeners of
    // errorOccurred() can read networkFailure() and errorString(). With m_open now false, later
    // socket errors are dropped.
    close();
    emit errorOccurred(text);
}

} // namespace qvd
