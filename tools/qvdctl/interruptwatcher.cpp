/*
 * Turns SIGINT, SIGTERM, SIGHUP and SIGPIPE into the Qt signal interrupted on Unix, through a
 * socket pair. The C handler writes the signal number as one byte into one end, and a
 * QSocketNotifier on the other end wakes the event loop, where onReadable reads the byte and emits
 * it. The handlers in place before are saved and restored by the destructor. The state is global,
 * so only one watcher can be active at a time; on other systems the class does nothing.
 */
#include "interruptwatcher.h"

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// The handler can only write to a descriptor; the event loop reads the other end.
int g_signalPipe[2] = {-1, -1};
struct sigaction g_oldInt {};
struct sigaction g_oldTerm {};
struct sigaction g_oldHup {};
struct sigaction g_oldPipe {};

extern "C" void onSignal(int signalNumber) {
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[0], &byte, 1);
}
} // namespace
#endif

namespace qvd::ctl {

InterruptWatcher::InterruptWatcher(QObject *parent) : QObject(parent) {
#ifdef Q_OS_UNIX
    // If the socket pair cannot be made, no handlers are installed, and the destructor sees a null
    // notifier and leaves everything alone.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    m_notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InterruptWatcher::onReadable);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by one of these signals resume, instead of failing.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_oldInt);
    sigaction(SIGTERM, &action, &g_oldTerm);
    sigaction(SIGHUP, &action, &g_oldHup);
    sigaction(SIGPIPE, &action, &g_oldPipe);
#endif
}

InterruptWatcher::~InterruptWatcher() {
#ifdef Q_OS_UNIX
    if (!m_notifier)
        return;
    sigaction(SIGINT, &g_oldInt, nullptr);
    sigaction(SIGTERM, &g_oldTerm, nullptr);
    sigaction(SIGHUP, &g_oldHup, nullptr);
    sigaction(SIGPIPE, &g_oldPipe, nullptr);
    delete m_notifier;
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;
#endif
}

void InterruptWatcher::onReadable() {
#ifdef Q_OS_UNIX
    char byte = 0;
    if (::read(g_signalPipe[1], &byte, 1) == 1)
        emit interrupted(byte);
#endif
}

} // namespace qvd::ctl
