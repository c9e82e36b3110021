/*
 * Checks the CRC-16 used on Modbus frames in three ways: against fixed values, by the zero that a
 * frame gives when its own CRC is appended, and by rebuilding each golden frame's CRC with
 * withCrc. The golden frames that the other link tests share are checked here, so a wrong frame in
 * that table fails this test first.
 */
#include "goldenframes.h"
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
    void goldenFramesCarryTheirCrc_data();
    void goldenFramesCarryTheirCrc();
};

void TestCrc16::knownValues_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");
    // Check value of the published CRC catalogue for CRC-16/MODBUS.
    QTest::newRow("catalogue check") << QByteArray("123456789") << 0x4B37;
    // With no bytes the register keeps its start value, 0xFFFF.
    QTest::newRow("empty") << QByteArray() << 0xFFFF;
    // This CRC, 0xD5C5, goes out low byte first, as C5 D5 at the end of the golden start read.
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
    QTest::newRow("start read") << golden::kReadVersion;
    QTest::newRow("status block read") << golden::kReadStatus;
    QTest::newRow("reset write") << golden::kRestart;
    QTest::newRow("register 1 answer") << golden::kHolds5;
    QTest::newRow("display write") << golden::kWriteDisplay;
    QTest::newRow("led write") << golden::kWriteLeds;
    QTest::newRow("exception answer") << golden::kIllegalAddress;
    QTest::newRow("write answer") << golden::kWrote100;
    QTest::newRow("inputs answer") << golden::kInputs0181;
}

void TestCrc16::wholeFrameGivesZero() {
    QFETCH(QByteArray, frame);
    QCOMPARE(Crc16(frame), 0);
}

void TestCrc16::goldenFramesCarryTheirCrc_data() {
    // The frames every test compares against: each ends in the CRC of what
    // comes before it, low byte first.
    QTest::addColumn<QByteArray>("frame");
    for (const auto &[name, frame] : golden::kModbusFrames)
        QTest::newRow(name) << frame;
}

void TestCrc16::goldenFramesCarryTheirCrc() {
    QFETCH(QByteArray, frame);
    QCOMPARE(Crc16(frame), 0);
    // chopped(2) drops the last two bytes and withCrc adds them back. Comparing spaced hex makes a
    // failure print both frames in readable form.
    QCOMPARE(spacedHex(withCrc(frame.chopped(2))), spacedHex(frame));
}

QTEST_APPLESS_MAIN(TestCrc16)
#include "tst_crc16.moc"
