/*
 * Writes the service report file: the checks of diagnose, the board's status block when it
 * answers, the session's counters, answer times and trace, and a verdict, all written as one whole
 * file. ReportJob checks the target path before anything is sent, then runs the line check, then
 * reads the status, and builds a ServiceReport that it writes only once. The exit status follows
 * the verdict. The free functions put file failures and targets into a technician's words and say
 * which device a port name leads to.
 */
#include "reportjob.h"

#include "diagnosejob.h"
#include "boardwords.h"
#include "reports.h"
#include "session.h"

#include "board/servicereport.h"
#include "board/wholefile.h"
#include "ports/portsource.h"

#include <QFileInfo>
#include <QJsonObject>
#include <optional>

namespace qvd::ctl {

namespace {

// Only Directory, Fifo, Socket and BlockDevice get their own wording; every other target falls
// through to the general sentence below.
QString refusedText(FileTarget target) {
    switch (target) {
    case FileTarget::Directory: return QStringLiteral("it is a directory");
    case FileTarget::Fifo:
        return QStringLiteral("it is a FIFO (named pipe), not a file; it was left as it is");
    case FileTarget::Socket:
        return QStringLiteral("it is a socket, not a file; it was left as it is");
    case FileTarget::BlockDevice:
        return QStringLiteral("it is a block device, not a file; it was left as it is");
    case FileTarget::Missing:
    case FileTarget::Regular:
    case FileTarget::CharDevice:
    case FileTarget::Other: break;
    }
    return QStringLiteral("it is not a regular file; it was left as it is");
}

} // namespace

QString writeFailureText(const WriteFailure &failure) {
    const QString cause = failure.systemText;
    QString text;
    switch (failure.kind) {
    // A refused target returns at once, without the suffix about the earlier file, because nothing
    // was attempted on it.
    case WriteFailure::Kind::Refused: return refusedText(failure.target);
    case WriteFailure::Kind::Examine:
        return QStringLiteral("it cannot be looked at: %1").arg(cause);
    case WriteFailure::Kind::Create:
        // A character device is opened in place, not created, so it gets its own wording.
        text = failure.target == FileTarget::CharDevice
                   ? QStringLiteral("the device cannot be opened: %1").arg(cause)
                   : QStringLiteral("the file cannot be created: %1").arg(cause);
        break;
    case WriteFailure::Kind::Write: text = QStringLiteral("writing failed: %1").arg(cause); break;
    case WriteFailure::Kind::Sync:
        text = QStringLiteral("the written file could not be synced to disk: %1").arg(cause);
        break;
    case WriteFailure::Kind::Close:
        text = QStringLiteral("closing the written file failed: %1").arg(cause);
        break;
    case WriteFailure::Kind::Replace:
        text = QStringLiteral("the new file could not take the old one's place: %1").arg(cause);
        break;
    }
    // Added only for a regular file, since writeWhole replaces the file whole; for example a Write
    // failure on one reads "writing failed: CAUSE; the file there before is left as it was".
    if (failure.target == FileTarget::Regular)
        text += QStringLiteral("; the file there before is left as it was");
    return text;
}

QString reportPathProblem(const QString &path) {
    FileTarget target = FileTarget::Missing;
    // examineTarget sets `target` as well; a failure it finds already has its own text, so that
    // text is given back at once.
    if (const std::optional<WriteFailure> failure = examineTarget(path, &target))
        return writeFailureText(*failure);
    const QFileInfo file(path);
    switch (target) {
    // A character device is written in place, so only its own write permission is checked and the
    // directory checks below are skipped.
    case FileTarget::CharDevice:
        // Written in place: the folder it lives in does not matter.
        if (!file.isWritable())
            return QStringLiteral("the device is not writable");
        return {};
    case FileTarget::Missing:
    case FileTarget::Regular: break;
    case FileTarget::Fifo:
    case FileTarget::Socket:
    case FileTarget::Directory:
    case FileTarget::BlockDevice:
    // Targets that are not files are refused here, before any question about the folder.
    case FileTarget::Other: return refusedText(target);
    }
    // Missing and regular targets are checked in this order: the folder exists, is a directory and
    // is writable, then an existing file must itself be writable.
    const QFileInfo dir(file.absolutePath());
    if (!dir.exists())
        return QStringLiteral("the directory %1 does not exist").arg(dir.filePath());
    if (!dir.isDir())
        return QStringLiteral("%1 is not a directory").arg(dir.filePath());
    if (!dir.isWritable())
        return QStringLiteral("the directory %1 is not writable").arg(dir.filePath());
    if (file.exists() && !file.isWritable())
        return QStringLiteral("the file exists and is not writable");
    return {};
}

// Finds the system listing's description of the device that `port` names, with the real device
// path added when the port is reached through a link.
QString portDeviceText(const QString &port) {
    QString description;
    if (const std::optional<PortListing> listing = makeSystemPortSource()->list()) {
        for (qsizetype i = 0; i < listing->names.size(); ++i) {
            if (sameDevice(listing->names[i], port)) {
                description = listing->devices.value(i);
                break;
            }
        }
    }
    // A link (/dev/serial/by-id/..., a simulator's link) names its device file.
    const QString resolved = QFileInfo(port).canonicalFilePath();
    // The resolved path is shown only when it differs from what was given and the description does
    // not already contain it. For a by-id link this gives "DESCRIPTION (/dev/ttyUSB0)", or the
    // path alone when no description was found.
    const bool showResolved =
        !resolved.isEmpty() && resolved != port && !description.contains(resolved);
    if (description.isEmpty())
        return showResolved ? resolved : QString();
    return showResolved ? QStringLiteral("%1 (%2)").arg(description, resolved) : description;
}

namespace {

// The status block's lines go after the board's version and mode, before the
// counters: the first empty line of the report.
QString withStatus(QString text, const QString &statusSection) {
    // The section goes in after the first newline of the first blank line, so the blank line moves
    // below it. For "a\n\nb", blank is 1 and the insert at 2 gives "a\n" + section + "\nb". A text
    // with no blank line gets the section at its end.
    const qsizetype blank = text.indexOf(QLatin1String("\n\n"));
    if (blank < 0)
        return text + statusSection;
    return text.insert(blank + 1, statusSection);
}

// Runs the checks of diagnose, reads the status block when the board answers,
// then writes the file whole; what could not be learnt is left out or said.
class ReportJob : public Job {
public:
    explicit ReportJob(QString path) : m_path(std::move(path)) {}

    // The job overrides run so that it can check the path before the port is opened, and still
    // write a report when the port cannot be opened.
    void run(Session &s) override {
        s.console().setFailureObjects(false);
        // A report that cannot be written is found out before the checks' seconds are spent.
        if (const QString problem = reportPathProblem(m_path); !problem.isEmpty()) {
            s.finish(ExitCode::OutputLost,
                     QStringLiteral("cannot write the report to %1: %2; nothing was sent")
                         .arg(m_path, problem));
            return;
        }
        // With the port open, start runs the checks; the report is written from their callbacks.
        if (s.openPort()) {
            start(s);
            return;
        }
        // The port's own message is out (exit 3); the report says the same.
        // Without a port name there is nothing to report on.
        if (!s.portName().isEmpty()) {
            // With no open port, the report holds what openFailedCheck gives and says why no
            // status was read.
            m_result = openFailedCheck(s);
            m_statusText = QStringLiteral("not read (the port could not be opened)");
            write(s);
        }
    }

protected:
    void start(Session &s) override {
        // A lost port or a silent board cuts the report short; only a board that gave its version
        // is asked for the status.
        startLineCheck(s, [this, &s](const LineCheckResult &r) {
            m_result = r;
            if (r.portLost) {
                m_statusText = QStringLiteral("not read (the port failed)");
                write(s);
                return;
            }
            if (!r.firmware) {
                m_statusText =
                    QStringLiteral("not read (no answer from address %1)").arg(r.address);
                write(s);
                return;
            }
            readStatus(s);
        });
    }

private:
    void readStatus(Session &s) {
        // The status gets --timeout, whatever the checks left set.
        s.setTimeoutMs(s.options().timeoutMs);
        s.ask(&BoardSession::readStatus, [this, &s](const BoardReply &reply) {
            switch (reply.error()) {
            case BoardReply::Error::None:
                // A reply that comes without an error but does not decode as a status block is
                // recorded as a problem rather than ending the run.
                if (const std::optional<StatusBlock> block = statusBlockOf(reply)) {
                    m_status = statusReport(reply.request().address, *block).text;
                    break;
                }
                m_statusProblem = QStringLiteral("the answer cannot be read as a status block");
                break;
            case BoardReply::Error::Timeout:
                m_statusProblem = QStringLiteral("no answer within %1 ms").arg(s.timeoutMs());
                break;
            case BoardReply::Error::Exception:
                m_statusProblem = QStringLiteral("refused: exception %1 (%2)")
                                      .arg(reply.exceptionCode())
                                      .arg(exceptionName(reply.exceptionCode()));
                break;
            case BoardReply::Error::Port:
            case BoardReply::Error::NotSent:
                // endOnFailure ends the run with the port's status; the report is still written,
                // with the port marked lost.
                s.endOnFailure(reply);
                portLost();
                break;
            }
            write(s);
        });
        // The port was closed before the request could go out: the run has ended.
        if (s.finished()) {
            portLost();
            write(s);
        }
    }

    // Keeps any problem already recorded, and marks the port lost with the PortMissing verdict in
    // the figures that write passes to diagnoseFigures.
    void portLost() {
        if (m_statusProblem.isEmpty())
            m_statusProblem = QStringLiteral("the port failed");
        m_result.portLost = true;
        m_result.figures.verdict = LinkVerdict::PortMissing;
    }

    // Chooses by precedence: the status lines that were read, each indented two spaces with empty
    // lines dropped; then why the read brought nothing; then why no read was made.
    QString statusSection() const {
        if (!m_status.isEmpty()) {
            QString section = QStringLiteral("status:\n");
            for (const QString &line : m_status.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                section += QStringLiteral("  ") + line + QLatin1Char('\n');
            return section;
        }
        if (!m_statusProblem.isEmpty())
            return QStringLiteral("status: not read (%1)\n").arg(m_statusProblem);
        return QStringLiteral("status: %1\n").arg(m_statusText);
    }

    // The report of what is known by now, once: the exit status follows the verdict.
    void write(Session &s) {
        // Every path through the job may call write, and the first call wins.
        if (m_written)
            return;
        m_written = true;
        ServiceReport report;
        report.toolVersion = versionText();
        report.port = s.portName();
        report.portDevice = portDeviceText(s.portName());
        report.address = m_result.address;
        report.firmware = m_result.firmware;
        // The mode is named only when it is known, as the mode's word followed by its raw byte in
        // parentheses.
        if (m_result.firmware && m_result.firmware->mode() != OperatingMode::Unknown)
            report.modeName = QStringLiteral("%1 (%2)")
                                  .arg(modeWord(m_result.firmware->mode()))
                                  .arg(m_result.firmware->modeByte);
        report.counters = s.board().counters();
        // The figures are worked out again here from the port and --timeout, so a verdict set by
        // portLost is only an input to diagnoseFigures.
        m_result.figures = diagnoseFigures(m_result.figures, s.portName(), s.options().timeoutMs);
        report.figures = m_result.figures;
        const QString sentence =
            diagnosisSentence(m_result.figures, s.portName(), m_result.address);
        report.verdictSentence = sentence;
        report.answerTimes = s.board().answerTimeFigures();
        report.traceLines = s.board().trace().lastLines(ServiceReport::kTraceLines);

        const QString where = QFileInfo(m_path).absoluteFilePath();
        const std::optional<WriteFailure> failure =
            writeWhole(m_path, withStatus(report.text(), statusSection()).toUtf8());
        // When the run has already ended (the port failed), its exit status is kept and only the
        // message is printed; otherwise the run ends with OutputLost.
        if (failure) {
            const QString message = QStringLiteral("cannot write the report to %1: %2")
                                        .arg(where, writeFailureText(*failure));
            // A run already ended (the port) keeps its status; the message still goes out.
            if (s.finished())
                s.console().failure(QLatin1String(failureKind(toInt(ExitCode::OutputLost))),
                                    message, s.exitCode());
            else
                s.finish(ExitCode::OutputLost, message);
            return;
        }
        const QLatin1String verdict(verdictCode(m_result.figures.verdict));
        s.console().result(
            QStringLiteral("report written to %1\n%2: %3").arg(where, verdict, sentence),
            QJsonObject{{"path", where},
                        {"verdict", verdict},
                        {"sentence", sentence},
                        {"address", m_result.address}});
        const ExitCode code = verdictExitCode(m_result.figures.verdict);
        // A verdict that would exit Done is turned into NoAnswer when the status block could not
        // be read, so scripts can see that the report is incomplete.
        if (code == ExitCode::Done && !m_statusProblem.isEmpty()) {
            s.finish(ExitCode::NoAnswer,
                     QStringLiteral("the status block could not be read: %1").arg(m_statusProblem));
            return;
        }
        s.finish(code);
    }

    QString m_path;
    LineCheckResult m_result;
    QString m_status;        // the status block's lines, when read
    QString m_statusProblem; // why a status read brought nothing
    QString m_statusText;    // why no status read was made
    bool m_written = false;
};

} // namespace

Result<std::unique_ptr<Job>> makeReportJob(const QString &path) {
    // An empty path is refused as a usage error before any job is made.
    if (path.isEmpty())
        return usageError(QStringLiteral("the report file name is empty ('' on the command line; "
                                         "an unset variable?); usage: qvdctl report FILE"));
    return std::unique_ptr<Job>(std::make_unique<ReportJob>(path));
}

} // namespace qvd::ctl
