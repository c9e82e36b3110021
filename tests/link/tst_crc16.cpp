#include "hexbytes.h"
#include "protocol/crc16.h"

#include <QtTest>

using qvd::Crc16;

class TestCrc16 : public QObject {
    Q_OBJECT
private slots:
    void knownValues_data();
    void knownValues();
    void wholeFrameGivesZero_data();
    void wholeFrameGivesZero();
};

void TestCrc16::knownValues_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");
    // Check value of the published CRC catalogue for CRC-16/MODBUS.
    QTest::newRow("catalogue check") << QByteArray("123456789") << 0x4B37;
    QTest::newRow("empty") << QByteArray() << 0xFFFF;
    QTest::newRow("start read") << hex("01 03 00 64 00 01") << 0xD5C5;
    QTest::newRow("one byte zero") << hex("00") << 0x40BF;
}

void TestCrc16::knownValues() {
    QFETCH(QByteArray, data);
    QFETCH(int, crc);
    QCOMPARE(Crc16(data), crc);
}

void TestCrc16::wholeFrameGivesZero_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("start read") << hex("01 03 00 64 00 01 C5 D5");
    QTest::newRow("status block read") << hex("01 03 00 01 00 07 55 C8");
    QTest::newRow("reset write") << hex("01 10 00 64 00 01 02 00 01 6F B4");
    QTest::newRow("register 1 answer") << hex("01 03 02 00 05 78 47");
    QTest::newRow("display write") << hex("01 10 00 01 00 01 02 49 C8 91 87");
    QTest::newRow("led write") << hex("01 10 00 02 00 01 02 80 09 06 74");
    QTest::newRow("exception answer") << hex("01 83 02 C0 F1");
    QTest::newRow("write answer") << hex("01 10 00 64 00 01 40 16");
    QTest::newRow("inputs answer") << hex("01 03 02 01 81 79 B4");
}

void TestCrc16::wholeFrameGivesZero() {
    QFETCH(QByteArray, frame);
    QCOMPARE(Crc16(frame), 0);
}

QTEST_APPLESS_MAIN(TestCrc16)
#include "tst_crc16.moc"
