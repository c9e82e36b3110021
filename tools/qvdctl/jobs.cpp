/*
 * Job::run opens the port and starts the job only when that succeeds. makeJob finds the command by
 * name and lets it build its job.
 */
#include "jobs.h"

#include "commands.h"

namespace qvd::ctl {

void Job::run(Session &session) {
    if (session.openPort())
        start(session);
}

Result<std::unique_ptr<Job>> makeJob(const Invocation &inv) {
    const Command *command = findCommand(inv.command);
    // Both an unknown name and a command with no maker give the same usage error.
    if (!command || !command->make)
        return usageError(QStringLiteral("unknown command '%1'").arg(inv.command));
    return command->make(inv);
}

} // namespace qvd::ctl
