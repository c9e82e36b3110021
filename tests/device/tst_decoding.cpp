// Decoding of answers by the request they answer.
#include "board/decoding.h"
#include "protocol/frames.h"

#include <QTest>

using namespace qvd;

Q_DECLARE_METATYPE(qvd::Indicator)
Q_DECLARE_METATYPE(qvd::Request)
Q_DECLARE_METATYPE(qvd::Answer)

namespace {

Request readOne(std::uint16_t reg) {
    return {1, Function::ReadHolding, reg, readPayload(1), false};
}
Request statusRead() {
    return {1, Function::ReadHolding, Register::Display, readPayload(kStatusBlockRegisters), true};
}
Answer readAnswer(const char *hexData) {
    return {1, Function::ReadHolding, QByteArray::fromHex(hexData)};
}

// A status block with the given display bytes and everything else zero.
QByteArray statusData(std::uint8_t hi, std::uint8_t lo) {
    QByteArray data(15, '\0');
    data[0] = 14;
    data[1] = static_cast<char>(hi);
    data[2] = static_cast<char>(lo);
    return data;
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

void TestDecoding::display_data() {
    QTest::addColumn<int>("hi");
    QTest::addColumn<int>("lo");
    QTest::addColumn<bool>("statusBlock");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("modes");

    QTest::newRow("5 single") << 0 << 5 << false << "005" << QList<int>{0, 0, 0};
    QTest::newRow("999 single") << 3 << 231 << false << "999" << QList<int>{0, 0, 0};
    QTest::newRow("1023 single") << 3 << 255 << false << "1023" << QList<int>{0, 0, 0};
    QTest::newRow("1023 status") << 3 << 255 << true << "1023" << QList<int>{0, 0, 0};
    QTest::newRow("456 blank blank single") << 41 << 200 << false << "456" << QList<int>{2, 2, 0};
    QTest::newRow("456 blank blank status") << 41 << 200 << true << "  6" << QList<int>{2, 2, 0};
    QTest::newRow("123 dash figure blank single")
        << 132 << 123 << false << "123" << QList<int>{1, 0, 2};
    QTest::newRow("123 dash figure blank status")
        << 132 << 123 << true << "-2 " << QList<int>{1, 0, 2};
    QTest::newRow("mode 0-9 keeps figure in status")
        << 0xFC << 0 << true << "000" << QList<int>{3, 3, 3};
    QTest::newRow("1000 with dash hundreds status")
        << 0x07 << 0xE8 << true << "-00" << QList<int>{1, 0, 0};
}

void TestDecoding::display() {
    QFETCH(int, hi);
    QFETCH(int, lo);
    QFETCH(bool, statusBlock);
    QFETCH(QString, text);
    QFETCH(QList<int>, modes);

    DecodedAnswer decoded;
    if (statusBlock) {
        decoded = decodeAnswer(
            statusRead(),
            {1, 3, statusData(static_cast<std::uint8_t>(hi), static_cast<std::uint8_t>(lo))});
        QVERIFY(std::holds_alternative<StatusBlockView>(decoded));
        const DisplayView view = std::get<StatusBlockView>(decoded).display;
        QCOMPARE(view.text, text);
        QCOMPARE(QList<int>(view.modes.begin(), view.modes.end()), modes);
    } else {
        QByteArray data("\x02", 1);
        data.append(static_cast<char>(hi)).append(static_cast<char>(lo));
        decoded = decodeAnswer(readOne(Register::Display), {1, 3, data});
        QVERIFY(std::holds_alternative<DisplayView>(decoded));
        const DisplayView view = std::get<DisplayView>(decoded);
        QCOMPARE(view.text, text);
        QCOMPARE(QList<int>(view.modes.begin(), view.modes.end()), modes);
    }
}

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
    QVERIFY(std::holds_alternative<StatusBlockView>(decoded));
    const auto &view = std::get<StatusBlockView>(decoded);
    const std::array<Indicator, kLedCount> leds{
        Indicator::Red,  Indicator::Unchanged, Indicator::Lime,      Indicator::Grey,
        Indicator::Lime, Indicator::Red,       Indicator::Unchanged, Indicator::Grey};
    QVERIFY(view.leds == leds);
    QCOMPARE(view.pk1, Indicator::Lime);
    QCOMPARE(view.pk2, Indicator::Red);
    QCOMPARE(view.inputs.fab, Indicator::Red);
    for (std::size_t k = 0; k < kInputCount; ++k)
        QCOMPARE(view.inputs.inputs[k], (k == 0 || k == 7) ? Indicator::Red : Indicator::Lime);
    QCOMPARE(view.acceptor, 10);
    QCOMPARE(view.keyPayment, 20);
    QCOMPARE(view.billReader, 30);
    QCOMPARE(view.display.text, QStringLiteral("005"));
}

void TestDecoding::inputs_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<Indicator>("fab");
    QTest::addColumn<int>("redInputs");

    QTest::newRow("FAB 1, IN1 and IN8") << QByteArray::fromHex("020181") << Indicator::Red << 0x81;
    QTest::newRow("FAB high byte 3 alone is lime")
        << QByteArray::fromHex("020300") << Indicator::Lime << 0;
    QTest::newRow("FAB 0, all inputs") << QByteArray::fromHex("0200FF") << Indicator::Lime << 0xFF;
}

void TestDecoding::inputs() {
    QFETCH(QByteArray, data);
    QFETCH(Indicator, fab);
    QFETCH(int, redInputs);

    const auto decoded = decodeAnswer(readOne(Register::Inputs), {1, 3, data});
    QVERIFY(std::holds_alternative<InputsView>(decoded));
    const auto &view = std::get<InputsView>(decoded);
    QCOMPARE(view.fab, fab);
    for (std::size_t k = 0; k < kInputCount; ++k)
        QCOMPARE(view.inputs[k], ((redInputs >> k) & 1) ? Indicator::Red : Indicator::Lime);
}

void TestDecoding::version_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("modeIndex");

    QTest::newRow("1.23 Dozownik") << QByteArray::fromHex("027B02") << "1.23" << 2;
    QTest::newRow("0.05 Mod Bus") << QByteArray::fromHex("020500") << "0.05" << 0;
    QTest::newRow("0.07 Odkurzacz") << QByteArray::fromHex("020701") << "0.07" << 1;
    QTest::newRow("2.55, mode 3 selects nothing") << QByteArray::fromHex("02FF03") << "2.55" << -1;
    QTest::newRow("mode 7 selects nothing") << QByteArray::fromHex("020507") << "0.05" << -1;
}

void TestDecoding::version() {
    QFETCH(QByteArray, data);
    QFETCH(QString, version);
    QFETCH(int, modeIndex);

    const auto decoded = decodeAnswer(readOne(Register::Command), {1, 3, data});
    QVERIFY(std::holds_alternative<VersionView>(decoded));
    QCOMPARE(std::get<VersionView>(decoded).version, version);
    QCOMPARE(std::get<VersionView>(decoded).modeIndex, modeIndex);
}

void TestDecoding::pulse_data() {
    QTest::addColumn<int>("reg");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("seconds");

    QTest::newRow("vacuum 60") << 8 << QByteArray::fromHex("02003C") << 60;
    QTest::newRow("dispenser 255, high byte ignored") << 9 << QByteArray::fromHex("0207FF") << 255;
}

void TestDecoding::pulse() {
    QFETCH(int, reg);
    QFETCH(QByteArray, data);
    QFETCH(int, seconds);

    const auto decoded = decodeAnswer(readOne(static_cast<std::uint16_t>(reg)), {1, 3, data});
    QVERIFY(std::holds_alternative<PulseView>(decoded));
    QCOMPARE(std::get<PulseView>(decoded).reg, reg);
    QCOMPARE(std::get<PulseView>(decoded).seconds, seconds);
}

void TestDecoding::notDecoded_data() {
    QTest::addColumn<Request>("request");
    QTest::addColumn<Answer>("answer");

    const Answer one = readAnswer("020102");
    QTest::newRow("one register answering the status block") << statusRead() << one;
    QTest::newRow("status block cut short")
        << statusRead() << Answer{1, 3, statusData(0, 5).left(14)};
    QTest::newRow("display cut short") << readOne(1) << readAnswer("0201");
    QTest::newRow("inputs cut short") << readOne(4) << readAnswer("02");
    QTest::newRow("pulse empty") << readOne(8) << readAnswer("");
    QTest::newRow("version cut short") << readOne(100) << readAnswer("0205");
    for (const std::uint16_t reg : {2, 3, 5, 6, 7, 10})
        QTest::addRow("read of register %d", reg) << readOne(reg) << one;
    QTest::newRow("function 4") << Request{1, 4, 1, readPayload(1), false}
                                << Answer{1, 4, one.data};
    QTest::newRow("function differs from request")
        << readOne(1) << Answer{1, 16, QByteArray::fromHex("00010001")};
}

void TestDecoding::notDecoded() {
    QFETCH(Request, request);
    QFETCH(Answer, answer);
    QVERIFY(std::holds_alternative<std::monostate>(decodeAnswer(request, answer)));
}

void TestDecoding::writeAndException() {
    // Any write's answer only refreshes the display group, whatever its register.
    for (const std::uint16_t reg : {1, 2, 3, 8, 9, 100}) {
        const Request write{1, Function::WriteMultiple, reg, writePayload(1), false};
        QVERIFY(std::holds_alternative<WriteAcknowledged>(
            decodeAnswer(write, {1, 16, QByteArray::fromHex("000100 01")})));
    }
    const auto decoded = decodeAnswer(readOne(1), {1, 131, QByteArray::fromHex("02")});
    QVERIFY(std::holds_alternative<ExceptionAnswer>(decoded));
    QCOMPARE(std::get<ExceptionAnswer>(decoded).function, 131);
    QCOMPARE(std::get<ExceptionAnswer>(decoded).code, 2);
}

QTEST_APPLESS_MAIN(TestDecoding)
#include "tst_decoding.moc"
