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

private:
    void handle(QObject *receiver, const std::exception &e);

    ExceptionHandler m_handler;
};

} // namespace qvd
