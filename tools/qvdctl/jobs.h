// The commands of qvdctl. Each job checks its arguments when it is made (a
// usage error, before anything is opened) and then runs on the event loop.
#pragma once

#include "commandline.h"
#include "session.h"

#include <QObject>
#include <memory>

namespace qvd::ctl {

class Job : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Opens the port when the job needs one, then starts it. The job ends the
    // run through session.finish().
    virtual void run(Session &session);

protected:
    virtual void start(Session &session) = 0;
};

// The job of the command, or a usage error for arguments it cannot take.
Result<std::unique_ptr<Job>> makeJob(const Invocation &invocation);

} // namespace qvd::ctl
