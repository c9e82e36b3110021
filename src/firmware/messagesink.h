// The program's own message boxes, as the core asks for them. The windows show
// them as Qt message boxes; tests record them.
#pragma once

#include <QString>

namespace qvd {

class MessageSink {
public:
    enum class Kind { Warning, Error, Information };
    virtual ~MessageSink() = default;
    // Shows a box with a single OK button; returns when it is closed.
    virtual void show(Kind kind, const QString &text) = 0;
    virtual void beep() = 0;
};

} // namespace qvd
