// What is wrong with a firmware file, in the English sentences qvdctl and the
// window both say: qvdctl prints them, and the window words them in Polish
// through tr(), with each of these as the English translation of its Polish
// (a test holds the two together).
#pragma once

#include "firmware/firmwaremessage.h"

#include <QString>
#include <optional>

namespace qvd::words {

// The sentence for a file that cannot be opened or read (CannotOpen,
// NotRegularFile, CannotRead), naming the file; nothing for the other
// messages, which each front end words its own way.
std::optional<QString> firmwareFileSentence(const FirmwareMessage &message);

// What a name that is no regular file stands for: "a directory", "a FIFO
// (named pipe)"...
QString fileTypeWords(FirmwareMessage::FileType type);

} // namespace qvd::words
