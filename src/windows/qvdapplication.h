// The application object of the program's windows. Handlers report their errors
// to their window themselves: nothing is caught here.
#pragma once

#include <QApplication>

namespace qvd {

class QvdApplication : public QApplication {
    Q_OBJECT
public:
    QvdApplication(int &argc, char **argv);

    // The running QvdApplication, or null when the application object is a
    // plain QApplication.
    static QvdApplication *instance();
};

} // namespace qvd
