// Why a serial port could not be used, and what the user can do about it: one
// table for the window and qvdctl, each of which words causes and advice in its
// own language.
#pragma once

#include "protocol/portfacts.h"

#include <QString>

namespace qvd {

// What went wrong with a port.
enum class PortCause {
    Busy,     // another program holds it
    Missing,  // there is no such port (unplugged, or another name)
    NoRights, // it is there, but this user may not open it
    Lost,     // it failed while in use (unplugged, lost power, closed by the other end)
    Other,    // anything else: only the system's text says more
};

// What to do about it.
enum class PortAdvice {
    CloseHolder,           // close the program that holds the port, then try again
    CheckNameAndAdapter,   // check the port's name (the list of ports) and that the adapter is in
    JoinGroup,             // join the port's group, then log out and in again
    ReconnectAndReopen,    // check the adapter and its cable, then open the port again
    CheckNameAdapterOwner, // the name, the adapter, and that no other program holds the port
};

PortAdvice portAdvice(PortCause cause);

// The cause of a failed open, as the port tells it.
PortCause openFailureCause(PortOpenError error);

// One port trouble, with what each edge needs to word it.
struct PortTrouble {
    PortCause cause = PortCause::Other;
    QString port;
    qint64 holderPid = -1; // Busy: the process that holds the port, where a lock file tells
    QString group;         // NoRights: the group whose members may open the port
    QString systemText;    // the port's own error text
    PortAdvice advice() const { return portAdvice(cause); }
};

} // namespace qvd
