// What qvdctl says for the firmware loader's and the upload's messages.
#pragma once

#include "firmware/firmwaremessage.h"

#include <QString>

namespace qvd::ctl {

// The English sentence for `message`. An error about the file does not name
// the file unless the sentence needs it to read well; the caller puts the
// file in front of the refusals that leave it out.
QString firmwareMessageText(const FirmwareMessage &message);

// Whether the sentence for a message of `code` names the file itself.
bool firmwareMessageNamesFile(FirmwareMessage::Code code);

// "1 byte", "12 bytes".
QString byteCount(qint64 bytes);

} // namespace qvd::ctl
