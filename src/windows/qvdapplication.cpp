#include "windows/qvdapplication.h"

#include <QLoggingCategory>
#include <cstdio>
#include <stdexcept>

namespace qvd {

Q_LOGGING_CATEGORY(lcApp, "qvd.app", QtWarningMsg)

QvdApplication::QvdApplication(int &argc, char **argv) : QApplication(argc, argv) {}

QvdApplication *QvdApplication::instance() {
    return qobject_cast<QvdApplication *>(QCoreApplication::instance());
}

bool QvdApplication::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        handle(receiver, e);
    } catch (...) {
        const std::runtime_error unknown("Unknown error");
        handle(receiver, unknown);
    }
    return false;
}

void QvdApplication::handle(QObject *receiver, const std::exception &e) {
    qCDebug(lcApp) << "exception escaped an event handler of" << receiver << ':' << e.what();
    if (m_handler) {
        m_handler(receiver, e);
        return;
    }
    std::fprintf(stderr, "%s\n", e.what());
}

} // namespace qvd
