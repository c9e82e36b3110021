// Test double of the message boxes: remembers every box and beep in order
// ("beep", "E:text", ...). A firmware message is remembered by its code
// ("E:WrongFormat", "I:UploadDone"), and whole in `reports`.
#pragma once

#include "firmwaremessagenames.h"
#include "windows/messagesink.h"

#include <QList>
#include <QStringList>

namespace qvd {

class RecordingMessageSink final : public MessageSink {
public:
    void show(Kind kind, const QString &text) override { events.append(severityTag(kind) + text); }
    void report(const FirmwareMessage &message) override {
        reports.append(message);
        show(messageKind(message.code), codeName(message.code));
    }
    void beep() override { events.append(QStringLiteral("beep")); }

    static QString codeName(FirmwareMessage::Code code) { return firmwareCodeName(code); }

    QStringList events;
    QList<FirmwareMessage> reports;
};

} // namespace qvd
