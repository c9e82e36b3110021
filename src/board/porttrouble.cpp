#include "board/porttrouble.h"

namespace qvd {

PortAdvice portAdvice(PortCause cause) {
    switch (cause) {
    case PortCause::Busy: return PortAdvice::CloseHolder;
    case PortCause::Missing: return PortAdvice::CheckNameAndAdapter;
    case PortCause::NoRights: return PortAdvice::JoinGroup;
    case PortCause::Lost: return PortAdvice::ReconnectAndReopen;
    case PortCause::Other: break;
    }
    return PortAdvice::CheckNameAdapterOwner;
}

PortCause openFailureCause(SerialLink::OpenError error) {
    switch (error) {
    case SerialLink::OpenError::Busy: return PortCause::Busy;
    case SerialLink::OpenError::NotFound: return PortCause::Missing;
    case SerialLink::OpenError::Permission: return PortCause::NoRights;
    case SerialLink::OpenError::None:
    case SerialLink::OpenError::Other: break;
    }
    return PortCause::Other;
}

} // namespace qvd
