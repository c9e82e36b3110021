// The window's words for the firmware loader's and the upload's messages.
#pragma once

#include "firmware/firmwaremessage.h"

#include <QString>

namespace qvd {

// The box text for `message`, in the window's language.
QString firmwareMessageText(const FirmwareMessage &message);

} // namespace qvd
