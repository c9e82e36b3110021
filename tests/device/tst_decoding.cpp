// Decoding of answers, by the request they answer, into board values.
#include "board/decoding.h"
#include "protocol/frames.h"

#include <QTest>

using namespace qvd;

// Makes the enum and both frame types known to Qt's meta-type system, so they can be table columns
// and be read back with QFETCH.
Q_DECLARE_METATYPE(qvd::OperatingMode)
Q_DECLARE_METATYPE(qvd::Request)
Q_DECLARE_METATYPE(qvd::Answer)

namespace {

// A read of one holding register at unit 1; the final false marks it as a plain read, where
// statusRead sets true.
Request readOne(std::uint16_t reg) {
    return {1, Function::ReadHolding, reg, readPayload(1), false};
}
// The request for the whole status block, starting at the display register; a StatusBlock is
// expected only for this request with a full-length answer.
Request statusRead() {
    return {1, Function::ReadHolding, Register::Display, readPayload(kStatusBlockRegisters), true};
}
// fromHex turns the text into the answer data, whose first byte is the byte count: "020102" is
// count 2, then bytes 01 02.
Answer readAnswer(const char *hexData) {
    return {1, Function::ReadHolding, QByteArray::fromHex(hexData)};
}

// A status block with the given display bytes and everything else zero.
QByteArray statusData(std::uint8_t hi, std::uint8_t lo) {
    // Fifteen bytes: the count 14 in byte 0, then seven 16-bit words. Cutting one byte with
    // left(14), as notDecoded does, makes the block too short to decode.
    QByteArray data(15, '\0');
    data[0] = 14;
    data[1] = static_cast<char>(hi);
    data[2] = static_cast<char>(lo);
    return data;
}

// Converts the three digit modes to ints, so QCOMPARE can print them and compare them with the
// table's QList<int>.
QList<int> modesOf(const DisplayValue &value) {
    QList<int> modes;
    for (const DigitMode mode : value.modes)
        modes << static_cast<int>(mode);
    return modes;
}

} // namespace

class TestDecoding : public QObject {
    Q_OBJECT
private slots:
    void display_data();
    void display();
    void statusBlockPanels();
    void inputs_data();
    void inputs();
    void version_data();
    void version();
    void pulse_data();
    void pulse();
    void notDecoded_data();
    void notDecoded();
    void writeAndException();
};

// The rows show how the two display bytes split. The low two bits of hi are number bits 8-9, and
// lo holds bits 0-7. Bits 2-3, 4-5 and 6-7 of hi give the modes of the first, second and third
// digit. For hi 41 (0x29): 41 & 3 = 1, so the number is 256 + 200 = 456, and the mode fields are
// 2, 2 and 0.
void TestDecoding::display_data() {
    QTest::addColumn<int>("hi");
    QTest::addColumn<int>("lo");
    QTest::addColumn<bool>("statusBlock");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("modes");
    QTest::addColumn<int>("number");

    QTest::newRow("5 single") << 0 << 5 << false << "005" << QList<int>{0, 0, 0} << 5;
    QTest::newRow("999 single") << 3 << 231 << false << "999" << QList<int>{0, 0, 0} << 999;
    QTest::newRow("1023 single") << 3 << 255 << false << "1023" << QList<int>{0, 0, 0} << 1023;
    QTest::newRow("1023 status") << 3 << 255 << true << "1023" << QList<int>{0, 0, 0} << 1023;
    QTest::newRow("456 blank blank single")
        << 41 << 200 << false << "456" << QList<int>{2, 2, 0} << 456;
    // In a status block the modes shape the shown text. Mode 2 blanks a place, mode 1 shows a
    // dash, and modes 0 and 3 keep the figure. So 456 with modes {2, 2, 0} shows two blanks, then
    // 6.
    QTest::newRow("456 blank blank status")
        << 41 << 200 << true << "  6" << QList<int>{2, 2, 0} << 456;
    QTest::newRow("123 dash figure blank single")
        << 132 << 123 << false << "123" << QList<int>{1, 0, 2} << 123;
    // 0x84 = 132 has no number bits in hi, so the number is lo alone, 123; modes {1, 0, 2} give a
    // dash, a 2 and a blank.
    QTest::newRow("123 dash figure blank status")
        << 132 << 123 << true << "-2 " << QList<int>{1, 0, 2} << 123;
    QTest::newRow("mode 0-9 keeps figure in status")
        << 0xFC << 0 << true << "000" << QList<int>{3, 3, 3} << 0;
    // hi 0x07 carries number bits 3, giving 768 + 232 = 1000. Mode 1 in the first place puts a
    // dash where that figure would stand, and the next two places show 0.
    QTest::newRow("1000 with dash hundreds status")
        << 0x07 << 0xE8 << true << "-00" << QList<int>{1, 0, 0} << 1000;
    // Number bits 8-9 alone, and each digit mode in each place.
    QTest::newRow("bit 8: 256") << 0x01 << 0 << false << "256" << QList<int>{0, 0, 0} << 256;
    QTest::newRow("bit 9: 512") << 0x02 << 0 << false << "512" << QList<int>{0, 0, 0} << 512;
    QTest::newRow("modes 3, 2, 1") << 0x6C << 7 << true << "0 -" << QList<int>{3, 2, 1} << 7;
    QTest::newRow("modes 3, 1, 2") << 0x9C << 89 << true << "0- " << QList<int>{3, 1, 2} << 89;
}

// A single display read is checked through digits(), which pads to three figures and ignores the
// modes. A status block is checked through shown(), which applies the modes. Both paths must give
// the same modes and number.
void TestDecoding::display() {
    QFETCH(int, hi);
    QFETCH(int, lo);
    QFETCH(bool, statusBlock);
    QFETCH(QString, text);
    QFETCH(QList<int>, modes);
    QFETCH(int, number);

    DecodedAnswer decoded;
    if (statusBlock) {
        decoded = decodeAnswer(
            statusRead(),
            {1, 3, statusData(static_cast<std::uint8_t>(hi), static_cast<std::uint8_t>(lo))});
        QVERIFY(std::holds_alternative<StatusBlock>(decoded));
        const DisplayValue value = std::get<StatusBlock>(decoded).display;
        QCOMPARE(value.shown(), text);
        QCOMPARE(modesOf(value), modes);
        QCOMPARE(int(value.number), number);
    } else {
        // Byte count 2, then the two display bytes, as a one-register read answer carries them.
        QByteArray data("\x02", 1);
        data.append(static_cast<char>(hi)).append(static_cast<char>(lo));
        decoded = decodeAnswer(readOne(Register::Display), {1, 3, data});
        QVERIFY(std::holds_alternative<DisplayValue>(decoded));
        const DisplayValue value = std::get<DisplayValue>(decoded);
        QCOMPARE(value.digits(), text);
        QCOMPARE(modesOf(value), modes);
        QCOMPARE(int(value.number), number);
    }
}

// The seven words after the byte count are read in order: display, LEDs, outputs, inputs, then the
// acceptor, key payment and bill reader counts. For those three counts only the low byte is kept:
// FF0A gives 10 and 0114 gives 20.
void TestDecoding::statusBlockPanels() {
    // LEDs: P5 lime, P6 red, P7 unchanged (3), P8 grey; P1 red, P2 3, P3 lime, P4 grey.
    // Outputs PK2 only (bits 2-15 ignored); FAB high byte 3 -> bit 0 red; inputs 0x81.
    const QByteArray data = QByteArray::fromHex("0E"
                                                "0005"
                                                "391E"
                                                "FF02"
                                                "0381"
                                                "FF0A"
                                                "0114"
                                                "7F1E");
    const auto decoded = decodeAnswer(statusRead(), {1, 3, data});
    QVERIFY(std::holds_alternative<StatusBlock>(decoded));
    const auto &block = std::get<StatusBlock>(decoded);
    // The array runs P1 to P8. The low byte 0x1E fills P1-P4 and the high byte 0x39 fills P5-P8,
    // two bits per panel from the low end: 1 is Green, 2 Red, 3 Unchanged and 0 Off.
    const std::array<LedLight, kLedCount> leds{
        LedLight::Red,   LedLight::Unchanged, LedLight::Green,     LedLight::Off,
        LedLight::Green, LedLight::Red,       LedLight::Unchanged, LedLight::Off};
    QVERIFY(block.leds == leds);
    QCOMPARE(block.outputs[0], false);
    QCOMPARE(block.outputs[1], true);
    QCOMPARE(block.inputs.fab, true);
    // The inputs low byte 0x81 sets bits 0 and 7, which are IN1 and IN8.
    for (std::size_t k = 0; k < kInputCount; ++k)
        QCOMPARE(block.inputs.inputs[k], k == 0 || k == 7);
    QCOMPARE(block.acceptor, 10);
    QCOMPARE(block.keyPayment, 20);
    QCOMPARE(block.billReader, 30);
    QCOMPARE(block.display.shown(), QStringLiteral("005"));
}

void TestDecoding::inputs_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("fab");
    QTest::addColumn<int>("activeInputs");

    // The third byte is the inputs mask, with bit k for input k+1. The rows fix FAB as true for a
    // second byte of 1 and false for 3 and for 0.
    QTest::newRow("FAB 1, IN1 and IN8") << QByteArray::fromHex("020181") << true << 0x81;
    QTest::newRow("FAB high byte 3 alone is not active")
        << QByteArray::fromHex("020300") << false << 0;
    QTest::newRow("FAB 0, all inputs") << QByteArray::fromHex("0200FF") << false << 0xFF;
}

void TestDecoding::inputs() {
    QFETCH(QByteArray, data);
    QFETCH(bool, fab);
    QFETCH(int, activeInputs);

    const auto decoded = decodeAnswer(readOne(Register::Inputs), {1, 3, data});
    QVERIFY(std::holds_alternative<InputsValue>(decoded));
    const auto &value = std::get<InputsValue>(decoded);
    QCOMPARE(value.fab, fab);
    // Every input is compared with bit k of the expected mask, so a stray bit anywhere fails the
    // row.
    for (std::size_t k = 0; k < kInputCount; ++k)
        QCOMPARE(value.inputs[k], ((activeInputs >> k) & 1) != 0);
}

void TestDecoding::version_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("versionByte");
    QTest::addColumn<int>("modeByte");
    QTest::addColumn<OperatingMode>("mode");

    // The version byte is shown with two decimals: 123 gives "1.23" and 5 gives "0.05". Mode bytes
    // 0, 1 and 2 map to Modbus, Vacuum and Dispenser, and any other value to Unknown, while
    // modeByte keeps the raw value.
    QTest::newRow("1.23 dispenser")
        << QByteArray::fromHex("027B02") << "1.23" << 123 << 2 << OperatingMode::Dispenser;
    QTest::newRow("0.05 modbus") << QByteArray::fromHex("020500") << "0.05" << 5 << 0
                                 << OperatingMode::Modbus;
    QTest::newRow("0.07 vacuum") << QByteArray::fromHex("020701") << "0.07" << 7 << 1
                                 << OperatingMode::Vacuum;
    QTest::newRow("2.55, mode 3 is unknown and kept")
        << QByteArray::fromHex("02FF03") << "2.55" << 255 << 3 << OperatingMode::Unknown;
    QTest::newRow("mode 7 is unknown and kept")
        << QByteArray::fromHex("020507") << "0.05" << 5 << 7 << OperatingMode::Unknown;
    QTest::newRow("mode 255 is unknown and kept")
        << QByteArray::fromHex("0264FF") << "1.00" << 100 << 255 << OperatingMode::Unknown;
}

void TestDecoding::version() {
    QFETCH(QByteArray, data);
    QFETCH(QString, version);
    QFETCH(int, versionByte);
    QFETCH(int, modeByte);
    QFETCH(OperatingMode, mode);

    // Firmware info comes from a one-register read of Register::Command; the two data bytes are
    // the version byte, then the mode byte.
    const auto decoded = decodeAnswer(readOne(Register::Command), {1, 3, data});
    QVERIFY(std::holds_alternative<FirmwareInfo>(decoded));
    const FirmwareInfo &info = std::get<FirmwareInfo>(decoded);
    QCOMPARE(info.version(), version);
    QCOMPARE(int(info.versionByte), versionByte);
    QCOMPARE(int(info.modeByte), modeByte);
    QCOMPARE(info.mode(), mode);
}

void TestDecoding::pulse_data() {
    QTest::addColumn<int>("reg");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("seconds");

    // Registers 8 and 9 are the two pulse registers. The length is the low data byte only, so
    // 0x07FF gives 255.
    QTest::newRow("vacuum 60") << 8 << QByteArray::fromHex("02003C") << 60;
    QTest::newRow("dispenser 255, high byte ignored") << 9 << QByteArray::fromHex("0207FF") << 255;
}

void TestDecoding::pulse() {
    QFETCH(int, reg);
    QFETCH(QByteArray, data);
    QFETCH(int, seconds);

    // The decoded value carries the register it was read from, which is what tells the vacuum
    // length from the dispenser length.
    const auto decoded = decodeAnswer(readOne(static_cast<std::uint16_t>(reg)), {1, 3, data});
    QVERIFY(std::holds_alternative<PulseLength>(decoded));
    QCOMPARE(std::get<PulseLength>(decoded).reg, reg);
    QCOMPARE(std::get<PulseLength>(decoded).seconds, seconds);
}

void TestDecoding::notDecoded_data() {
    QTest::addColumn<Request>("request");
    QTest::addColumn<Answer>("answer");

    // A well-formed one-register answer reused for requests it must not satisfy: a status read,
    // and reads of registers that have no decoder.
    const Answer one = readAnswer("020102");
    QTest::newRow("one register answering the status block") << statusRead() << one;
    QTest::newRow("status block cut short")
        << statusRead() << Answer{1, 3, statusData(0, 5).left(14)};
    QTest::newRow("display cut short") << readOne(1) << readAnswer("0201");
    QTest::newRow("inputs cut short") << readOne(4) << readAnswer("02");
    QTest::newRow("pulse empty") << readOne(8) << readAnswer("");
    QTest::newRow("version cut short") << readOne(100) << readAnswer("0205");
    // Registers 2, 3, 5, 6, 7 and 10 have no read decoding, so even a valid answer yields
    // monostate.
    for (const std::uint16_t reg : {2, 3, 5, 6, 7, 10})
        QTest::addRow("read of register %d", reg) << readOne(reg) << one;
    // Function 4 is not decoded, and neither is an answer whose function differs from the
    // request's, such as a write acknowledgement to a read.
    QTest::newRow("function 4") << Request{1, 4, 1, readPayload(1), false}
                                << Answer{1, 4, one.data};
    QTest::newRow("function differs from request")
        << readOne(1) << Answer{1, 16, QByteArray::fromHex("00010001")};
}

void TestDecoding::notDecoded() {
    QFETCH(Request, request);
    QFETCH(Answer, answer);
    // std::monostate is the variant's result whenever no decoder applies.
    QVERIFY(std::holds_alternative<std::monostate>(decodeAnswer(request, answer)));
}

void TestDecoding::writeAndException() {
    // Any write's answer only refreshes the display group, whatever its register.
    for (const std::uint16_t reg : {1, 2, 3, 8, 9, 100}) {
        // The register varies over several values to show that only the write function decides the
        // result.
        const Request write{1, Function::WriteMultiple, reg, writePayload(1), false};
        // fromHex skips the space, so the data is 00 01 00 01. It is the same for every register,
        // which again shows the register plays no part.
        QVERIFY(std::holds_alternative<WriteAcknowledged>(
            decodeAnswer(write, {1, 16, QByteArray::fromHex("000100 01")})));
    }
    // 131 is 0x83, function 3 with the high bit set, which marks a Modbus exception answer; its
    // single data byte 2 becomes the code.
    const auto decoded = decodeAnswer(readOne(1), {1, 131, QByteArray::fromHex("02")});
    QVERIFY(std::holds_alternative<ExceptionAnswer>(decoded));
    QCOMPARE(std::get<ExceptionAnswer>(decoded).function, 131);
    QCOMPARE(std::get<ExceptionAnswer>(decoded).code, 2);
}

QTEST_APPLESS_MAIN(TestDecoding)
#include "tst_decoding.moc"
