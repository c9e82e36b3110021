// Runs the qvdctl program as a shell would, waiting through the event loop so
// that a simulated board served in this process answers meanwhile.
#pragma once

#include <QProcess>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <functional>

namespace qvd {

struct QvdctlRun {
    // The exit status as a shell gives it: 128 + the signal's number for a
    // program a signal ended; -1 when it did not end.
    int code = -1;
    QString out;
    QString err;
    int signal = 0; // the signal that ended it, if one did
};

struct QvdctlOptions {
    // Prepares the process before it starts (its standard streams, its limits).
    std::function<void(QProcess &)> setup;
    // Runs once the program has started (feeds its input, pulls the port away).
    std::function<void()> meanwhile;
    int timeoutMs = 60000;
};

// Waits for a started qvdctl and collects what it left.
inline QvdctlRun finishQvdctl(QProcess &process, int timeoutMs = 60000) {
    QSignalSpy finished(&process, &QProcess::finished);
    if (process.state() != QProcess::NotRunning)
        finished.wait(timeoutMs);
    QvdctlRun r;
    r.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = QString::fromUtf8(process.readAllStandardOutput());
    r.err = QString::fromUtf8(process.readAllStandardError());
    // A run that did not end, or never started, says so for the check that
    // fails on it (one ended by a signal is what some tests ask for).
    if (process.state() != QProcess::NotRunning)
        r.err += QStringLiteral("[still running after %1 ms]").arg(timeoutMs);
    else if (process.exitStatus() == QProcess::CrashExit) {
        r.signal = process.exitCode();
        r.code = 128 + r.signal;
    } else if (process.error() == QProcess::FailedToStart)
        r.err += QStringLiteral("[did not start: %1]").arg(process.errorString());
    return r;
}

// Starts the program at `program` with `args`.
inline void startQvdctl(QProcess &process, const QString &program, const QStringList &args,
                        const std::function<void(QProcess &)> &setup = {}) {
    if (setup)
        setup(process);
    process.start(program, args);
}

inline QvdctlRun runQvdctl(const QString &program, const QStringList &args,
                           const QvdctlOptions &options = {}) {
    QProcess process;
    startQvdctl(process, program, args, options.setup);
    if (options.meanwhile)
        options.meanwhile();
    return finishQvdctl(process, options.timeoutMs);
}

#ifdef QVDCTL_PATH
// The qvdctl built beside the test.
inline QvdctlRun runQvdctl(const QStringList &args, const QvdctlOptions &options = {}) {
    return runQvdctl(QStringLiteral(QVDCTL_PATH), args, options);
}
#endif

} // namespace qvd
