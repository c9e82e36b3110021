/*
 * Builds the application object and finds the running one, cast to this class.
 */
#include "windows/qvdapplication.h"

namespace qvd {

QvdApplication::QvdApplication(int &argc, char **argv) : QApplication(argc, argv) {}

QvdApplication *QvdApplication::instance() {
    return qobject_cast<QvdApplication *>(QCoreApplication::instance());
}

} // namespace qvd
