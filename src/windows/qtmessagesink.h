// The program's message boxes as Qt message boxes with a single OK button.
#pragma once

#include "firmware/messagesink.h"

#include <QPointer>
#include <QWidget>

namespace qvd {

class QtMessageSink final : public MessageSink {
public:
    explicit QtMessageSink(QWidget *parentWindow = nullptr) : m_parent(parentWindow) {}
    // The window the boxes are centred on; without one, the active window.
    void setParentWindow(QWidget *window) { m_parent = window; }

    void show(Kind kind, const QString &text) override;
    void beep() override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace qvd
