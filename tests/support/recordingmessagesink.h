// Test double of the message boxes: remembers every box and beep in order
// ("beep", "E:text", ...).
#pragma once

#include "firmware/messagesink.h"

#include <QStringList>

namespace qvd {

class RecordingMessageSink final : public MessageSink {
public:
    void show(Kind kind, const QString &text) override {
        const char *tag = kind == Kind::Warning ? "W:" : kind == Kind::Error ? "E:" : "I:";
        events.append(QLatin1String(tag) + text);
    }
    void beep() override { events.append(QStringLiteral("beep")); }
    QStringList events;
};

} // namespace qvd
