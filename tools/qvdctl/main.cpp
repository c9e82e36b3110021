// qvdctl: the QVD display board from the command line, for scripts, production
// lines and remote service.
#include "commandline.h"
#include "console.h"
#include "exitcode.h"
#include "jobs.h"
#include "session.h"

#include <QCoreApplication>
#include <csignal>
#include <memory>
#include <utility>

using namespace qvd::ctl;

namespace {

// Help and version go out before any session: their lost output ends the run here.
int shown(Console &console, const QString &text) {
    console.out(text);
    if (!console.outputFailed())
        return toInt(ExitCode::Done);
    console.error(
        QStringLiteral("cannot write to standard output (%1)").arg(console.outputError()));
    return toInt(ExitCode::OutputLost);
}

// --json given, as far as a command line that could not be taken apart tells.
bool jsonAsked(const QStringList &arguments) {
    for (const QString &arg : arguments.mid(1)) {
        if (arg == QLatin1String("--"))
            return false;
        if (arg == QLatin1String("--json") || arg.startsWith(QLatin1String("-j")))
            return true;
    }
    return false;
}

// A command line that cannot be carried out: why, and exit 2.
int refused(Console &console, const qvd::Error &error) {
    console.setJson(jsonAsked(QCoreApplication::arguments()));
    console.failure(QLatin1String(failureKind(toInt(ExitCode::Usage))), error.text,
                    toInt(ExitCode::Usage));
    return toInt(ExitCode::Usage);
}

} // namespace

int main(int argc, char *argv[]) {
    Console::reserveStandardStreams();
#ifdef SIGPIPE
    // A closed pipe is a failed write, reported as such (exit 7); once a port is
    // open the session ends the run on a SIGPIPE sent from outside.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qvdctl"));
    Console console;

    const qvd::Result<ParsedCommandLine> parsedLine =
        parseCommandLine(QCoreApplication::arguments());
    if (!parsedLine)
        return refused(console, parsedLine.error());
    const ParsedCommandLine &parsed = parsedLine.value();
    std::unique_ptr<Job> job;
    if (parsed.action == ParsedCommandLine::Action::Run) {
        qvd::Result<std::unique_ptr<Job>> made = makeJob(parsed.invocation);
        if (!made)
            return refused(console, made.error());
        job = std::move(made.value());
    }
    if (parsed.action == ParsedCommandLine::Action::ShowHelp)
        return shown(console, parsed.helpText);
    if (parsed.action == ParsedCommandLine::Action::ShowVersion)
        return shown(console, versionText());

    console.setJson(parsed.invocation.global.json);
    int code = 0;
    int endSignal = 0;
    {
        Session session(parsed.invocation.global, console);
        QObject::connect(&session, &Session::ended, &app, &QCoreApplication::exit);
        job->run(session);
        code = app.exec();
        endSignal = session.endSignal();
        // The session goes first: the port closes, its lock is removed.
    }
    job.reset();
    if (endSignal != 0) {
        // Ended as the signal would have ended it, for the shell and supervisors.
        std::signal(endSignal, SIG_DFL);
        std::raise(endSignal);
    }
    return code;
}
