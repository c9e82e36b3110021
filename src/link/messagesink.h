// The program's own message boxes, as the core asks for them. The windows show
// them as Qt message boxes; tests record them.
#pragma once

#include <QString>
#include <QStringList>

namespace qvd {

class MessageSink {
public:
    enum class Kind { Warning, Error, Information };
    virtual ~MessageSink() = default;
    // Shows a box with a single OK button; returns when it is closed.
    virtual void show(Kind kind, const QString &text) = 0;
    virtual void beep() = 0;
};

// Test double: remembers every box and beep in order ("beep", "E:text", ...).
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
