// The window's messages about its port, in the window's language: for every
// cause (busy, missing, no rights, lost while in use, anything else) what
// happened and what to do about it, the system's own words only after them.
#include "goldenframes.h"
#include "guitestmain.h"
#include "windowonfakes.h"
#include "windows/language.h"
#include "windows/porttexts.h"
#include "windows/qtmessagesink.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>

using namespace qvd;

namespace {

using OpenError = SerialLink::OpenError;

// How the port fails: when opened, or while in use (opened, then lost).
enum class Failure { Open, Lost, LostWithPortList };

// The texts of one message: the lines it must hold, and words it must not.
struct Expected {
    QStringList holds;
    QStringList lacks;
};

// A port name no other test uses, for a lock file of its own.
QString portOfItsOwn() {
    return QStringLiteral("qvdtest-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A lock file as Qt's serial port and the terminal programs leave it, naming
// this process as the one that holds `port`; removed with the object.
struct LockFile {
    // In /tmp itself, where the serial port's own locking writes, not in
    // $TMPDIR, which it does not read.
    explicit LockFile(const QString &port) : file(QStringLiteral("/tmp/LCK..") + port) {
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray::number(QCoreApplication::applicationPid()) + "\nqvdctl\n");
        file.close();
    }
    ~LockFile() { file.remove(); }
    QFile file;
};

} // namespace

class TestPortMessages : public QObject {
    Q_OBJECT
private slots:
    void messageOfEachCause_data();
    void messageOfEachCause();
    void busyPortNamesItsHolder_data();
    void busyPortNamesItsHolder();

private:
    void screenshot(const QString &name, const QString &text);
    WindowTranslations m_translations;
};

void TestPortMessages::messageOfEachCause_data() {
    QTest::addColumn<Language>("language");
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<int>("kind"); // OpenError, for a port that does not open
    QTest::addColumn<QString>("system");
    QTest::addColumn<QStringList>("holds");
    QTest::addColumn<QStringList>("lacks");

    const auto row = [](const char *name, Language language, Failure failure, OpenError kind,
                        const char *system, const QStringList &holds, const QStringList &lacks) {
        QTest::newRow(name) << language << failure << int(kind) << QString::fromUtf8(system)
                            << holds << lacks;
    };
    // Busy: Qt calls it a permission error; the rights are not the cause.
    row("busy pl", Language::Polish, Failure::Open, OpenError::Busy,
        "Permission error while locking the device",
        {"Portu COM1 nie można otworzyć: trzyma go inny program.",
         "Zamknij program, który trzyma port (program terminalowy, qvdctl albo drugie okno tego "
         "programu), i naciśnij START ponownie."},
        {"Permission", "usermod", "uprawnie"});
    row("busy en", Language::English, Failure::Open, OpenError::Busy,
        "Permission error while locking the device",
        {"Port COM1 cannot be opened: another program holds it.",
         "Close the program that holds the port (a terminal program, qvdctl or another window of "
         "this program), then press START again."},
        {"Permission", "usermod", "ą", "ę"});
    row("missing pl", Language::Polish, Failure::Open, OpenError::NotFound,
        "Brak pliku lub katalogu",
        {"Portu COM1 nie ma: adapter jest odłączony albo port nazywa się inaczej.",
         "Sprawdź, czy adapter jest podłączony, i wybierz port z listy (przycisk „COM?”)."},
        {"Brak pliku"});
    row("missing en", Language::English, Failure::Open, OpenError::NotFound,
        "No such file or directory",
        {"There is no port COM1: the adapter is unplugged, or the port has another name.",
         "Check that the adapter is plugged in, and pick the port from the list (the “COM?” "
         "button)."},
        {"No such file"});
    // No rights: the group to join and the command that does it.
    row("no rights pl", Language::Polish, Failure::Open, OpenError::Permission, "Permission denied",
        {"Brak uprawnień do portu COM1: użytkownik nie należy do grupy dialout.",
         "sudo usermod -aG dialout $USER", "wyloguj się i zaloguj ponownie"},
        {"Permission denied"});
    row("no rights en", Language::English, Failure::Open, OpenError::Permission,
        "Permission denied",
        {"No permission for port COM1: the user is not in the dialout group.",
         "sudo usermod -aG dialout $USER", "log out and in again"},
        {"Permission denied"});
    // Anything else: the explanation and the advice, then the system's words.
    row("other pl", Language::Polish, Failure::Open, OpenError::Other, "Invalid argument",
        {"Nie udało się otworzyć portu COM1.",
         "Sprawdź nazwę portu (przycisk „COM?”), czy adapter jest podłączony i czy żaden inny "
         "program nie trzyma portu.",
         "Komunikat systemu: Invalid argument"},
        {});
    row("other en", Language::English, Failure::Open, OpenError::Other, "Invalid argument",
        {"Port COM1 could not be opened.",
         "Check the port's name (the “COM?” button), that the adapter is plugged in and that no "
         "other program holds the port.",
         "System message: Invalid argument"},
        {});
    // Lost while in use, with the system's words after the explanation.
    for (const char *system :
         {"Inappropriate ioctl for device", "Resource temporarily unavailable"}) {
        row(qPrintable(QStringLiteral("lost pl: %1").arg(system)), Language::Polish, Failure::Lost,
            OpenError::None, system,
            {"Port COM1 przestał działać w trakcie pracy: adapter został odłączony lub stracił "
             "zasilanie albo port zamknięto po drugiej stronie.",
             "Sprawdź adapter i jego kabel, wybierz port z listy (przycisk „COM?”) i naciśnij "
             "START.",
             QStringLiteral("Komunikat systemu: %1").arg(system)},
            {});
        row(qPrintable(QStringLiteral("lost en: %1").arg(system)), Language::English, Failure::Lost,
            OpenError::None, system,
            {"Port COM1 stopped working while in use: the adapter was unplugged or lost power, "
             "or the port was closed at the other end.",
             "Check the adapter and its cable, pick the port from the list (the “COM?” button) "
             "and press START.",
             QStringLiteral("System message: %1").arg(system)},
            {});
    }
    row("lost with the port list open pl", Language::Polish, Failure::LostWithPortList,
        OpenError::None, "Invalid argument",
        {"Port COM1 przestał działać w trakcie pracy", "Sprawdź adapter i jego kabel",
         "Komunikat systemu: Invalid argument"},
        {});
    row("lost with the port list open en", Language::English, Failure::LostWithPortList,
        OpenError::None, "Invalid argument",
        {"Port COM1 stopped working while in use", "Check the adapter and its cable",
         "System message: Invalid argument"},
        {});
}

void TestPortMessages::messageOfEachCause() {
    QFETCH(Language, language);
    QFETCH(Failure, failure);
    QFETCH(int, kind);
    QFETCH(QString, system);
    QFETCH(QStringList, holds);
    QFETCH(QStringList, lacks);

    QVERIFY(m_translations.use(language));
    WindowOnFakes rig;
    if (failure == Failure::Open) {
        rig.port.failNextOpen(system, OpenError(kind));
        rig.click(QStringLiteral("Button_polacz"));
    } else {
        rig.click(QStringLiteral("Button_polacz"));
        QVERIFY(rig.window->isConnected());
        if (failure == Failure::LostWithPortList) {
            rig.click(QStringLiteral("Button1"));
            QVERIFY(rig.window->findChild<QDialog *>(QStringLiteral("FormJakieCOM"))->isVisible());
        }
        rig.port.vanish(system);
    }
    QTRY_COMPARE(rig.messages.events.size(), 1);
    QVERIFY(rig.messages.events[0].startsWith(QLatin1String("E:")));
    const QString text = rig.messages.events[0].mid(2);
    for (const QString &line : holds)
        QVERIFY2(text.contains(line), qPrintable(text + QStringLiteral("\n-- lacks --\n") + line));
    for (const QString &word : lacks)
        QVERIFY2(!text.contains(word), qPrintable(text + QStringLiteral("\n-- holds --\n") + word));
    // The explanation comes first, never the system's words alone.
    QVERIFY2(!text.startsWith(system), qPrintable(text));
    QVERIFY(!rig.window->isConnected());
    screenshot(QString::fromLatin1(QTest::currentDataTag()), text);
}

void TestPortMessages::busyPortNamesItsHolder_data() {
    QTest::addColumn<Language>("language");
    QTest::addColumn<QString>("holds");
    QTest::newRow("pl") << Language::Polish
                        << "Portu %1 nie można otworzyć: trzyma go inny program (proces %2).";
    QTest::newRow("en") << Language::English
                        << "Port %1 cannot be opened: another program holds it (process %2).";
}

void TestPortMessages::busyPortNamesItsHolder() {
    QFETCH(Language, language);
    QFETCH(QString, holds);
    QVERIFY(m_translations.use(language));
    const QString port = portOfItsOwn();
    const LockFile lock(port);
    QVERIFY(lock.file.exists());
    WindowOnFakes rig({port}, {QStringLiteral("USB adapter")});
    rig.port.failNextOpen(QStringLiteral("Permission error while locking the device"),
                          OpenError::Busy);
    rig.click(QStringLiteral("Button_polacz"));
    QTRY_COMPARE(rig.messages.events.size(), 1);
    const QString text = rig.messages.events[0].mid(2);
    const QString expected = holds.arg(port).arg(QCoreApplication::applicationPid());
    QVERIFY2(text.startsWith(expected), qPrintable(text));
    QVERIFY2(!text.contains(QLatin1String("Permission")), qPrintable(text));
    screenshot(QStringLiteral("busy with holder ") + QString::fromLatin1(QTest::currentDataTag()),
               text);
}

// With QVD_SCREENSHOT_DIR set, the message box the window shows for `text`,
// as a picture in that directory.
void TestPortMessages::screenshot(const QString &name, const QString &text) {
    const QString dir = qEnvironmentVariable("QVD_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QString file = name;
    file.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
    const QString path = QDir(dir).filePath(file + QStringLiteral(".png"));
    QtMessageSink sink;
    bool saved = false;
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        saved = box->grab().save(path);
        box->done(0);
    });
    sink.show(MessageSink::Kind::Error, text);
    QVERIFY2(saved, qPrintable(path));
}

QVD_GUI_TEST_MAIN(TestPortMessages)
#include "tst_portmessages.moc"
