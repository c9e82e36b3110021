// qvdctl: the QVD display board from the command line, for scripts, production
// lines and remote service.
#include "commandline.h"
#include "console.h"
#include "exitcode.h"
#include "jobs.h"
#include "session.h"

#include <QCoreApplication>

using namespace qvd::ctl;

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qvdctl"));
    Console console;

    ParsedCommandLine parsed;
    std::unique_ptr<Job> job;
    try {
        parsed = parseCommandLine(QCoreApplication::arguments());
        if (parsed.action == ParsedCommandLine::Action::Run)
            job = makeJob(parsed.invocation);
    } catch (const UsageError &e) {
        console.error(e.text());
        return toInt(ExitCode::Usage);
    }
    if (parsed.action == ParsedCommandLine::Action::ShowHelp) {
        console.out(parsed.helpText);
        return toInt(ExitCode::Done);
    }
    if (parsed.action == ParsedCommandLine::Action::ShowVersion) {
        console.out(versionText());
        return toInt(ExitCode::Done);
    }

    console.setJson(parsed.invocation.global.json);
    Session session(parsed.invocation.global, console);
    QObject::connect(&session, &Session::ended, &app, &QCoreApplication::exit);
    job->run(session);
    return app.exec();
}
