// The firmware window's file dialog leaves nothing behind: a path typed, its
// completion list open, and taken with Enter closes the list with the dialog,
// and the list does not come back when the directory has been read.
#include "fakeclock.h"
#include "fakeseriallink.h"
#include "guitestmain.h"
#include "recordingmessagesink.h"
#include "windows/fboot.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>

using namespace qvd;

class TestFirmwareFileDialog : public QObject {
    Q_OBJECT
private slots:
    void typedPathLeavesNoPopup();
};

void TestFirmwareFileDialog::typedPathLeavesNoPopup() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A directory the dialog has not read yet: its completion comes after Enter.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("firmware")));
    const QString firmware = dir.filePath(QStringLiteral("firmware"));
    for (const char *name : {"qvd-0.05.qvx", "qvd-0.06.qvx"}) {
        QFile file(firmware + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    FakeSerialLink port;
    FakeClock clock;
    BoardSession session{port, clock};
    RecordingMessageSink messages;
    TFboot fboot{session, messages, [] {}, nullptr, &clock};
    fboot.show();
    QVERIFY(QTest::qWaitForWindowExposed(&fboot));
    auto *dialog = fboot.findChild<QFileDialog *>(QStringLiteral("OpenDialogBoot"));
    QVERIFY(dialog);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setDirectory(dir.path());
    auto *files = dialog->findChild<QFileSystemModel *>();
    QVERIFY(files);
    QSignalSpy loaded(files, &QFileSystemModel::directoryLoaded);

    QAbstractItemView *popup = nullptr;
    bool listShown = false;
    QTimer::singleShot(0, this, [&] {
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QCompleter *completer = edit ? edit->completer() : nullptr;
        if (!completer) {
            dialog->reject();
            return;
        }
        popup = completer->popup();
        QTest::keyClicks(edit, firmware + QStringLiteral("/qvd-0.0"));
        // The list comes once the directory has been read; Enter goes where
        // the keyboard is, to the list while it is open.
        listShown = QTest::qWaitFor([&] { return popup->isVisible(); }, 5000);
        QTest::keyClick(listShown ? static_cast<QWidget *>(popup) : edit, Qt::Key_Return);
        if (dialog->isVisible())
            QTest::keyClick(edit, Qt::Key_Return);
        if (dialog->isVisible())
            dialog->reject();
    });
    QTest::mouseClick(fboot.findChild<QPushButton *>(QStringLiteral("ButtonPlik")), Qt::LeftButton);
    QVERIFY(popup);
    QVERIFY2(listShown, "the completion list never opened");
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    // The directory read at last: nothing pops up for a dialog that is gone.
    QTRY_VERIFY(std::any_of(loaded.cbegin(), loaded.cend(), [&](const QList<QVariant> &args) {
        return QDir(args.value(0).toString()) == QDir(firmware);
    }));
    QCoreApplication::sendPostedEvents();
    QVERIFY(!popup->isVisible());
    for (QWidget *top : QApplication::topLevelWidgets())
        QVERIFY2(!(top->isVisible() && top->windowType() == Qt::Popup),
                 qPrintable(top->metaObject()->className()));
}

QVD_GUI_TEST_MAIN(TestFirmwareFileDialog)
#include "tst_firmwarefiledialog.moc"
