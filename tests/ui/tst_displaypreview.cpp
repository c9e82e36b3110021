// The drawn digits of the display group follow the board's model: what a
// status read brought, what an acknowledged display write set, the board's
// value again after a refused write, grey while nothing is known (before the
// first read, after the port closed), and grey with the last value while the
// board does not answer (an unanswered status read or write), until it answers.
#include "guitestmain.h"
#include "hexbytes.h"
#include "segmentletters.h"
#include "windowonfakes.h"

#include "protocol/crc16.h"
#include "windows/devicegroups.h"
#include "windows/displaypreview.h"
#include "windows/language.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTimer>

using namespace qvd;

namespace {

// An answer frame from the board: the bytes given, then their CRC.
QByteArray answer(const QString &spaced) {
    QByteArray frame = hex(qPrintable(spaced));
    const std::uint16_t crc = Crc16(frame);
    frame.append(static_cast<char>(crc & 0xFF));
    frame.append(static_cast<char>(crc >> 8));
    return frame;
}

const char *const kOne = "bc";
const char *const kTwo = "abdeg";
const char *const kThree = "abcdg";
const char *const kFive = "acdfg";
const char *const kSix = "acdefg";
const char *const kZero = "abcdef";

struct Rig : WindowOnFakes {
    Rig() {
        click(QStringLiteral("Button_polacz"));
        port.inject(answer(QStringLiteral("01 03 02 7B 01"))); // version 1.23
        get<QTimer>(QStringLiteral("Timer"))->stop();          // ticks come from the test only
    }
    DisplayPreview *preview() const {
        return get<DisplayPreview>(QStringLiteral("DisplayPreview"));
    }
    // A status read, as the automatic reading sends it, answered with
    // register 1 = `register1` (four hex digits, spaced as "HH LL").
    void statusRead(const QString &register1) {
        if (!get<QAbstractButton>(QStringLiteral("AutoBox"))->isChecked())
            click(QStringLiteral("AutoBox"));
        window->tick();
        window->tick();
        port.inject(answer(
            QStringLiteral("01 03 0E %1 00 00 00 00 00 00 00 00 00 00 00 00").arg(register1)));
    }
    // A status read of the automatic reading that the board leaves unanswered,
    // up to its time-out.
    void unansweredStatusRead() {
        if (!get<QAbstractButton>(QStringLiteral("AutoBox"))->isChecked())
            click(QStringLiteral("AutoBox"));
        const qsizetype before = port.written.size();
        window->tick();
        window->tick();
        QCOMPARE_GT(port.written.size(), before);
        clock.advance(window->session().responseTimeout().count());
        window->session().poll();
    }
    // The late window after a time-out, until the line is free again.
    void lineFreeAgain() {
        for (int i = 0; i < 100 && !window->session().isIdle(); ++i) {
            clock.advance(window->session().responseTimeout().count());
            window->session().poll();
        }
        QVERIFY(window->session().isIdle());
    }
    // "Zapis" of the display group with `number` and the modes' items.
    void writeDisplay(const QString &number, int hundreds, int tens, int units) {
        get<QLineEdit>(QStringLiteral("EditCyfra"))->setText(number);
        get<QComboBox>(QStringLiteral("Combo1cyfra"))->setCurrentIndex(hundreds);
        get<QComboBox>(QStringLiteral("Combo2cyfra"))->setCurrentIndex(tens);
        get<QComboBox>(QStringLiteral("Combo3cyfra"))->setCurrentIndex(units);
        click(QStringLiteral("ButtonUstawCyfra"));
    }
};

} // namespace

Q_DECLARE_METATYPE(Masks)

class TestDisplayPreview : public QObject {
    Q_OBJECT
private slots:
    void namedForAssistiveTools_data();
    void namedForAssistiveTools();
    void greyUntilTheDisplayIsKnown();
    void statusRead_data();
    void statusRead();
    void singleRead();
    void displayWrite_data();
    void displayWrite();
    void greyOnceThePortCloses();
    void greyWhenTheAddressChanges();
    void greyWhileTheBoardIsSilent_data();
    void greyWhileTheBoardIsSilent();
};

void TestDisplayPreview::namedForAssistiveTools_data() {
    QTest::addColumn<Language>("language");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tip");
    QTest::newRow("pl") << Language::Polish << "Podgląd wyświetlacza"
                        << "Co pokazują trzy cyfry tablicy według ostatniego odczytu lub "
                           "potwierdzonego zapisu; szare, dopóki wartość nie jest znana, i gdy "
                           "płytka przestała odpowiadać (wtedy ostatnia znana wartość)";
    QTest::newRow("en") << Language::English << "Display preview"
                        << "What the board's three digits show according to the last read or "
                           "acknowledged write; grey while the value is not known, and when the "
                           "board has stopped answering (then its last known value)";
}

void TestDisplayPreview::namedForAssistiveTools() {
    QFETCH(Language, language);
    QFETCH(QString, name);
    QFETCH(QString, tip);
    WindowTranslations translations;
    QVERIFY(translations.use(language));
    Rig rig;
    DisplayPreview *preview = rig.preview();
    QCOMPARE(preview->accessibleName(), name);
    QCOMPARE(preview->toolTip(), tip);
    QCOMPARE(preview->parentWidget()->objectName(), QStringLiteral("GroupCyfry"));
    QVERIFY(preview->isVisible());
}

void TestDisplayPreview::greyUntilTheDisplayIsKnown() {
    Rig rig;
    // Connected and the version read, but register 1 not yet.
    QVERIFY(rig.preview()->isGrey());
    QCOMPARE(rig.preview()->segments().digits, Masks{});
    rig.statusRead(QStringLiteral("00 7B"));
    QVERIFY(!rig.preview()->isGrey());
}

void TestDisplayPreview::statusRead_data() {
    QTest::addColumn<QString>("register1");
    QTest::addColumn<Masks>("digits");
    QTest::addColumn<bool>("leadingOne");
    QTest::newRow("123") << "00 7B" << masks(kOne, kTwo, kThree) << false;
    QTest::newRow("5") << "00 05" << masks(kZero, kZero, kFive) << false;
    QTest::newRow("123 dash, figure, blank") << "84 7B" << masks("g", kTwo, "") << false;
    QTest::newRow("456 blank, blank, figure") << "29 C8" << masks("", "", kSix) << false;
    QTest::newRow("123 raw everywhere") << "FC 7B" << masks(kOne, kTwo, kThree) << false;
    QTest::newRow("1023") << "03 FF" << masks(kZero, kTwo, kThree) << true;
    QTest::newRow("1023 hundreds dash") << "07 FF" << masks("g", kTwo, kThree) << false;
}

void TestDisplayPreview::statusRead() {
    QFETCH(QString, register1);
    QFETCH(Masks, digits);
    QFETCH(bool, leadingOne);
    Rig rig;
    rig.statusRead(register1);
    QVERIFY(!rig.preview()->isGrey());
    QCOMPARE(rig.preview()->segments().digits, digits);
    QCOMPARE(rig.preview()->segments().leadingOne, leadingOne);

    // The next read brings another value: the preview follows it.
    rig.statusRead(QStringLiteral("00 05"));
    QCOMPARE(rig.preview()->segments().digits, masks(kZero, kZero, kFive));
    QVERIFY(!rig.preview()->segments().leadingOne);
}

void TestDisplayPreview::singleRead() {
    // "Odczyt" reads register 1 alone: the modes apply as after a status read.
    Rig rig;
    rig.click(QStringLiteral("ButtonCoLed"));
    rig.port.inject(answer(QStringLiteral("01 03 02 84 7B")));
    QVERIFY(!rig.preview()->isGrey());
    QCOMPARE(rig.preview()->segments().digits, masks("g", kTwo, ""));
}

void TestDisplayPreview::displayWrite_data() {
    // "Zapis" of 456 with modes blank, figure, dash, after a read of 123;
    // then the board's answer.
    QTest::addColumn<QString>("outcome"); // acknowledged, refused, unanswered
    QTest::addColumn<Masks>("digits");
    QTest::newRow("acknowledged") << "acknowledged" << masks("", kFive, "g");
    QTest::newRow("refused by an exception") << "refused" << masks(kOne, kTwo, kThree);
    QTest::newRow("not answered") << "unanswered" << masks(kOne, kTwo, kThree);
}

void TestDisplayPreview::displayWrite() {
    QFETCH(QString, outcome);
    QFETCH(Masks, digits);
    Rig rig;
    rig.statusRead(QStringLiteral("00 7B"));
    QCOMPARE(rig.preview()->segments().digits, masks(kOne, kTwo, kThree));

    rig.writeDisplay(QStringLiteral("456"), 2, 0, 1);
    QCOMPARE(rig.port.written.last(), answer(QStringLiteral("01 10 00 01 00 01 02 49 C8")));
    // Sent, not yet taken: the preview still shows the board's value.
    QCOMPARE(rig.preview()->segments().digits, masks(kOne, kTwo, kThree));

    if (outcome == QLatin1String("acknowledged")) {
        rig.port.inject(answer(QStringLiteral("01 10 00 01 00 01")));
    } else if (outcome == QLatin1String("refused")) {
        rig.port.inject(answer(QStringLiteral("01 90 02")));
    } else {
        rig.clock.advance(rig.window->session().responseTimeout().count() * 10);
        rig.window->session().poll();
    }
    // The value is the board's last word either way; unanswered, the board
    // may have taken the write or not: the last value shows grey.
    QCOMPARE(rig.preview()->isGrey(), outcome == QLatin1String("unanswered"));
    QCOMPARE(rig.preview()->isStale(), outcome == QLatin1String("unanswered"));
    QCOMPARE(rig.preview()->segments().digits, digits);
    QVERIFY(!rig.preview()->segments().leadingOne);
}

void TestDisplayPreview::greyOnceThePortCloses() {
    Rig rig;
    rig.statusRead(QStringLiteral("00 7B"));
    QVERIFY(!rig.preview()->isGrey());
    rig.click(QStringLiteral("Button_rozlacz"));
    rig.clock.advance(1000);
    rig.window->session().poll();
    QVERIFY(!rig.port.isOpen());
    QVERIFY(rig.preview()->isGrey());
    QCOMPARE(rig.preview()->segments().digits, Masks{});

    // Connected again, the preview stays grey until register 1 is read anew.
    rig.click(QStringLiteral("Button_polacz"));
    rig.port.inject(answer(QStringLiteral("01 03 02 7B 01")));
    QVERIFY(rig.preview()->isGrey());
    rig.statusRead(QStringLiteral("00 05"));
    QCOMPARE(rig.preview()->segments().digits, masks(kZero, kZero, kFive));
}

void TestDisplayPreview::greyWhenTheAddressChanges() {
    // Another address may be another board: nothing of it is known yet.
    Rig rig;
    rig.statusRead(QStringLiteral("00 7B"));
    QVERIFY(!rig.preview()->isGrey());
    rig.get<QLineEdit>(QStringLiteral("EditAdr"))->setText(QStringLiteral("2"));
    rig.window->devices().useTypedAddress();
    QVERIFY(rig.preview()->isGrey());
    QCOMPARE(rig.preview()->segments().digits, Masks{});
}

void TestDisplayPreview::greyWhileTheBoardIsSilent_data() {
    // A value read, then the board silent, then its next answer.
    QTest::addColumn<QString>("register1");
    QTest::addColumn<Masks>("digits");
    QTest::addColumn<bool>("leadingOne");
    QTest::addColumn<QString>("answersAgain"); // status read, single read, refusal
    QTest::addColumn<Masks>("digitsAgain");

    const Masks five = masks(kZero, kZero, kFive);
    QTest::newRow("123, then a status read")
        << "00 7B" << masks(kOne, kTwo, kThree) << false << "status read" << five;
    QTest::newRow("dash, figure, blank, then a single read")
        << "84 7B" << masks("g", kTwo, "") << false << "single read" << five;
    QTest::newRow("1023, then a status read")
        << "03 FF" << masks(kZero, kTwo, kThree) << true << "status read" << five;
    // A refusal is an answer: the board is there again, its value as last told.
    QTest::newRow("123, then a refusal")
        << "00 7B" << masks(kOne, kTwo, kThree) << false << "refusal" << masks(kOne, kTwo, kThree);
}

void TestDisplayPreview::greyWhileTheBoardIsSilent() {
    QFETCH(QString, register1);
    QFETCH(Masks, digits);
    QFETCH(bool, leadingOne);
    QFETCH(QString, answersAgain);
    QFETCH(Masks, digitsAgain);
    Rig rig;
    rig.statusRead(register1);
    QVERIFY(!rig.preview()->isGrey());
    QVERIFY(!rig.preview()->isStale());
    QCOMPARE(rig.preview()->segments().digits, digits);

    // The first status read left unanswered: grey at its time-out, the last
    // value still drawn.
    rig.unansweredStatusRead();
    QVERIFY(rig.preview()->isGrey());
    QVERIFY(rig.preview()->isStale());
    QCOMPARE(rig.preview()->segments().digits, digits);
    QCOMPARE(rig.preview()->segments().leadingOne, leadingOne);
    // And so it stays while the board is silent.
    rig.lineFreeAgain();
    rig.unansweredStatusRead();
    rig.lineFreeAgain();
    QVERIFY(rig.preview()->isStale());
    QCOMPARE(rig.preview()->segments().digits, digits);

    // It answers again.
    if (answersAgain == QLatin1String("status read")) {
        rig.statusRead(QStringLiteral("00 05"));
    } else if (answersAgain == QLatin1String("single read")) {
        rig.click(QStringLiteral("ButtonCoLed"));
        rig.port.inject(answer(QStringLiteral("01 03 02 00 05")));
    } else {
        rig.click(QStringLiteral("ButtonCoLed"));
        rig.port.inject(answer(QStringLiteral("01 83 04")));
    }
    QVERIFY(!rig.preview()->isGrey());
    QVERIFY(!rig.preview()->isStale());
    QCOMPARE(rig.preview()->segments().digits, digitsAgain);
}

QVD_GUI_TEST_MAIN(TestDisplayPreview)
#include "tst_displaypreview.moc"
