#include "jobs.h"

#include "diagnosejob.h"
#include "jobsupport.h"
#include "reportjob.h"

namespace qvd::ctl {

void Job::run(Session &session) {
    if (session.openPort())
        start(session);
}

Result<std::unique_ptr<Job>> makeJob(const Invocation &inv) {
    const QString &c = inv.command;
    const QStringList &a = inv.arguments;
    if (c == QLatin1String("ports"))
        return makePorts();
    if (c == QLatin1String("info"))
        return makeInfo();
    if (c == QLatin1String("status"))
        return makeStatus();
    if (c == QLatin1String("read"))
        return makeRead(a[0]);
    if (c == QLatin1String("write"))
        return makeWrite(a);
    if (c == QLatin1String("display"))
        return makeDisplay(a[0], inv.modes);
    if (c == QLatin1String("leds"))
        return makeLeds(a);
    if (c == QLatin1String("outputs"))
        return makeOutputs(a);
    if (c == QLatin1String("pulse"))
        return makePulse(a);
    if (c == QLatin1String("mode"))
        return makeMode(a);
    if (c == QLatin1String("reset"))
        return makeReset();
    if (c == QLatin1String("set-address"))
        return makeSetAddress(a[0]);
    if (c == QLatin1String("monitor"))
        return makeMonitor(inv.intervalMs);
    if (c == QLatin1String("scan"))
        return makeScan(inv.scanFrom, inv.scanTo);
    if (c == QLatin1String("flash"))
        return makeFlash(a[0], inv.yes);
    if (c == QLatin1String("diagnose"))
        return makeDiagnoseJob();
    if (c == QLatin1String("report"))
        return makeReportJob(a[0]);
    return usageError(QStringLiteral("unknown command '%1'").arg(c));
}

} // namespace qvd::ctl
