/*
 * Console sends results and plain lines to stdout and notes, errors and progress to stderr, or
 * hands notes, results and failures to a tap once one is set. On a terminal the progress line is a
 * single line redrawn in place, and every note and stdout write clears it first and draws it again
 * afterwards. In JSON mode a failure becomes an object on stdout only while no result has gone
 * out. The first failed stdout write is recorded and every later write is skipped.
 */
#include "console.h"

#include <QJsonDocument>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#ifdef Q_OS_WIN
#include <io.h>
#define QVD_ISATTY(f) _isatty(_fileno(f))
#else
#include <fcntl.h>
#include <unistd.h>
#define QVD_ISATTY(f) isatty(fileno(f))
#endif

namespace qvd::ctl {

namespace {
// Set by reserveStandardStreams() and read by out(), so that a stdout closed at start is reported
// as closed rather than by the write's own error.
bool g_stdoutClosed = false;
} // namespace

void Console::reserveStandardStreams() {
#ifndef Q_OS_WIN
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        // Only a failed F_GETFD with EBADF counts as closed; any other outcome leaves the
        // descriptor alone.
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor: this one, as those below it are open by now.
        // Stdout opened for reading only: every write to it fails.
        [[maybe_unused]] const int reserved =
            ::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
        if (fd == STDOUT_FILENO)
            g_stdoutClosed = true;
    }
#endif
}

Console::Console(bool json)
    : m_json(json), m_stdinTerminal(QVD_ISATTY(stdin) != 0),
      m_stderrTerminal(QVD_ISATTY(stderr) != 0), m_stdoutTerminal(QVD_ISATTY(stdout) != 0),
      m_err(stderr), m_in(stdin) {}

void Console::result(const QString &text, const QJsonObject &object) {
    if (m_tap) {
        m_tap->result(text, object);
        return;
    }
    if (!m_json) {
        out(text);
        return;
    }
    // Marked before writing, so that a later failure() writes no object and endRun() drops a held
    // one.
    m_resultShown = true;
    QJsonObject json = object;
    if (m_counters)
        json.insert(QStringLiteral("counters"), m_counters());
    out(QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
}

void Console::out(const QString &text) {
    if (m_outputFailed)
        return;
    QByteArray bytes = text.toUtf8();
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    // On a terminal the progress line is cleared first, so that the result
    // does not run on from it, and drawn again below the result.
    clearProgress();
    // The cleared progress line reaches the terminal before the result does.
    m_err.flush();
    // errno is zeroed before the write and saved before the progress redraw, which may change it,
    // so the failure below reads the write's own error.
    errno = 0;
    const std::size_t written =
        std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stdout);
    const bool done = written == std::size_t(bytes.size()) && std::fflush(stdout) == 0;
    const int writeError = errno;
    if (m_progressShown) {
        m_err << m_progressLine;
        m_err.flush();
    }
    errno = writeError;
    if (done)
        return;
    const int error = errno;
    std::clearerr(stdout);
    // The check at the top skips every later write, so the handler runs only at the first failure.
    m_outputFailed = true;
    m_outputReaderGone = error == EPIPE;
    m_outputError = g_stdoutClosed || error == EBADF ? QStringLiteral("standard output is closed")
                                                     : QString::fromLocal8Bit(std::strerror(error));
    if (m_outputFailedHandler)
        m_outputFailedHandler(m_outputError);
}

void Console::error(const QString &message) { note(QStringLiteral("qvdctl: ") + message); }

void Console::failure(const QString &kind, const QString &message, int exitCode) {
    if (m_tap) {
        m_tap->failure(kind, message, exitCode);
        return;
    }
    error(message);
    if (!m_json || m_resultShown)
        return;
    const QJsonObject json{{"error", QJsonObject{{"kind", kind}, {"message", message}}},
                           {"exit_code", exitCode}};
    if (!m_failureObjects) {
        m_heldFailure = json;
        return;
    }
    out(QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
}

void Console::endRun() {
    if (m_tap)
        return;
    // Taken out and cleared, so a second endRun() writes nothing.
    const QJsonObject held = std::exchange(m_heldFailure, QJsonObject());
    if (!m_json || m_resultShown || held.isEmpty())
        return;
    out(QString::fromUtf8(QJsonDocument(held).toJson(QJsonDocument::Compact)));
}

void Console::note(const QString &line) {
    if (m_tap) {
        m_tap->note(line);
        return;
    }
    clearProgress();
    m_err << line << '\n';
    if (m_progressShown)
        m_err << m_progressLine;
    m_err.flush();
}

void Console::progress(const QString &line) {
    if (m_tap)
        return;
    // Off a terminal each progress line stands alone and is not remembered, so notes and results
    // redraw nothing.
    if (!m_stderrTerminal) {
        m_err << line << '\n';
        m_err.flush();
        return;
    }
    m_progressLine = line;
    m_progressShown = true;
    // Carriage return and erase-to-end-of-line with no newline, so the next progress line or
    // clearProgress() writes over it.
    m_err << "\r\x1b[K" << line;
    m_err.flush();
}

void Console::endProgress() {
    if (m_tap)
        return;
    if (!m_progressShown)
        return;
    m_progressShown = false;
    m_err << '\n';
    m_err.flush();
}

void Console::clearProgress() {
    if (m_progressShown)
        m_err << "\r\x1b[K";
}

QString Console::readLine() { return m_in.readLine(); }

} // namespace qvd::ctl
