// The window's words for a port that did not open or failed while in use.
#pragma once

#include "board/porttrouble.h"

#include <QString>

namespace qvd {

// What to tell a user who may not open `port`: that they are not in `group`,
// and the command that adds them to it.
QString noPortPermissionText(const QString &port, const QString &group);

// The trouble of `port` that did not open (`error` as the port tells it), with
// what the system adds: the holder of a busy port where a lock file names it,
// the group to join where this user may not open it (which wins over what the
// port says).
PortTrouble portOpenTrouble(const QString &port, PortOpenError error, const QString &systemText);
// The trouble of `port` that failed while in use.
PortTrouble portLostTrouble(const QString &port, const QString &systemText);

// The box text: what happened, what to do about it (the advice of the cause),
// and where it says more, the system's own text after them.
QString portTroubleText(const PortTrouble &trouble);

// The box text when `port` did not open, and when it failed while in use.
QString portOpenFailureText(const QString &port, PortOpenError error, const QString &portError);
QString portLostText(const QString &port, const QString &portError);

// How the port list describes a port the program added: the simulated
// board's, and one named on the command line.
QString simulatorPortDescription();
QString commandLinePortDescription();

} // namespace qvd
