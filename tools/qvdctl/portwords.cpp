/*
 * Gives the closing words of a qvdctl message for each advice of the shared port-trouble table; a
 * caller puts the cause in front, as in "it does not exist; " followed by this text.
 */
#include "portwords.h"

namespace qvd::ctl {

QString portAdviceText(PortAdvice advice) {
    switch (advice) {
    case PortAdvice::CloseHolder:
        return QStringLiteral(
            "close that program (a terminal program or the service window), then try again");
    case PortAdvice::CheckNameAndAdapter:
        return QStringLiteral("check the name (qvdctl ports lists the serial ports) and that the "
                              "adapter is plugged in");
    case PortAdvice::JoinGroup:
        return QStringLiteral("join the port's group (sudo usermod -aG dialout $USER), then log "
                              "out and in again");
    case PortAdvice::ReconnectAndReopen: return QStringLiteral("check the adapter and its cable");
    // CheckNameAdapterOwner, like any value not listed, gets the widest advice below: the name,
    // the adapter, and another program holding the port.
    case PortAdvice::CheckNameAdapterOwner: break;
    }
    return QStringLiteral("check the name (qvdctl ports lists the serial ports), that the adapter "
                          "is plugged in and that no other program holds the port");
}

} // namespace qvd::ctl
