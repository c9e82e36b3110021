// The number box rule: typed keys, leaving a box, and the text-to-number conversion.
#include "windows/numericfield.h"

#include <QTest>

using namespace qvd;

// Checks the number-box rules on their own, without an application object. toInt32 accepts leading
// spaces, one sign and ASCII digits across the full 32-bit range. It rejects trailing blanks,
// tabs, hex, non-ASCII digits and out-of-range values with a Conversion error that quotes the
// text. The key filter passes digits, carriage return and backspace, and refuses letters, signs,
// space and superscript two. numericFieldExit fills an empty box with its default and caps a
// bounded box at 255, keeping "000" as typed. An unbounded box keeps any text, while a bounded box
// and boxNumber reject signs and letters.
class TestNumericField : public QObject {
    Q_OBJECT
private slots:
    void toInt32_data();
    void toInt32();
    void keys_data();
    void keys();
    void exitRule_data();
    void exitRule();
    void exitRuleNotANumber_data();
    void exitRuleNotANumber();
};

void TestNumericField::toInt32_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");

    QTest::newRow("digits") << "123" << true << 123;
    QTest::newRow("leading zeros") << "007" << true << 7;
    QTest::newRow("leading blanks") << "  5" << true << 5;
    QTest::newRow("minus") << "-12" << true << -12;
    QTest::newRow("plus") << "+8" << true << 8;
    QTest::newRow("blanks then sign") << " -2" << true << -2;
    QTest::newRow("largest") << "2147483647" << true << 2147483647;
    QTest::newRow("smallest") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("too large") << "2147483648" << false << 0;
    QTest::newRow("too small") << "-2147483649" << false << 0;
    QTest::newRow("very long") << "99999999999999999999999" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blanks only") << "   " << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
    QTest::newRow("trailing blank") << "-2 " << false << 0;
    QTest::newRow("blank between figures") << "1 3" << false << 0;
    QTest::newRow("sign after blank after sign") << "- 2" << false << 0;
    QTest::newRow("letters") << "abc" << false << 0;
    QTest::newRow("hexadecimal") << "0x1F" << false << 0;
    QTest::newRow("tab before") << "\t5" << false << 0;
    QTest::newRow("arabic-indic digit") << QString(QChar(0x0661)) << false << 0;
}

void TestNumericField::toInt32() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    const Result<int> converted = qvd::toInt32(text);
    QCOMPARE(converted.ok(), valid);
    if (valid) {
        QCOMPARE(converted.value(), value);
        return;
    }
    QCOMPARE(converted.error().kind, Error::Kind::Conversion);
    QCOMPARE(converted.error().text, QStringLiteral("'%1' is not a valid integer value").arg(text));
}

void TestNumericField::keys_data() {
    QTest::addColumn<QChar>("key");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("0") << QChar(u'0') << true;
    QTest::newRow("9") << QChar(u'9') << true;
    QTest::newRow("carriage return") << QChar(13) << true;
    QTest::newRow("backspace") << QChar(8) << true;
    QTest::newRow("letter") << QChar(u'a') << false;
    QTest::newRow("minus") << QChar(u'-') << false;
    QTest::newRow("space") << QChar(u' ') << false;
    QTest::newRow("plus") << QChar(u'+') << false;
    QTest::newRow("superscript two") << QChar(0x00B2) << false;
}

void TestNumericField::keys() {
    QFETCH(QChar, key);
    QFETCH(bool, allowed);
    QCOMPARE(numericKeyAllowed(key), allowed);
}

void TestNumericField::exitRule_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("emptyDefault");
    QTest::addColumn<bool>("bounded");
    QTest::addColumn<QString>("result");

    QTest::newRow("empty -> 1") << "" << kFieldDefault << true << "1";
    QTest::newRow("empty new address -> 2") << "" << kNewAddressDefault << true << "2";
    QTest::newRow("empty unbounded -> 1") << "" << kFieldDefault << false << "1";
    QTest::newRow("300 -> 255") << "300" << kFieldDefault << true << "255";
    QTest::newRow("255 kept") << "255" << kFieldDefault << true << "255";
    QTest::newRow("256 -> 255") << "256" << kFieldDefault << true << "255";
    QTest::newRow("0 kept") << "0" << kFieldDefault << true << "0";
    QTest::newRow("000 kept") << "000" << kFieldDefault << true << "000";
    QTest::newRow("999 unbounded kept") << "999" << kFieldDefault << false << "999";
    QTest::newRow("unbounded keeps a non-number") << "-2 " << kFieldDefault << false << "-2 ";
}

void TestNumericField::exitRule() {
    QFETCH(QString, text);
    QFETCH(QString, emptyDefault);
    QFETCH(bool, bounded);
    QFETCH(QString, result);
    const Result<QString> exited = numericFieldExit(text, emptyDefault, bounded);
    QVERIFY(exited.ok());
    QCOMPARE(exited.value(), result);
}

void TestNumericField::exitRuleNotANumber_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("letter") << "1x";
    // No box takes a sign; a pasted negative number is no number there.
    QTest::newRow("negative") << "-5";
    QTest::newRow("minus one") << "-1";
}

void TestNumericField::exitRuleNotANumber() {
    QFETCH(QString, text);
    const Result<QString> exited = numericFieldExit(text, kFieldDefault, true);
    QVERIFY(!exited.ok());
    QCOMPARE(exited.error().kind, Error::Kind::Conversion);
    QCOMPARE(exited.error().text, QStringLiteral("'%1' is not a valid integer value").arg(text));
    const Result<int> number = boxNumber(text);
    QVERIFY(!number.ok());
    QCOMPARE(number.error().kind, Error::Kind::Conversion);
    // An unbounded box keeps any text: its number is checked where it is used.
    QCOMPARE(numericFieldExit(QStringLiteral("1x"), kFieldDefault, false).value(),
             QStringLiteral("1x"));
}

QTEST_APPLESS_MAIN(TestNumericField)
#include "tst_numericfield.moc"
