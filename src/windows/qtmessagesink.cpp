#include "windows/qtmessagesink.h"

#include "windows/firmwaretexts.h"

#include <QApplication>
#include <QInputEvent>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>

namespace qvd {

// Watches the program's input from the sink's start: the time stamp of the
// newest input event, and, while a box is shown, which of its input is new.
class InputWatch final : public QObject {
public:
    // A box's guard: the input the program had when it appeared, and whether
    // the box has seen a press of its own since.
    struct Guard {
        QPointer<QWidget> box;
        quint64 shownAfter = 0; // the newest input's time stamp when the box appeared; 0: none
        bool pressSeen = false;
    };

    InputWatch() {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->installEventFilter(this);
    }

    quint64 newestInput() const { return m_newest; }
    Guard &guard() { return m_guard; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (!isInput(event->type()))
            return false;
        const auto *input = static_cast<QInputEvent *>(event);
        // An event refused here still counts: it, too, came before any later box.
        const bool refuse = m_guard.box && isWithinBox(watched) && refused(*input);
        if (input->timestamp() != 0)
            m_newest = input->timestamp();
        return refuse;
    }

private:
    static bool isInput(QEvent::Type type) {
        switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress: return true;
        default: return false;
        }
    }

    bool isWithinBox(QObject *watched) const {
        auto *widget = qobject_cast<QWidget *>(watched);
        return widget && (widget == m_guard.box || m_guard.box->isAncestorOf(widget));
    }

    // Began before the box appeared: not later than the input the program had
    // then. Time stamps are compared within a minute, so a wrapped clock reads as new;
    // an event without one (0) is judged by the other rules only.
    bool beganBefore(const QInputEvent &event) const {
        const quint64 at = event.timestamp();
        return at != 0 && m_guard.shownAfter != 0 && at <= m_guard.shownAfter &&
               m_guard.shownAfter - at < 60000;
    }

    bool refused(const QInputEvent &event) {
        switch (event.type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (beganBefore(event))
                return true;
            m_guard.pressSeen = true;
            return false;
        case QEvent::MouseButtonRelease:
            // Only the release of a press the box saw.
            if (!m_guard.pressSeen)
                return true;
            if (static_cast<const QMouseEvent &>(event).buttons() == Qt::NoButton)
                m_guard.pressSeen = false;
            return false;
        case QEvent::KeyPress:
            return static_cast<const QKeyEvent &>(event).isAutoRepeat() || beganBefore(event);
        default: return false;
        }
    }

    quint64 m_newest = 0;
    Guard m_guard;
};

QtMessageSink::QtMessageSink(QWidget *parentWindow)
    : m_parent(parentWindow), m_watch(std::make_unique<InputWatch>()) {}

QtMessageSink::~QtMessageSink() = default;

void QtMessageSink::show(Kind kind, const QString &text) {
    const QMessageBox::Icon icon = kind == Kind::Warning ? QMessageBox::Warning
                                   : kind == Kind::Error ? QMessageBox::Critical
                                                         : QMessageBox::Information;
    QWidget *parent = m_parent ? m_parent.data() : QApplication::activeWindow();
    QMessageBox box(icon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
    // A box shown from another's keeps that one's guard for when it closes.
    const InputWatch::Guard outer = m_watch->guard();
    m_watch->guard() = InputWatch::Guard{&box, m_watch->newestInput(), false};
    box.exec();
    m_watch->guard() = outer;
}

void QtMessageSink::report(const FirmwareMessage &message) {
    show(messageKind(message.code), firmwareMessageText(message));
}

void QtMessageSink::beep() { QApplication::beep(); }

} // namespace qvd
