// The application object: every event handler runs inside one guard that hands
// an escaping exception to the installed exception handler.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>

namespace qvd {

class QvdApplication : public QApplication {
    Q_OBJECT
public:
    using ExceptionHandler = std::function<void(QObject *sender, const std::exception &e)>;

    QvdApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // The main window installs its HandleException here; an empty handler
    // writes the message to stderr.
    void setExceptionHandler(ExceptionHandler handler) { m_handler = std::move(handler); }

    // The running QvdApplication, or null when the application object is a
    // plain QApplication.
    static QvdApplication *instance();

    // Runs a handler that widgets call (a click, a choice): an exception it
    // throws goes to the exception handler right here, so that it never unwinds
    // through the widget library, which is built without exception support.
    // Without a QvdApplication the exception goes on to the caller.
    template <class Handler>
    static void guarded(QObject *sender, Handler &&handler) {
        try {
            handler();
        } catch (const std::exception &e) {
            if (QvdApplication *app = instance())
                app->handle(sender, e);
            else
                throw;
        }
    }

private:
    void handle(QObject *receiver, const std::exception &e);

    ExceptionHandler m_handler;
};

} // namespace qvd
