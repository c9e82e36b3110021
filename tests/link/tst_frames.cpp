/*
 * Checks the frame builders byte for byte. It covers Modbus requests built from address, function,
 * register and payload, bootloader frames with their length byte and one-byte sum, and trace lines
 * that show bytes as hex. Where a golden frame exists it is the expected output, so these tests
 * and the link tests agree on the same bytes.
 */
#include "goldenframes.h"
#include "hexbytes.h"
#include "protocol/crc16.h"
#include "protocol/frames.h"
#include "protocol/traceline.h"

#include <QtTest>

using namespace qvd;

class TestFrames : public QObject {
    Q_OBJECT
private slots:
    void requests_data();
    void requests();
    void bootFrames_data();
    void bootFrames();
    void bootPayloadTooLongIsRefused();
    void workedExampleBlock();
    void traceLines_data();
    void traceLines();
};

void TestFrames::requests_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("reg");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("start read of register 100")
        << 1 << 3 << 100 << readPayload(1) << golden::kReadVersion;
    QTest::newRow("status block read") << 1 << 3 << 1 << readPayload(7) << golden::kReadStatus;
    QTest::newRow("reset") << 1 << 16 << 100 << writePayload(1) << golden::kRestart;
    QTest::newRow("input read") << 1 << 3 << 4 << readPayload(1) << golden::kReadInputs;
    QTest::newRow("outputs both on") << 1 << 16 << 3 << writePayload(3) << golden::kWriteOutputs;
    QTest::newRow("display 123") << 1 << 16 << 1 << writePayload(0x007B)
                                 << hex("01 10 00 01 00 01 02 00 7B E7 A2");
    // No Modbus address rules: 0 and addresses above 247 go out like any other.
    QTest::newRow("address 0") << 0 << 3 << 100 << readPayload(1)
                               << (hex("00 03 00 64 00 01") + QByteArray(2, 0));
    QTest::newRow("address 255") << 255 << 3 << 100 << readPayload(1)
                                 << (hex("FF 03 00 64 00 01") + QByteArray(2, 0));
}

void TestFrames::requests() {
    QFETCH(int, address);
    QFETCH(int, function);
    QFETCH(int, reg);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);
    const QByteArray built =
        buildRequest(static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(function),
                     static_cast<std::uint16_t>(reg), payload);
    // Any row whose expected frame ends in two zero bytes takes this branch. It checks the 6 body
    // bytes, the length of 8 (body plus 2 CRC bytes) and the CRC check of zero, not every byte.
    if (frame.endsWith(QByteArray(2, 0))) {
        // CRC not given by hand: the body must match and the whole frame check to zero.
        QCOMPARE(spacedHex(built.first(6)), spacedHex(frame.first(6)));
        QCOMPARE(built.size(), 8);
        QCOMPARE(Crc16(built), 0);
        return;
    }
    QCOMPARE(spacedHex(built), spacedHex(frame));
}

void TestFrames::bootFrames_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("finish") << 102 << QByteArray("K") << golden::kFinishFrame;
    // With no payload the frame is the two fixed bytes, a length byte of 00 and the sum 0x4D +
    // 0x65 = 0xB2.
    QTest::newRow("empty payload") << 101 << QByteArray() << hex("4D 65 00 B2");
    // 0x4D + 0x65 + 0x02 + 0xFF + 0xFF = 0x2B2: only the low byte goes out.
    QTest::newRow("sum wraps") << 101 << hex("FF FF") << hex("4D 65 02 FF FF B2");
}

void TestFrames::bootFrames() {
    QFETCH(int, command);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);
    QCOMPARE(spacedHex(buildBootFrame(static_cast<std::uint8_t>(command), payload).value()),
             spacedHex(frame));
}

void TestFrames::bootPayloadTooLongIsRefused() {
    // A frame is the payload plus four bytes, so 252 payload bytes give 256, the largest accepted.
    // 253 and 255 must fail, and the error text must name the length.
    QCOMPARE(buildBootFrame(101, QByteArray(252, '\x01')).value().size(), 256);
    for (const int length : {253, 255}) {
        const Result<QByteArray> frame = buildBootFrame(101, QByteArray(length, '\x01'));
        QVERIFY(!frame.ok());
        QCOMPARE(frame.error().kind, Error::Kind::BootFrame);
        QVERIFY2(frame.error().text.contains(QString::number(length)),
                 qPrintable(frame.error().text));
    }
}

void TestFrames::workedExampleBlock() {
    QByteArray payload = hex("00 01 02 03 04");
    payload.append(QByteArray(124, '\xFF'));
    const QByteArray frame = buildBootFrame(BootCommand::DataBlock, payload).value();
    // 5 + 124 = 129 payload bytes. That shows as 0x81 in the third byte and gives 129 + 4 = 133
    // bytes in all.
    QCOMPARE(frame.size(), 133);
    QCOMPARE(spacedHex(frame.first(8)), QStringLiteral("4D 65 81 00 01 02 03 04"));
    QCOMPARE(static_cast<std::uint8_t>(frame.back()), 0xC1);
    // bootFinishFrame() must give the same bytes that building command 102 with payload "K" gives
    // in bootFrames.
    QCOMPARE(bootFinishFrame(), golden::kFinishFrame);
}

void TestFrames::traceLines_data() {
    QTest::addColumn<bool>("transmit");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("line");
    QTest::newRow("start request")
        << true << golden::kReadVersion << "TX: 01,03,00,64,00,01,C5,D5,";
    QTest::newRow("acknowledgement") << false << QByteArray("!") << "RX: 21,";
    // hex() accepts lower-case digits. The line shows each byte as two upper-case digits followed
    // by a comma.
    QTest::newRow("upper-case digits") << false << hex("0A FF ab") << "RX: 0A,FF,AB,";
    // With no bytes only the prefix is left, trailing space included.
    QTest::newRow("nothing") << false << QByteArray() << "RX: ";
}

void TestFrames::traceLines() {
    QFETCH(bool, transmit);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, line);
    QCOMPARE(traceLineText(transmit ? kTracePrefixTx : kTracePrefixRx, bytes), line);
}

QTEST_APPLESS_MAIN(TestFrames)
#include "tst_frames.moc"
