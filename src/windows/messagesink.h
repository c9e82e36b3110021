// The program's own message boxes, as the window asks for them. The program
// shows them as Qt message boxes (QtMessageSink); tests record them.
#pragma once

#include "firmware/firmwaremessage.h"

#include <QString>

namespace qvd {

class MessageSink {
public:
    using Kind = MessageSeverity;
    virtual ~MessageSink() = default;
    // Shows a box with a single OK button; returns when it is closed.
    virtual void show(Kind kind, const QString &text) = 0;
    // Shows the firmware loader's or the upload's message as a box of its kind.
    virtual void report(const FirmwareMessage &message) = 0;
    virtual void beep() = 0;
};

// The box a firmware message is shown in.
constexpr MessageSink::Kind messageKind(FirmwareMessage::Code code) {
    return messageSeverity(code);
}

// Whether the window sounds the system beep before the box of a message of
// `code`: the warning before an upload, a damaged file, a failed upload.
constexpr bool beepsBefore(FirmwareMessage::Code code) {
    switch (code) {
    case FirmwareMessage::Code::UploadWarning:
    case FirmwareMessage::Code::WrongCheckByte:
    case FirmwareMessage::Code::UploadFailed:
    case FirmwareMessage::Code::PortLost:
    case FirmwareMessage::Code::PortLostBeforeRestart: return true;
    case FirmwareMessage::Code::CannotOpen:
    case FirmwareMessage::Code::NotRegularFile:
    case FirmwareMessage::Code::CannotRead:
    case FirmwareMessage::Code::WrongSize:
    case FirmwareMessage::Code::WrongFormat:
    case FirmwareMessage::Code::UploadDone:
    case FirmwareMessage::Code::WriteFailed: break;
    }
    return false;
}

// The beep where the window sounds one, then the box.
inline void showFirmwareMessage(MessageSink &sink, const FirmwareMessage &message) {
    if (beepsBefore(message.code))
        sink.beep();
    sink.report(message);
}

} // namespace qvd
