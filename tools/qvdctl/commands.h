// The commands of qvdctl in one table: what the command line accepts, the help
// pages, and the job each command makes.
#pragma once

#include "commandline.h"

#include <QString>
#include <memory>
#include <span>

namespace qvd::ctl {

class Job;

struct Command {
    const char *name;
    const char *synopsis;
    const char *summary; // one line of the overview
    int minArgs;
    int maxArgs;
    const char *page; // description, options and examples
    // The job for an invocation of the command, or a usage error for arguments
    // it cannot take; nullptr for help, which the command line answers itself.
    Result<std::unique_ptr<Job>> (*make)(const Invocation &invocation);
};

// Every command, in the order of the overview.
std::span<const Command> commands();
// The command called `name`; nullptr for none.
const Command *findCommand(const QString &name);

} // namespace qvd::ctl
