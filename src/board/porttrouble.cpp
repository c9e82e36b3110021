/*
 * Turns a failed open's error into a cause and a cause into advice, so the window and qvdctl share
 * one table.
 */
#include "board/porttrouble.h"

namespace qvd {

PortAdvice portAdvice(PortCause cause) {
    switch (cause) {
    case PortCause::Busy: return PortAdvice::CloseHolder;
    case PortCause::Missing: return PortAdvice::CheckNameAndAdapter;
    case PortCause::NoRights: return PortAdvice::JoinGroup;
    case PortCause::Lost: return PortAdvice::ReconnectAndReopen;
    // Other, and any value the switch does not name, falls through to the combined advice below.
    case PortCause::Other: break;
    }
    return PortAdvice::CheckNameAdapterOwner;
}

PortCause openFailureCause(PortOpenError error) {
    switch (error) {
    case PortOpenError::Busy: return PortCause::Busy;
    case PortOpenError::NotFound: return PortCause::Missing;
    case PortOpenError::Permission: return PortCause::NoRights;
    // None and Other both give PortCause::Other; no open error ever maps to Lost.
    case PortOpenError::None:
    case PortOpenError::Other: break;
    }
    return PortCause::Other;
}

} // namespace qvd
