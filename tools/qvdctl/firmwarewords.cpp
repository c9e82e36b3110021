/*
 * Turns the firmware loader's and the upload's messages into English sentences for qvdctl. A
 * sentence shared with the window, from words::firmwareFileSentence, wins over the wording here.
 * byteCount supplies the size phrases. firmwareMessageNamesFile tells callers which codes already
 * carry the file name, so that refusal() in flashjob.cpp does not put the name in twice.
 */
#include "firmwarewords.h"

#include "firmware/firmwareloader.h"
#include "words/filesentences.h"

namespace qvd::ctl {

// Only exactly 1 takes the singular, so 0 reads "0 bytes".
QString byteCount(qint64 bytes) {
    return bytes == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(bytes);
}

// These are the codes whose sentence is left without a "file: " prefix by refusal() in
// flashjob.cpp; every other code gets the file put in front.
bool firmwareMessageNamesFile(FirmwareMessage::Code code) {
    using Code = FirmwareMessage::Code;
    switch (code) {
    case Code::CannotOpen:
    case Code::NotRegularFile:
    case Code::CannotRead:
    case Code::WrongSize: return true;
    default: break;
    }
    return false;
}

QString firmwareMessageText(const FirmwareMessage &message) {
    // A file that cannot be opened or read: in the words the window says too.
    if (const std::optional<QString> shared = words::firmwareFileSentence(message))
        return *shared;
    using Code = FirmwareMessage::Code;
    // The three file-access codes reach this switch only when the shared sentence gave nothing,
    // and they end at the empty string below.
    switch (message.code) {
    case Code::CannotOpen:
    case Code::NotRegularFile:
    case Code::CannotRead: break;
    case Code::WrongSize:
        // For a 10-byte file this reads "F is not a firmware file: it is 10 bytes long, a firmware
        // file has MIN to MAX bytes", with the bounds taken from the loader's constants.
        return QStringLiteral("%1 is not a firmware file: it is %2 long, a firmware file "
                              "has %3 to %4 bytes")
            .arg(message.file, byteCount(message.size))
            .arg(kMinFirmwareFileSize)
            .arg(kMaxFirmwareFileSize);
    case Code::WrongFormat:
        return QStringLiteral("not a firmware file: it does not begin with \"%1\"")
            .arg(QString::fromLatin1(kFirmwareMagic));
    case Code::WrongCheckByte:
        return QStringLiteral("the file is damaged: its check byte does not match");
    case Code::UploadWarning:
        return QStringLiteral("do not switch the board off until the upload has finished");
    case Code::UploadDone: return QStringLiteral("upload finished");
    case Code::UploadFailed: return QStringLiteral("no answer from the board, the upload failed");
    case Code::WriteFailed: return message.reason;
    case Code::PortLost:
        return QStringLiteral("port %1 went away during the upload, at %2 %: the board may wait "
                              "in its bootloader: run flash --force again once the port is back")
            .arg(message.port)
            .arg(message.percent);
    case Code::PortLostBeforeRestart:
        return QStringLiteral("port %1 went away before the upload began: nothing was sent, the "
                              "board keeps its firmware")
            .arg(message.port);
    }
    // Reached for the file-access codes, which break out of the switch, and gives an empty
    // sentence.
    return {};
}

} // namespace qvd::ctl
