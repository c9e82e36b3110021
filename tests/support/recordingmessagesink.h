// Test double of the message boxes: remembers every box and beep in order
// ("beep", "E:text", ...). A firmware message is remembered by its code
// ("E:WrongFormat", "I:UploadDone"), and whole in `reports`.
#pragma once

#include "firmware/messagesink.h"

#include <QList>
#include <QStringList>

namespace qvd {

class RecordingMessageSink final : public MessageSink {
public:
    void show(Kind kind, const QString &text) override {
        const char *tag = kind == Kind::Warning ? "W:" : kind == Kind::Error ? "E:" : "I:";
        events.append(QLatin1String(tag) + text);
    }
    void report(const FirmwareMessage &message) override {
        reports.append(message);
        show(messageKind(message.code), codeName(message.code));
    }
    void beep() override { events.append(QStringLiteral("beep")); }

    static QString codeName(FirmwareMessage::Code code) {
        using Code = FirmwareMessage::Code;
        switch (code) {
        case Code::CannotOpen: return QStringLiteral("CannotOpen");
        case Code::NotRegularFile: return QStringLiteral("NotRegularFile");
        case Code::CannotRead: return QStringLiteral("CannotRead");
        case Code::WrongSize: return QStringLiteral("WrongSize");
        case Code::WrongFormat: return QStringLiteral("WrongFormat");
        case Code::WrongCheckByte: return QStringLiteral("WrongCheckByte");
        case Code::UploadWarning: return QStringLiteral("UploadWarning");
        case Code::UploadDone: return QStringLiteral("UploadDone");
        case Code::UploadFailed: return QStringLiteral("UploadFailed");
        case Code::WriteFailed: return QStringLiteral("WriteFailed");
        case Code::PortLost: return QStringLiteral("PortLost");
        case Code::PortLostBeforeRestart: return QStringLiteral("PortLostBeforeRestart");
        }
        return {};
    }

    QStringList events;
    QList<FirmwareMessage> reports;
};

} // namespace qvd
