// What the firmware loader and the upload have to tell the user: a code and
// its data, as a value. Each front end words it in its own language and shows
// it its own way.
#pragma once

#include <QString>
#include <QtGlobal>
#include <utility>

namespace qvd {

struct FirmwareMessage {
    enum class Code {
        CannotOpen,     // the file could not be opened: `file`, `reason`
        NotRegularFile, // the name is no regular file: `file`, `fileType`
        CannotRead,     // the file could not be read: `file`, `reason`
        WrongSize,      // the size lies outside what a firmware file has: `file`, `size`
        WrongFormat,    // the file does not begin with the magic
        WrongCheckByte, // the last byte is not the XOR of the bytes before it
        UploadWarning,  // the board must stay powered until the upload has ended
        UploadDone,     // every block was acknowledged
        UploadFailed,   // the board did not answer as it should
        WriteFailed,    // the port did not take a write: `reason`, the port's words
        // The port went away during the upload: `port`, `reason` (the port's
        // words). After the restart request went out: the board may wait in its
        // bootloader, `percent` how far the upload had come. Before: nothing
        // reached it.
        PortLost,
        PortLostBeforeRestart,
    };
    // What a name that is no regular file stands for.
    enum class FileType { Other, Directory, Fifo, CharacterDevice, BlockDevice, Socket, Device };

    explicit FirmwareMessage(Code code, QString file = {}, QString reason = {},
                             FileType fileType = FileType::Other, qint64 size = 0)
        : code(code), file(std::move(file)), reason(std::move(reason)), fileType(fileType),
          size(size) {}

    Code code;
    QString file;   // the file as shown to the user (native separators)
    QString reason; // the system's or the port's own words
    FileType fileType = FileType::Other;
    qint64 size = 0; // bytes
    QString port;    // the port's name, as the user knows it
    int percent = 0; // how far the upload had come, per cent of the file
};

// How grave a message is: a warning before the upload, the news that it is
// done, or an error.
enum class MessageSeverity { Warning, Error, Information };

constexpr MessageSeverity messageSeverity(FirmwareMessage::Code code) {
    switch (code) {
    case FirmwareMessage::Code::UploadWarning: return MessageSeverity::Warning;
    case FirmwareMessage::Code::UploadDone: return MessageSeverity::Information;
    case FirmwareMessage::Code::CannotOpen:
    case FirmwareMessage::Code::NotRegularFile:
    case FirmwareMessage::Code::CannotRead:
    case FirmwareMessage::Code::WrongSize:
    case FirmwareMessage::Code::WrongFormat:
    case FirmwareMessage::Code::WrongCheckByte:
    case FirmwareMessage::Code::UploadFailed:
    case FirmwareMessage::Code::WriteFailed:
    case FirmwareMessage::Code::PortLost:
    case FirmwareMessage::Code::PortLostBeforeRestart: break;
    }
    return MessageSeverity::Error;
}

} // namespace qvd
