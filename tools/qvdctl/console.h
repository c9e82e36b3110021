// Where qvdctl writes: results on stdout (text or one JSON object a line),
// messages, trace lines and progress on stderr.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QTextStream>
#include <functional>

namespace qvd::ctl {

// Where a console hands its output instead of the streams: one board's run
// among several, which the run over all of them words and writes.
class ConsoleTap {
public:
    virtual ~ConsoleTap() = default;
    virtual void note(const QString &line) = 0;
    virtual void result(const QString &text, const QJsonObject &object) = 0;
    virtual void failure(const QString &kind, const QString &message, int exitCode) = 0;
};

class Console {
public:
    explicit Console(bool json = false);

    // Puts /dev/null in place of a closed stdin, stdout or stderr, so that no
    // port the run opens takes their places; a closed stdout stays unwritable.
    // Call first thing, before anything opens a file.
    static void reserveStandardStreams();

    bool json() const { return m_json; }
    void setJson(bool json) { m_json = json; }
    bool stdinIsTerminal() const { return m_stdinTerminal; }
    bool stderrIsTerminal() const { return m_stderrTerminal; }
    bool stdoutIsTerminal() const { return m_stdoutTerminal; }

    // A result: `text` (one or more lines) in text mode, `object` as one line in
    // JSON mode, with the link's counters as "counters" once a port is open.
    void result(const QString &text, const QJsonObject &object);
    // Where the counters of JSON results come from; empty: none are added.
    void setCounters(std::function<QJsonObject()> counters) { m_counters = std::move(counters); }
    // A plain line on stdout, whatever the mode (help texts, lists).
    void out(const QString &text);
    // A write to stdout failed (a full disk, a closed stdout or pipe): what
    // went out after it is lost too. The reason is the system's.
    bool outputFailed() const { return m_outputFailed; }
    QString outputError() const { return m_outputError; }
    // Called once, at the first failed write to stdout, with the reason.
    void setOutputFailedHandler(std::function<void(const QString &)> handler) {
        m_outputFailedHandler = std::move(handler);
    }
    // "qvdctl: " + message on stderr.
    void error(const QString &message);
    // How a run failed: the message on stderr, and in JSON mode also
    // {"error":{"kind":..,"message":..},"exit_code":..} on stdout, unless a
    // result went out before (diagnose's verdict, monitor's lines).
    void failure(const QString &kind, const QString &message, int exitCode);
    // Off while a failure may still be followed by a result that tells it
    // (diagnose's and report's verdict on a port that cannot be opened): the
    // object then waits for endRun(), which drops it when a result came.
    void setFailureObjects(bool on) { m_failureObjects = on; }
    // The run is over: in JSON mode, the failure object held back while
    // failure objects were off, unless a result went out meanwhile.
    void endRun();
    // The last write to stdout failed because its reader has gone (a closed pipe).
    bool outputReaderGone() const { return m_outputReaderGone; }
    // A message on stderr as it is (trace lines, notes).
    void note(const QString &line);
    // The progress line: redrawn in place on a terminal, a new line otherwise.
    void progress(const QString &line);
    // Ends the progress line on a terminal so later output starts on a line of its own.
    void endProgress();
    // Reads one line from stdin (blocking; only before any port is open).
    QString readLine();

    // From now on notes, errors, results and failures go to `tap` (when not
    // null) and nothing to the streams; progress lines are dropped (the tap's
    // owner draws its own).
    void setTap(ConsoleTap *tap) { m_tap = tap; }

private:
    void clearProgress();

    bool m_json;
    bool m_stdinTerminal;
    bool m_stderrTerminal;
    bool m_stdoutTerminal;
    bool m_progressShown = false;
    bool m_resultShown = false;
    bool m_failureObjects = true;
    QJsonObject m_heldFailure;
    bool m_outputReaderGone = false;
    QString m_progressLine;
    std::function<QJsonObject()> m_counters;
    bool m_outputFailed = false;
    QString m_outputError;
    std::function<void(const QString &)> m_outputFailedHandler;
    QTextStream m_err;
    QTextStream m_in;
    ConsoleTap *m_tap = nullptr;
};

} // namespace qvd::ctl
