// The window's language: Polish unless English is asked for, English from the
// translation built into the program, every text of the window translated,
// and the choice kept between runs.
#include "guitestmain.h"
#include "windowonfakes.h"
#include "windows/firmwaretexts.h"
#include "windows/language.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

using namespace qvd;

namespace {

// One message of the translation file.
struct TsMessage {
    // Filled from the <name> element that opens each context, so every message carries the name of
    // the context it sits in.
    QString context;
    QString source;
    QString translation;
    QString type; // the translation's type attribute: empty when finished
};

// Returns an empty list when the file cannot be opened, so callers check the count rather than
// trust an empty loop.
QList<TsMessage> readTs(const QString &path) {
    QList<TsMessage> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    QXmlStreamReader xml(&file);
    QString context;
    TsMessage message;
    // readNextStartElement stops with false at the end of the current element; the atEnd test
    // keeps the loop going past those end tags until the whole document is read.
    while (xml.readNextStartElement() || !xml.atEnd()) {
        // Checked before the start-element test, because the closing message tag is where
        // readNextStartElement stops; each finished message is appended there.
        if (xml.isEndElement() && xml.name() == QLatin1String("message"))
            messages.append(message);
        // Any other token (end tags, text) is stepped over one at a time.
        if (!xml.isStartElement()) {
            xml.readNext();
            continue;
        }
        // Nothing is read for these: continuing lets the next readNextStartElement descend into
        // their children.
        if (xml.name() == QLatin1String("TS") || xml.name() == QLatin1String("context"))
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            // A fresh message keeps the current context and clears source, translation and type
            // from the previous one.
            message = TsMessage{context, {}, {}, {}};
        } else if (xml.name() == QLatin1String("source")) {
            message.source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            message.type = xml.attributes().value(QLatin1String("type")).toString();
            message.translation = xml.readElementText();
        } else {
            // Skips the whole subtree of any other element, so its nested elements are not
            // mistaken for source or translation.
            xml.skipCurrentElement();
        }
    }
    return messages;
}

// The numbered places (%1, %2...) a text fills in, in order of number.
QStringList placeholders(const QString &text) {
    QStringList found;
    // Matches a percent sign followed by one or more digits, so "%12" counts as one place, not
    // "%1" followed by "2".
    const QRegularExpression place(QStringLiteral("%\\d+"));
    for (auto it = place.globalMatch(text); it.hasNext();)
        found.append(it.next().captured());
    // Sorting and dropping duplicates compares the sets of places only: "%2 of %1, %1" and "%1 of
    // %2" both give ["%1", "%2"], so a translation may reorder or repeat them.
    found.sort();
    found.removeDuplicates();
    return found;
}

// Every text the window shows in its own controls.
QStringList shownTexts(const QWidget &window) {
    QStringList texts{window.windowTitle()};
    for (const QAbstractButton *b : window.findChildren<QAbstractButton *>())
        texts.append(b->text());
    for (const QLabel *l : window.findChildren<QLabel *>())
        texts.append(l->text());
    for (const QGroupBox *g : window.findChildren<QGroupBox *>())
        texts.append(g->title());
    for (const QComboBox *c : window.findChildren<QComboBox *>()) {
        // The port list is filled from the system's ports, whose names are not translated.
        if (c->objectName() == QLatin1String("ComCombo"))
            continue; // the ports: names of the system's
        for (int i = 0; i < c->count(); ++i)
            texts.append(c->itemText(i));
    }
    for (const QLineEdit *e : window.findChildren<QLineEdit *>())
        texts.append(e->text());
    // Empty labels and blank fields would otherwise count as shown texts.
    texts.removeAll(QString());
    return texts;
}

} // namespace

class TestLanguage : public QObject {
    Q_OBJECT
private slots:
    void everyMessageTranslated();
    void builtInTranslationMatchesTheFile();
    void codes_data();
    void codes();
    void keptBetweenRuns();
    void englishWindow();
    void polishWindowByDefault();
    void firmwareMessagesFollowTheLanguage();

private:
    // Shared by all test functions; each one that depends on the language calls use() itself,
    // because the previous test may have left a different one installed.
    WindowTranslations m_translations;
};

void TestLanguage::everyMessageTranslated() {
    const QList<TsMessage> messages = readTs(QStringLiteral(QVD_TS_PATH));
    // Guards against a missing or unreadable file, which would give an empty list and let the loop
    // below pass with nothing checked.
    QVERIFY2(messages.size() > 100, qPrintable(QString::number(messages.size())));
    for (const TsMessage &m : messages) {
        const QString where = m.context + QStringLiteral(": ") + m.source;
        // A type attribute such as "unfinished" or "vanished" marks a message that is not
        // finished.
        QVERIFY2(m.type.isEmpty(), qPrintable(where + QStringLiteral(" is ") + m.type));
        QVERIFY2(!m.translation.isEmpty(), qPrintable(where));
        QCOMPARE(placeholders(m.translation), placeholders(m.source));
        // A Polish letter in a translation means Polish text was left in the English column.
        QVERIFY2(
            !m.translation.contains(QRegularExpression(QStringLiteral("[ąćęłńóśźżĄĆĘŁŃÓŚŹŻ]"))),
            qPrintable(where));
    }
}

void TestLanguage::builtInTranslationMatchesTheFile() {
    QVERIFY(m_translations.use(Language::English));
    const QList<TsMessage> messages = readTs(QStringLiteral(QVD_TS_PATH));
    QVERIFY(!messages.isEmpty());
    // With English installed, each context and source must resolve to exactly the translation in
    // the file, so the built-in translation and the file cannot drift apart.
    for (const TsMessage &m : messages)
        QCOMPARE(QCoreApplication::translate(m.context.toUtf8().constData(),
                                             m.source.toUtf8().constData()),
                 m.translation);
    // Polish: the sources as they are.
    QVERIFY(m_translations.use(Language::Polish));
    // With Polish installed, translate must hand back the source unchanged.
    for (const TsMessage &m : messages)
        QCOMPARE(QCoreApplication::translate(m.context.toUtf8().constData(),
                                             m.source.toUtf8().constData()),
                 m.source);
}

void TestLanguage::codes_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("known");
    QTest::addColumn<Language>("language");
    QTest::newRow("pl") << "pl" << true << Language::Polish;
    QTest::newRow("en") << "en" << true << Language::English;
    // Codes are matched without regard to case, but only as bare language codes: "en_US" is not
    // known.
    QTest::newRow("EN") << "EN" << true << Language::English;
    QTest::newRow("de") << "de" << false << Language::Polish;
    QTest::newRow("en_US") << "en_US" << false << Language::Polish;
    QTest::newRow("empty") << "" << false << Language::Polish;
}

void TestLanguage::codes() {
    QFETCH(QString, code);
    QFETCH(bool, known);
    QFETCH(Language, language);
    const std::optional<Language> found = languageFromCode(code);
    QCOMPARE(found.has_value(), known);
    if (known) {
        QCOMPARE(*found, language);
        // languageCode gives the lower-case form, so "EN" maps back to "en".
        QCOMPARE(languageCode(*found), code.toLower());
    }
}

void TestLanguage::keptBetweenRuns() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("qvd-service.conf"));
    {
        QSettings settings(path, QSettings::IniFormat);
        QCOMPARE(keptLanguage(settings), Language::Polish); // nothing kept yet
        keepLanguage(settings, Language::English);
    }
    {
        QSettings settings(path, QSettings::IniFormat);
        QCOMPARE(keptLanguage(settings), Language::English);
        settings.setValue(QStringLiteral("window/language"), QStringLiteral("xx"));
        // A stored code that is not known falls back to Polish.
        QCOMPARE(keptLanguage(settings), Language::Polish);
        keepLanguage(settings, Language::Polish);
        QCOMPARE(settings.value(QStringLiteral("window/language")).toString(),
                 QStringLiteral("pl"));
    }
}

void TestLanguage::englishWindow() {
    QVERIFY(m_translations.use(Language::English));
    WindowOnFakes rig;
    const QString title = rig.window->windowTitle();
    QVERIFY2(title.contains(QLatin1String("QVD")), qPrintable(title));
    // The English title differs from the Polish one checked in polishWindowByDefault.
    QCOMPARE(title, QStringLiteral("Klarvo QVD Display v 0.4beta"));
    QCOMPARE(rig.get<QGroupBox>(QStringLiteral("GroupSerwis"))->title(), QStringLiteral("Options"));
    QCOMPARE(rig.get<QLabel>(QStringLiteral("Label1"))->text(), QStringLiteral("Addr.:"));
    QCOMPARE(rig.get<QPushButton>(QStringLiteral("Button12"))->text(), QStringLiteral("Change"));
    QCOMPARE(rig.get<QComboBox>(QStringLiteral("ComboTryb"))->itemText(1),
             QStringLiteral("Vacuum"));
    QCOMPARE(rig.get<QLineEdit>(QStringLiteral("Edit_logon"))->text(), QStringLiteral("OFFLINE"));
    // No control keeps a Polish text that has an English one.
    QStringList polish;
    // Only sources whose translation differs are collected: texts that are the same in both
    // languages may still be shown.
    for (const TsMessage &m : readTs(QStringLiteral(QVD_TS_PATH)))
        if (m.translation != m.source)
            polish.append(m.source);
    for (const QString &text : shownTexts(*rig.window)) {
        QVERIFY2(!polish.contains(text), qPrintable(text));
        QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("[ąćęłńóśźżĄĆĘŁŃÓŚŹŻ]"))),
                 qPrintable(text));
    }
    // Qt's own words, where the system has its translations.
    if (m_translations.qtTranslationLoaded())
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
}

void TestLanguage::polishWindowByDefault() {
    QVERIFY(m_translations.use(Language::Polish));
    WindowOnFakes rig;
    QCOMPARE(rig.window->windowTitle(), QStringLiteral("Klarvo Wyswietlacz v 0.4beta"));
    QCOMPARE(rig.get<QGroupBox>(QStringLiteral("GroupSerwis"))->title(), QStringLiteral("Opcje"));
    QCOMPARE(rig.get<QLineEdit>(QStringLiteral("Edit_logon"))->text(),
             QStringLiteral("ROZŁĄCZONY"));
    // Qt's own buttons in Polish, where the system has its translations.
    if (m_translations.qtTranslationLoaded())
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Anuluj"));
}

void TestLanguage::firmwareMessagesFollowTheLanguage() {
    // Both messages are built before any language is installed: the text is produced by
    // firmwareMessageText, so the same objects give English here and Polish after the switch.
    const FirmwareMessage done(FirmwareMessage::Code::UploadDone);
    // A three-byte file, below the five-byte minimum named in the message.
    const FirmwareMessage size(FirmwareMessage::Code::WrongSize, QStringLiteral("a.qvx"), {},
                               FirmwareMessage::FileType::Other, 3);
    QVERIFY(m_translations.use(Language::English));
    QCOMPARE(firmwareMessageText(done), QStringLiteral("Update finished"));
    QCOMPARE(firmwareMessageText(size),
             QStringLiteral("a.qvx is not a firmware file: it has 3 bytes, a firmware file has 5 "
                            "to 65535 bytes"));
    FirmwareMessage lost(FirmwareMessage::Code::PortLost);
    lost.port = QStringLiteral("/dev/ttyUSB0");
    lost.percent = 31;
    QCOMPARE(firmwareMessageText(lost),
             QStringLiteral("Port /dev/ttyUSB0 went away during the update, at 31 %: the update "
                            "failed. The QVD display may be waiting in its bootloader: once the "
                            "port is back, run the update again."));
    QVERIFY(m_translations.use(Language::Polish));
    QCOMPARE(firmwareMessageText(done), QStringLiteral("Aktualizacja zakonczona"));
}

QVD_GUI_TEST_MAIN(TestLanguage)
#include "tst_language.moc"
