// The window's words for a port that did not open.
#pragma once

#include <QString>

namespace qvd {

// What to tell a user who may not open `port`: that they are not in `group`,
// and the command that adds them to it.
QString noPortPermissionText(const QString &port, const QString &group);

// The box text when `port` did not open: the text above when this user may not
// open it, otherwise "port: the port's own error text".
QString portOpenFailureText(const QString &port, const QString &portError);

// How the port list describes a port the program added: the simulated
// board's, and one named on the command line.
QString simulatorPortDescription();
QString commandLinePortDescription();

} // namespace qvd
