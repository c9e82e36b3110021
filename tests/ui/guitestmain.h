// main() for window tests: the application object as the program makes it, with
// the style and resolution the window tests measure against.
#pragma once

#include <QApplication>
#include <QStyleFactory>
#include <QTest>

#define QVD_GUI_TEST_MAIN(TestObject)                                                              \
    int main(int argc, char **argv) {                                                              \
        QApplication app(argc, argv);                                                              \
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestObject tc;                                                                             \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
