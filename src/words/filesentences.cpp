/*
 * Builds English sentences for firmware file errors, naming the file and, for a non-regular file,
 * what kind of file it is.
 */
#include "words/filesentences.h"

namespace qvd::words {

QString fileTypeWords(FirmwareMessage::FileType type) {
    using FileType = FirmwareMessage::FileType;
    switch (type) {
    case FileType::Directory: return QStringLiteral("a directory");
    case FileType::Fifo: return QStringLiteral("a FIFO (named pipe)");
    case FileType::CharacterDevice: return QStringLiteral("a character device");
    case FileType::BlockDevice: return QStringLiteral("a block device");
    case FileType::Socket: return QStringLiteral("a socket");
    case FileType::Device: return QStringLiteral("a device");
    case FileType::Other: break;
    }
    // Reached for Other and for any value outside the listed enumerators.
    return QStringLiteral("something other than a file");
}

std::optional<QString> firmwareFileSentence(const FirmwareMessage &message) {
    using Code = FirmwareMessage::Code;
    switch (message.code) {
    case Code::CannotOpen:
        // The two-argument arg() fills %1 and %2 in one pass, so a file name holding a percent
        // sign is not substituted again.
        return QStringLiteral("Cannot open %1: %2").arg(message.file, message.reason);
    case Code::NotRegularFile:
        return QStringLiteral("Cannot open %1: it is %2, not a regular file")
            .arg(message.file, fileTypeWords(message.fileType));
    case Code::CannotRead:
        return QStringLiteral("Cannot read %1: %2").arg(message.file, message.reason);
    default: break;
    }
    return std::nullopt;
}

} // namespace qvd::words
