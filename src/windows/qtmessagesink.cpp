#include "windows/qtmessagesink.h"

#include <QApplication>
#include <QMessageBox>

namespace qvd {

void QtMessageSink::show(Kind kind, const QString &text) {
    const QMessageBox::Icon icon = kind == Kind::Warning ? QMessageBox::Warning
                                   : kind == Kind::Error ? QMessageBox::Critical
                                                         : QMessageBox::Information;
    QWidget *parent = m_parent ? m_parent.data() : QApplication::activeWindow();
    QMessageBox box(icon, QGuiApplication::applicationDisplayName(), text, QMessageBox::Ok, parent);
    box.exec();
}

void QtMessageSink::beep() { QApplication::beep(); }

} // namespace qvd
