/*
 * Carries SIGTERM and SIGHUP into the Qt event loop through a socket pair. The handler writes the
 * signal number as one byte, and a QSocketNotifier on the other end makes onReadable emit
 * received. The pair and the saved earlier handlers are process-wide statics, so only the first
 * live instance installs anything. Outside Unix nothing is installed.
 */
#include "app/terminationsignals.h"

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// [0] written by the handler, [1] read by the event loop.
int g_pipe[2] = {-1, -1};
struct sigaction g_oldTerm {};
struct sigaction g_oldHup {};

// Only write() is called here, because the handler may interrupt any code. A failed write is
// ignored, and that signal then produces no byte.
extern "C" void onTerminationSignal(int signalNumber) {
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[0], &byte, 1);
}
} // namespace
#endif

namespace qvd {

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent) {
#ifdef Q_OS_UNIX
    if (g_pipe[0] >= 0)
        return; // another one watches
    // On failure both ends are marked -1 and no handler is installed, so the signals keep their
    // earlier effect.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::onReadable);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &g_oldTerm);
    sigaction(SIGHUP, &action, &g_oldHup);
#endif
}

TerminationSignals::~TerminationSignals() {
#ifdef Q_OS_UNIX
    if (!m_notifier)
        return;
    // The earlier handlers go back first, so no signal writes into a pair that is about to close.
    sigaction(SIGTERM, &g_oldTerm, nullptr);
    sigaction(SIGHUP, &g_oldHup, nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
#endif
}

void TerminationSignals::onReadable() {
#ifdef Q_OS_UNIX
    char byte = 0;
    if (::read(g_pipe[1], &byte, 1) == 1)
        emit received(byte);
#endif
}

} // namespace qvd
