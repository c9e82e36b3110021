// The segments of the board's three digits for values of register 1: the
// figures of hundreds, tens and units, each digit's mode applied, and the
// "1" of a number above 999.
#include "windows/sevensegment.h"

#include "segmentletters.h"

#include "board/decoding.h"

#include <QTest>

using namespace qvd;

Q_DECLARE_METATYPE(qvd::DisplaySegments)

namespace {

DisplaySegments segments(const char *hundreds, const char *tens, const char *units,
                         bool leadingOne = false) {
    return {{lit(hundreds), lit(tens), lit(units)}, leadingOne};
}

} // namespace

class TestSevenSegment : public QObject {
    Q_OBJECT
private slots:
    void figures_data();
    void figures();
    void registerValues_data();
    void registerValues();
};

void TestSevenSegment::figures_data() {
    QTest::addColumn<int>("figure");
    QTest::addColumn<QString>("letters");
    QTest::newRow("0") << 0 << "abcdef";
    QTest::newRow("1") << 1 << "bc";
    QTest::newRow("2") << 2 << "abdeg";
    QTest::newRow("3") << 3 << "abcdg";
    QTest::newRow("4") << 4 << "bcfg";
    QTest::newRow("5") << 5 << "acdfg";
    QTest::newRow("6") << 6 << "acdefg";
    QTest::newRow("7") << 7 << "abc";
    QTest::newRow("8") << 8 << "abcdefg";
    QTest::newRow("9") << 9 << "abcdfg";
    QTest::newRow("10: no figure") << 10 << "";
    QTest::newRow("-1: no figure") << -1 << "";
}

void TestSevenSegment::figures() {
    QFETCH(int, figure);
    QFETCH(QString, letters);
    QCOMPARE(figureSegments(figure), lit(qPrintable(letters)));
}

void TestSevenSegment::registerValues_data() {
    // Register 1 as the board holds it: number in bits 0-9, the modes of
    // hundreds, tens and units in bits 10-11, 12-13, 14-15 (0 figure, 1 dash,
    // 2 blank, 3 raw).
    QTest::addColumn<int>("register1");
    QTest::addColumn<DisplaySegments>("expected");

    const char *zero = "abcdef";
    const char *one = "bc";
    const char *two = "abdeg";
    const char *three = "abcdg";
    const char *five = "acdfg";
    const char *six = "acdefg";
    const char *nine = "abcdfg";

    QTest::newRow("5: leading zeros are drawn") << 0x0005 << segments(zero, zero, five);
    QTest::newRow("123, figures") << 0x007B << segments(one, two, three);
    QTest::newRow("999") << 0x03E7 << segments(nine, nine, nine);
    QTest::newRow("0") << 0x0000 << segments(zero, zero, zero);
    // 456 with modes blank, figure, dash: H = 0x01 | 2 << 2 | 0 << 4 | 1 << 6.
    QTest::newRow("456 blank, figure, dash") << 0x49C8 << segments("", five, "g");
    QTest::newRow("456 blank, blank, figure") << 0x29C8 << segments("", "", six);
    QTest::newRow("123 dash, figure, blank") << 0x847B << segments("g", two, "");
    QTest::newRow("all dashes") << 0x547B << segments("g", "g", "g");
    QTest::newRow("all blank") << 0xA87B << segments("", "", "");
    // Raw passes the register to the board as it is: the figure is drawn.
    QTest::newRow("123 all raw") << 0xFC7B << segments(one, two, three);
    QTest::newRow("123 raw, figure, dash") << 0x4C7B << segments(one, two, "g");
    // Above 999 the hundreds part is 10: a 1 before a 0.
    QTest::newRow("1000") << 0x03E8 << segments(zero, zero, zero, true);
    QTest::newRow("1023") << 0x03FF << segments(zero, two, three, true);
    QTest::newRow("1023 hundreds raw") << 0x0FFF << segments(zero, two, three, true);
    QTest::newRow("1023 hundreds dash") << 0x07FF << segments("g", two, three);
    QTest::newRow("1023 hundreds blank") << 0x0BFF << segments("", two, three);
    QTest::newRow("1004 units dash, tens blank") << 0x63EC << segments(zero, "", "g", true);
    QTest::newRow("1015 tens raw") << 0x33F7 << segments(zero, one, five, true);
}

void TestSevenSegment::registerValues() {
    QFETCH(int, register1);
    QFETCH(DisplaySegments, expected);
    const DisplaySegments got =
        displaySegments(displayOfRegister(static_cast<std::uint16_t>(register1)));
    QCOMPARE(got.leadingOne, expected.leadingOne);
    QCOMPARE(got.digits[0], expected.digits[0]);
    QCOMPARE(got.digits[1], expected.digits[1]);
    QCOMPARE(got.digits[2], expected.digits[2]);
}

QTEST_APPLESS_MAIN(TestSevenSegment)
#include "tst_sevensegment.moc"
