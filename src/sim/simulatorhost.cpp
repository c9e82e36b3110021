/*
 * Serves a simulated board over a pseudo-terminal (optionally named by a symbolic link), a real
 * serial device, or a TCP listener whose most recent connection is served. Once a descriptor is
 * served, watch registers a read notifier: incoming bytes go to the board with a timestamp, and
 * collect moves the board's received frames out as signals and its timed output into a pending
 * queue. flushDue writes pending chunks once they are due, and reschedule arms a timer descriptor,
 * or a millisecond QTimer when none exists, for the next wake. closeFd undoes all of this; stop,
 * dropPort and restorePort build on it, and a random port-loss timer alternates drops and
 * restores.
 */
#include "sim/simulatorhost.h"

#include "sim/ptypair.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

namespace qvd {

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The target of a symbolic link, or an empty string when `path` is none.
QString linkTarget(const QString &path) {
    const QByteArray p = QFile::encodeName(path);
    char buf[4096];
    // readlink does not terminate its result, so only the n bytes it reports are used.
    const ssize_t n = ::readlink(p.constData(), buf, sizeof buf - 1);
    if (n < 0)
        return {};
    return QFile::decodeName(QByteArray(buf, static_cast<qsizetype>(n)));
}

// Maps the supported rates to termios constants. A baud of 0 opens the line at 115200, and any
// other rate gives B0, which openDevice rejects.
speed_t speedFor(int baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 0:
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
    }
}

// Hands each accepted connection's descriptor over as it is.
class DescriptorServer final : public QTcpServer {
public:
    explicit DescriptorServer(std::function<void(qintptr)> accept, QObject *parent)
        : QTcpServer(parent), m_accept(std::move(accept)) {}

protected:
    // Taking the raw descriptor here means no QTcpSocket wraps it, so the host reads and writes it
    // with plain system calls.
    void incomingConnection(qintptr fd) override { m_accept(fd); }

private:
    std::function<void(qintptr)> m_accept;
};

} // namespace

// Seeding the loss generator from the settings' seed makes a given seed give the same sequence of
// loss gaps.
SimulatorHost::SimulatorHost(SimSettings settings, QObject *parent)
    : QObject(parent), m_board(settings), m_lossRng(settings.seed ^ 0x2545f491U) {
    m_clock.start();
    // QElapsedTimer runs on the monotonic clock too.
    m_timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    // Without the descriptor, reschedule falls back to m_timer and rounds waits up to whole
    // milliseconds.
    if (m_timerFd >= 0) {
        m_timerNotifier = new QSocketNotifier(m_timerFd, QSocketNotifier::Read, this);
        connect(m_timerNotifier, &QSocketNotifier::activated, this, &SimulatorHost::onTimerFd);
    } else {
        qCWarning(lcSim) << "no timer descriptor, timing to the millisecond:" << systemError(errno);
    }
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &SimulatorHost::onTimer);
    // Single-shot: each expiry of portLossDue starts the next wait itself.
    m_lossTimer.setSingleShot(true);
    connect(&m_lossTimer, &QTimer::timeout, this, &SimulatorHost::portLossDue);
}

// stop runs first so the served descriptor, its notifier and the link are gone. The timer notifier
// is then deleted before its descriptor is closed, so it never watches a closed descriptor.
SimulatorHost::~SimulatorHost() {
    stop();
    if (m_timerFd >= 0) {
        delete m_timerNotifier;
        m_timerNotifier = nullptr;
        ::close(m_timerFd);
        m_timerFd = -1;
    }
}

// When a device is served, the board gets baud 0 and does no pacing of its own, while the
// requested rate is kept in m_deviceBaud. That rate reaches the line the next time openDevice
// runs.
void SimulatorHost::setSettings(const SimSettings &settings) {
    SimSettings s = settings;
    if (!m_devicePath.isEmpty()) {
        // A real line paces itself.
        m_deviceBaud = s.baud;
        s.baud = 0;
    }
    m_board.setSettings(s);
    // New settings can move the board's next wake, so the timer is set again.
    reschedule();
}

QString SimulatorHost::slavePath() const { return m_pty ? m_pty->slavePath() : QString(); }

// Order: TCP address, then link, then slave path, then device path. For example, listening on ::1
// port 5020 gives "tcp:[::1]:5020".
QString SimulatorHost::portPath() const {
    if (m_server) {
        const QHostAddress address = m_server->serverAddress();
        const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                                 ? QStringLiteral("[%1]").arg(address.toString())
                                 : address.toString();
        return QStringLiteral("tcp:%1:%2").arg(host).arg(m_server->serverPort());
    }
    if (!m_linkPath.isEmpty())
        return m_linkPath;
    if (m_pty)
        return m_pty->slavePath();
    return m_devicePath;
}

bool SimulatorHost::startPty(const QString &linkPath) {
    if (isRunning()) {
        m_error = QStringLiteral("The simulator is already serving %1").arg(portPath());
        return false;
    }
    m_error.clear();
    // Leaving device mode gives the board back the rate that setSettings had moved into
    // m_deviceBaud.
    if (!m_devicePath.isEmpty()) {
        m_devicePath.clear();
        SimSettings s = m_board.settings();
        s.baud = m_deviceBaud;
        m_board.setSettings(s);
    }
    m_linkPath.clear();
    if (!linkPath.isEmpty()) {
        const QByteArray p = QFile::encodeName(linkPath);
        struct stat st {};
        // An existing non-link, or a link whose target still exists, is refused. Only a dangling
        // link is removed.
        if (::lstat(p.constData(), &st) == 0) {
            struct stat target {};
            // stat follows the link, so its failure means the link's target is gone.
            const bool dangling = S_ISLNK(st.st_mode) && ::stat(p.constData(), &target) != 0;
            if (!dangling) {
                m_error = S_ISLNK(st.st_mode)
                              ? QStringLiteral("%1 is in use: another simulator is running on "
                                               "it (it leads to %2); stop that simulator or "
                                               "choose another path")
                                    .arg(linkPath, QFileInfo(linkPath).symLinkTarget())
                              : QStringLiteral("%1 already exists and is not a link; remove it "
                                               "or choose another path")
                                    .arg(linkPath);
                return false;
            }
            // A link whose pseudo-terminal is gone: left by a run that was killed.
            ::unlink(p.constData());
        }
    }
    // The link is made only after the pseudo-terminal exists, so it can point at the real slave
    // path.
    if (!openPty())
        return false;
    if (!linkPath.isEmpty()) {
        m_linkPath = linkPath;
        if (!pointLink(m_pty->slavePath())) {
            // Teardown by stop must not lose the message pointLink left.
            const QString error = m_error;
            stop();
            m_linkPath.clear();
            m_error = error;
            return false;
        }
    }
    return true;
}

// On success m_fd is the PtyPair's own master descriptor, so closeFd resets m_pty instead of
// closing m_fd. On failure m_pty is left null.
bool SimulatorHost::openPty() {
    m_pty = std::make_unique<PtyPair>();
    if (!m_pty->error().isEmpty()) {
        m_error = m_pty->error();
        m_pty.reset();
        return false;
    }
    m_fd = m_pty->masterFd();
    watch();
    qCDebug(lcSim) << "serving" << m_pty->slavePath();
    return true;
}

// The first call creates the link. A later call while the link is made replaces it by renaming a
// temporary link over it, so the path never goes missing; if the link no longer leads to the
// recorded target, it is left untouched and the call fails.
bool SimulatorHost::pointLink(const QString &target) {
    const QByteArray link = QFile::encodeName(m_linkPath);
    const QByteArray to = QFile::encodeName(target);
    if (m_linkMade) {
        // Re-point atomically, but only a link that is still ours.
        if (linkTarget(m_linkPath) != m_linkTarget) {
            m_linkMade = false;
            m_error = QStringLiteral("%1 was changed by someone else; left alone").arg(m_linkPath);
            return false;
        }
        // The process id keeps two simulators from sharing a temporary name: for example,
        // /tmp/ttySIM becomes /tmp/ttySIM.new1234, which rename then moves over /tmp/ttySIM in one
        // step.
        const QByteArray temp = link + ".new" + QByteArray::number(::getpid());
        ::unlink(temp.constData());
        if (::symlink(to.constData(), temp.constData()) != 0 ||
            ::rename(temp.constData(), link.constData()) != 0) {
            const int error = errno;
            ::unlink(temp.constData());
            m_error = QStringLiteral("Cannot re-point %1: %2").arg(m_linkPath, systemError(error));
            return false;
        }
    } else if (::symlink(to.constData(), link.constData()) != 0) {
        const int error = errno;
        m_error = error == EEXIST
                      ? QStringLiteral("%1 already exists and is not a link left by this "
                                       "simulator; remove it or choose another path")
                            .arg(m_linkPath)
                      : QStringLiteral("Cannot create %1: %2").arg(m_linkPath, systemError(error));
        return false;
    }
    // The recorded target lets removeLink and later re-points touch only a link that still leads
    // where this host put it.
    m_linkMade = true;
    m_linkTarget = target;
    return true;
}

// The flag is cleared even when the link is left alone because someone else changed it.
void SimulatorHost::removeLink() {
    if (!m_linkMade)
        return;
    m_linkMade = false;
    if (linkTarget(m_linkPath) == m_linkTarget)
        ::unlink(QFile::encodeName(m_linkPath).constData());
}

bool SimulatorHost::startDevice(const QString &devicePath) {
    if (isRunning()) {
        m_error = QStringLiteral("The simulator is already serving %1").arg(portPath());
        return false;
    }
    m_error.clear();
    m_linkPath.clear();
    // With a device path set, setSettings moves the board's rate into m_deviceBaud and gives the
    // board 0. For example, 9600 becomes m_deviceBaud 9600 and board baud 0.
    m_devicePath = devicePath;
    setSettings(m_board.settings());
    return openDevice();
}

bool SimulatorHost::openDevice() {
    if (speedFor(m_deviceBaud) == B0) {
        m_error = QStringLiteral("A serial device cannot run at %1 baud").arg(m_deviceBaud);
        return false;
    }
    const QByteArray path = QFile::encodeName(m_devicePath);
    // O_NOCTTY keeps the device from becoming the host's controlling terminal. O_NONBLOCK keeps
    // open from waiting and lets onReadable read until EAGAIN.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // These three errors all mean nothing answers at that path, so they share one message.
        if (error == ENOENT || error == ENXIO || error == ENODEV)
            m_error = QStringLiteral("%1: no such serial device").arg(m_devicePath);
        else if (error == EBUSY)
            m_error = QStringLiteral("%1 is busy: another program has it open").arg(m_devicePath);
        else
            m_error = QStringLiteral("Cannot open %1: %2").arg(m_devicePath, systemError(error));
        return false;
    }
    if (!::isatty(fd)) {
        ::close(fd);
        m_error = QStringLiteral("%1 is not a serial device").arg(m_devicePath);
        return false;
    }
    // Serial programs lock the whole device; a lock held elsewhere means it is in use.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        m_error = QStringLiteral("%1 is busy: another program has it open").arg(m_devicePath);
        return false;
    }
    ::ioctl(fd, TIOCEXCL);
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        const int error = errno;
        ::close(fd);
        m_error = QStringLiteral("Cannot set up %1: %2").arg(m_devicePath, systemError(error));
        return false;
    }
    ::cfmakeraw(&tio);
    // CLOCAL ignores the modem control lines, and CREAD enables the receiver. With cfmakeraw's CS8
    // and no stop-bit, parity or hardware-flow flags, the line runs 8N1.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
    // Software flow control is off so that XON and XOFF bytes pass through as data.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // A read returns as soon as one byte is there; with O_NONBLOCK an empty line gives EAGAIN
    // instead of waiting.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = speedFor(m_deviceBaud);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        const int error = errno;
        ::close(fd);
        m_error = QStringLiteral("Cannot set up %1: %2").arg(m_devicePath, systemError(error));
        return false;
    }
    ::tcflush(fd, TCIOFLUSH);
    m_fd = fd;
    watch();
    qCDebug(lcSim) << "serving" << m_devicePath;
    return true;
}

bool SimulatorHost::startTcp(const QString &listenName) {
    if (isRunning()) {
        m_error = QStringLiteral("The simulator is already serving %1").arg(portPath());
        return false;
    }
    m_error.clear();
    const QString bad = QStringLiteral("%1 is no place to listen: use tcp:HOST:PORT, e.g. "
                                       "tcp:127.0.0.1:5020 (an IPv6 address in brackets)")
                            .arg(listenName);
    if (!listenName.startsWith(QLatin1String("tcp:"))) {
        m_error = bad;
        return false;
    }
    const QString rest = listenName.mid(4);
    // The last colon is used so that IPv6 hosts keep their own colons. For example,
    // "tcp:[::1]:5020" gives host "[::1]", then "::1", and port 5020.
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    QString host = rest.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint port = rest.mid(colon + 1).toUInt(&ok);
    // QHostAddress parses only literal addresses, so "localhost" is mapped by hand.
    const QHostAddress address(host == QLatin1String("localhost") ? QStringLiteral("127.0.0.1")
                                                                  : host);
    // colon <= 0 rejects both a missing colon (-1) and an empty host.
    if (colon <= 0 || !ok || port > 65535 || address.isNull()) {
        m_error = bad;
        return false;
    }
    // The server is a child of this object; each accepted descriptor goes straight to
    // acceptConnection.
    auto *server = new DescriptorServer([this](qintptr fd) { acceptConnection(fd); }, this);
    if (!server->listen(address, static_cast<quint16>(port))) {
        m_error = QStringLiteral("Cannot listen on %1: %2").arg(listenName, server->errorString());
        delete server;
        return false;
    }
    m_server = server;
    qCDebug(lcSim) << "listening on" << portPath();
    return true;
}

void SimulatorHost::acceptConnection(qintptr fd) {
    // The tool that connected last is the one being served.
    if (m_fd >= 0) {
        qCDebug(lcSim) << "a new connection takes the place of the one before";
        closeFd();
        emit connectionChanged(false);
    }
    // Non-blocking because onReadable reads until EAGAIN and flushDue must not stall on a full
    // socket.
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFL);
    ::fcntl(static_cast<int>(fd), F_SETFL, flags | O_NONBLOCK);
    // Every "!" goes out at once, not held back to fill a segment.
    const int one = 1;
    ::setsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_fd = static_cast<int>(fd);
    watch();
    qCDebug(lcSim) << "a tool connected to" << portPath();
    emit connectionChanged(true);
}

// The listener goes first so no connection arrives during teardown. The link is removed last.
void SimulatorHost::stop() {
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    closeFd();
    removeLink();
}

// unwatch and disarm stop further callbacks. Unsent output is dropped and the board's line state
// reset, so a later port starts fresh.
void SimulatorHost::closeFd() {
    unwatch();
    disarm();
    m_pending.clear();
    m_board.resetLine();
    if (m_pty) {
        m_pty.reset();
    } else if (m_fd >= 0) {
        ::close(m_fd);
    }
    m_fd = -1;
}

void SimulatorHost::dropPort() {
    qCDebug(lcSim) << "dropping" << portPath();
    // Read before closeFd, which sets m_fd to -1. A TCP host keeps listening after a drop.
    const bool connected = m_server && m_fd >= 0;
    closeFd();
    // The name goes with the port, as a pulled adapter's device node does: a
    // link left behind would point at a pseudo-terminal number the system
    // may give any other program next.
    removeLink();
    ++m_portsDropped;
    if (connected)
        emit connectionChanged(false);
    emit portDropped();
}

bool SimulatorHost::restorePort() {
    if (isRunning())
        return true; // a TCP host listens on
    m_error.clear();
    if (!m_devicePath.isEmpty())
        return openDevice();
    if (!openPty())
        return false;
    // A new pseudo-terminal may get a different number, so the link is made again toward the new
    // slave path.
    if (!m_linkPath.isEmpty() && !pointLink(m_pty->slavePath())) {
        closeFd();
        return false;
    }
    emit portRestored();
    return true;
}

// Gaps are drawn from an exponential distribution with the given mean. For example, a 10 000 ms
// mean averages ten seconds. The added 1 ms keeps a draw near zero from giving a zero wait. A mean
// of zero or less turns loss off.
void SimulatorHost::setPortLoss(std::chrono::milliseconds meanGap,
                                std::chrono::milliseconds downFor) {
    m_lossGap = meanGap;
    m_lossDown = downFor;
    m_lossTimer.stop();
    if (meanGap.count() <= 0)
        return;
    std::exponential_distribution<double> gap(1.0 / static_cast<double>(meanGap.count()));
    m_lossTimer.start(std::chrono::milliseconds(1 + static_cast<std::int64_t>(gap(m_lossRng))));
}

// Alternates between two states. While the port is up, it is dropped for downFor. Otherwise it is
// restored and a fresh gap is drawn. A TCP host with no connection skips the restore and only
// draws the next gap.
void SimulatorHost::portLossDue() {
    if (m_fd >= 0) {
        dropPort();
        m_lossTimer.start(m_lossDown);
        return;
    }
    if (!m_server && !restorePort()) {
        // Tried again after as long: whatever held the way back may let go.
        qCWarning(lcSim) << "the port did not come back:" << m_error;
        m_lossTimer.start(m_lossDown);
        return;
    }
    setPortLoss(m_lossGap, m_lossDown);
}

// collect right away sends whatever the board produced on advancing and sets the timer.
void SimulatorHost::watch() {
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SimulatorHost::onReadable);
    // The board's time (demo life among it) starts when it is served.
    m_board.advanceUs(nowUs());
    collect();
}

void SimulatorHost::unwatch() {
    if (m_notifier) {
        m_notifier->setEnabled(false);
        // deleteLater because unwatch can run from within this notifier's own activated signal,
        // through onReadable and closeFd.
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
}

void SimulatorHost::onReadable() {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n > 0) {
            // Each chunk is stamped with the time it was read, so the board sees arrival times.
            m_board.receiveUs(QByteArrayView(buf, n), nowUs());
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // End of file or a read error: the device is gone. Stop watching, or the
        // notifier would fire without end.
        if (m_server) {
            // The tool closed its connection; the next one is served.
            qCDebug(lcSim) << "the tool closed its connection";
            closeFd();
            emit connectionChanged(false);
            return;
        }
        // Built before closeFd, which resets m_pty (after that portPath would no longer name the
        // pseudo-terminal) and makes calls that may change errno.
        const QString message = n == 0
                                    ? QStringLiteral("%1: the device was closed").arg(portPath())
                                    : QStringLiteral("%1: %2").arg(portPath(), systemError(errno));
        closeFd();
        m_error = message;
        emit portFailed(message);
        return;
    }
    collect();
}

void SimulatorHost::onTimerFd() {
    // Reading the expiry count clears the descriptor's readiness.
    std::uint64_t expiries = 0;
    // Only EINTR is retried; EAGAIN means nothing was counted and ends the loop.
    while (::read(m_timerFd, &expiries, sizeof expiries) < 0 && errno == EINTR) {
    }
    onTimer();
}

void SimulatorHost::onTimer() {
    m_board.advanceUs(nowUs());
    collect();
}

void SimulatorHost::collect() {
    // Received frames are reported before any reply is queued.
    for (const QByteArray &frame : m_board.takeReceivedFrames())
        emit frameReceived(frame);
    QList<TimedChunk> output = m_board.takeOutput();
    for (TimedChunk &chunk : output) {
        // dueMs is the same time rounded up to whole milliseconds: for example, a dueUs of 1 500
        // gives 2.
        chunk.dueUs += m_networkLatencyUs;
        chunk.dueMs = (chunk.dueUs + 999) / 1000;
    }
    m_pending.append(output);
    flushDue();
    reschedule();
}

void SimulatorHost::flushDue() {
    const std::int64_t now = nowUs();
    // Chunks go out strictly in queue order: the first chunk that is not yet due holds back all
    // those behind it. Writing also stops once the port is closed.
    while (!m_pending.isEmpty() && m_pending.front().dueUs <= now && m_fd >= 0) {
        const QByteArray bytes = m_pending.takeFirst().bytes;
        // A connection the tool has closed must not end the host with a signal.
        const ssize_t n =
            m_server
                ? ::send(m_fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL)
                : ::write(m_fd, bytes.constData(), static_cast<size_t>(bytes.size()));
        // Bytes nobody reads fill the line's buffer; a real line would lose them too.
        if (n != bytes.size())
            qCDebug(lcSim) << "line full, lost" << bytes.size() - std::max<ssize_t>(n, 0)
                           << "bytes";
        if (n > 0)
            emit bytesWritten(bytes.first(n));
    }
}

// Waits for the earlier of the board's next wake and the first pending chunk; a negative value
// means there is nothing to wait for.
void SimulatorHost::reschedule() {
    if (m_fd < 0) {
        disarm();
        return;
    }
    std::int64_t next = m_board.nextWakeUs();
    if (!m_pending.isEmpty())
        next = next < 0 ? m_pending.front().dueUs : std::min(next, m_pending.front().dueUs);
    if (next < 0) {
        disarm();
        return;
    }
    // Clamped to between 0 and 24 hours. For example, on the QTimer path, a wake 2 500 µs ahead
    // starts a 3 ms timer.
    const std::int64_t waitUs = std::min<std::int64_t>(std::max<std::int64_t>(0, next - nowUs()),
                                                       std::int64_t{24} * 3600 * 1000 * 1000);
    if (m_timerFd < 0) {
        m_timer.start(static_cast<int>((waitUs + 999) / 1000));
        return;
    }
    // A zero time would disarm the descriptor: something due now fires after a nanosecond.
    itimerspec wake{};
    // For example, a waitUs of 1 500 000 gives 1 s and 500 000 000 ns.
    wake.it_value.tv_sec = static_cast<time_t>(waitUs / 1'000'000);
    wake.it_value.tv_nsec = waitUs > 0 ? static_cast<long>(waitUs % 1'000'000) * 1000 : 1;
    if (::timerfd_settime(m_timerFd, 0, &wake, nullptr) != 0)
        qCWarning(lcSim) << "cannot set the timer:" << systemError(errno);
}

// Both timers are stopped, since either may be armed.
void SimulatorHost::disarm() {
    m_timer.stop();
    if (m_timerFd < 0)
        return;
    const itimerspec off{};
    ::timerfd_settime(m_timerFd, 0, &off, nullptr);
    // An expiry already counted would still wake the notifier once.
    std::uint64_t expiries = 0;
    while (::read(m_timerFd, &expiries, sizeof expiries) < 0 && errno == EINTR) {
    }
}

} // namespace qvd
