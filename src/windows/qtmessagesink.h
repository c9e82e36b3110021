// The program's message boxes as Qt message boxes with a single OK button.
#pragma once

#include "windows/messagesink.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace qvd {

class InputWatch;

// A box closes only by input that began while it was on the screen: a mouse
// or touch press the box saw itself, later than any input the program had
// before the box appeared, and its release; a key press that is no
// auto-repeat and equally new. A press that began before it (a click on the
// button that opened the box, replayed or held; Enter held on that button)
// does not close it.
class QtMessageSink final : public MessageSink {
public:
    explicit QtMessageSink(QWidget *parentWindow = nullptr);
    ~QtMessageSink() override;
    QtMessageSink(const QtMessageSink &) = delete;
    QtMessageSink &operator=(const QtMessageSink &) = delete;

    // The window the boxes are centred on; without one, the active window.
    void setParentWindow(QWidget *window) { m_parent = window; }

    void show(Kind kind, const QString &text) override;
    void report(const FirmwareMessage &message) override;
    void beep() override;

private:
    QPointer<QWidget> m_parent;
    std::unique_ptr<InputWatch> m_watch;
};

} // namespace qvd
