// Register values the device controls write, from what the controls hold, as
// frames on the wire, and the LED panel's click.
#include "goldenframes.h"
#include "windows/controlvalues.h"
#include "windows/numericfield.h"
#include "board/requests.h"
#include "protocol/frames.h"
#include "windows/panelcolour.h"

#include <QTest>

using namespace qvd;

namespace {

// Wraps one register value in a WriteMultiple request with 1 as buildRequest's first argument, so
// rows differ only in register and value.
QByteArray writeFrame(std::uint16_t reg, std::uint16_t value) {
    return buildRequest(1, Function::WriteMultiple, reg, writePayload(value));
}

// Register 1 as the display group's controls give it.
std::uint16_t displayOf(const QString &text, const DigitModeItems &items) {
    // The value() call is only reached for text and modes the controls accept; rejected inputs go
    // through displayOfControls directly in displayRejected and displayNotANumber.
    return displayRegister(displayOfControls(text, items).value());
}

// Turns a row's raw per-LED codes into LedLight values through ledLight, in panel order, ready for
// ledsRegister.
std::array<LedLight, kLedCount> lights(const std::array<unsigned, kLedCount> &values) {
    std::array<LedLight, kLedCount> leds{};
    for (std::size_t i = 0; i < kLedCount; ++i)
        leds[i] = ledLight(values[i]);
    return leds;
}

} // namespace

class TestRequests : public QObject {
    Q_OBJECT
private slots:
    void frames_data();
    void frames();
    void displayRejected_data();
    void displayRejected();
    void displayNotANumber_data();
    void displayNotANumber();
    void boxNotANumber_data();
    void boxNotANumber();
    void modeCommand_data();
    void modeCommand();
    void ledPanelClick_data();
    void ledPanelClick();
};

void TestRequests::frames_data() {
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("LEDs 1,2,0,0,0,0,0,2")
        << writeFrame(Register::Leds, ledsRegister(lights({1, 2, 0, 0, 0, 0, 0, 2})))
        << golden::kWriteLeds;
    QTest::newRow("display 456 modes 2,0,1")
        << writeFrame(Register::Display, displayOf(QStringLiteral("456"), {2, 0, 1}))
        << golden::kWriteDisplay;
    QTest::newRow("display 123 modes 0")
        << writeFrame(Register::Display, displayOf(QStringLiteral("123"), {0, 0, 0}))
        << QByteArray::fromHex("01 10 00 01 00 01 02 00 7B E7 A2");
    QTest::newRow("outputs PK1") << writeFrame(Register::Outputs, outputsRegister({true, false}))
                                 << QByteArray::fromHex("01 10 00 03 00 01 02 00 01 67 A3");
    QTest::newRow("outputs both") << writeFrame(Register::Outputs, outputsRegister({true, true}))
                                  << golden::kWriteOutputs;
    // Frames without a published CRC: compare the value bytes and let the CRC come from buildRequest.
    QTest::newRow("display 5 modes 0 -> 00 05")
        << writeFrame(1, displayOf(QStringLiteral("5"), {0, 0, 0})) << writeFrame(1, 0x0005);
    // 0xE7FF keeps 1023 (0x3FF) in its low ten bits, so the modes 1, 2 and 3 must supply the
    // remaining 0xE400 in the top six bits.
    QTest::newRow("display 1023 modes 1,2,3 -> E7 FF")
        << writeFrame(1, displayOf(QStringLiteral("1023"), {1, 2, 3})) << writeFrame(1, 0xE7FF);
    // Leading blanks are accepted and give the same 0x0005 as "5", while a trailing or inner blank
    // is a conversion error in displayNotANumber.
    QTest::newRow("display blanks then 5 -> 00 05")
        << writeFrame(1, displayOf(QStringLiteral("  5"), {0, 0, 0})) << writeFrame(1, 0x0005);
    QTest::newRow("display 0") << writeFrame(1, displayOf(QStringLiteral("0"), {0, 0, 0}))
                               << writeFrame(1, 0);
    // Only the bytes before the CRC are spelled out; the last two bytes are borrowed from
    // writeFrame's own frame for the same register and value.
    QTest::newRow("pulse 255") << writeFrame(
                                      8, pulseRegister(pulseOfBox(QStringLiteral("255")).value()))
                               << QByteArray::fromHex("01 10 00 08 00 01 02 00 FF") +
                                      writeFrame(8, 255).right(2);
    // pulseOfBox yields a byte, so 300 (0x12C) comes out as its low byte 0x2C, that is 44, while a
    // negative box is a conversion error in boxNotANumber.
    QTest::newRow("pulse keeps the low byte")
        << writeFrame(9, pulseRegister(pulseOfBox(QStringLiteral("300")).value()))
        << writeFrame(9, 300 & 0xFF);
    QTest::newRow("reset") << writeFrame(Register::Command, Command::Reset)
                           << QByteArray::fromHex("01 10 00 64 00 01 02 00 01") +
                                  writeFrame(100, 1).right(2);
    // The borrowed CRC comes from writeFrame(100, 0x0902), so addressCommand(9) must give the
    // command word 0x0902.
    QTest::newRow("address 9") << writeFrame(Register::Command, addressCommand(9))
                               << QByteArray::fromHex("01 10 00 64 00 01 02 09 02") +
                                      writeFrame(100, 0x0902).right(2);
    QTest::newRow("mode Dozownik writes 8")
        << writeFrame(Register::Command, qvd::modeCommand(OperatingMode::Dispenser))
        << writeFrame(100, 8);
}

void TestRequests::frames() {
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, expected);
    // Comparing spaced hex strings makes a failing row print both frames byte by byte.
    QCOMPARE(frame.toHex(' '), expected.toHex(' '));
}

void TestRequests::displayRejected_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<int>>("modes");
    // Error kinds travel as int so the column needs no registered meta-type; the check casts the
    // actual kind to int to match.
    QTest::addColumn<int>("error");

    // "-12" still converts as a number and fails on range, unlike the byte boxes where a negative
    // is a conversion error.
    QTest::newRow("negative (dash left by a status block)")
        << "-12" << QList<int>{0, 0, 0} << int(Error::Kind::DisplayNumber);
    QTest::newRow("above 1023") << "1024" << QList<int>{0, 0, 0} << int(Error::Kind::DisplayNumber);
    // A mode of -1 stands for no item chosen; 4 is beyond the items, while 0 to 3 are all accepted
    // in frames_data.
    QTest::newRow("no mode for digit 1")
        << "5" << QList<int>{-1, 0, 0} << int(Error::Kind::DigitMode);
    QTest::newRow("no mode for digit 3")
        << "5" << QList<int>{0, 0, -1} << int(Error::Kind::DigitMode);
    QTest::newRow("mode beyond the items")
        << "5" << QList<int>{0, 4, 0} << int(Error::Kind::DigitMode);
}

void TestRequests::displayRejected() {
    QFETCH(QString, text);
    QFETCH(QList<int>, modes);
    QFETCH(int, error);
    // The three mode indices fill DigitModeItems in digit order, first to third.
    const Result<DisplayValue> encoded = displayOfControls(text, {modes[0], modes[1], modes[2]});
    QVERIFY(!encoded.ok());
    QCOMPARE(int(encoded.error().kind), error);
}

void TestRequests::displayNotANumber_data() {
    QTest::addColumn<QString>("text");
    // Only leading blanks are tolerated; a blank or dash after the first figure, empty text and
    // letters all fail conversion before any range check.
    QTest::newRow("blank between figures") << "1 3";
    QTest::newRow("trailing blank (units digit blanked)") << "12 ";
    QTest::newRow("dash in the middle") << "2-3";
    QTest::newRow("empty") << "";
    QTest::newRow("letters") << "abc";
}

void TestRequests::displayNotANumber() {
    QFETCH(QString, text);
    // Not a number at all: the conversion error, not the range message.
    const Result<DisplayValue> encoded = displayOfControls(text, {0, 0, 0});
    QVERIFY(!encoded.ok());
    QCOMPARE(encoded.error().kind, Error::Kind::Conversion);
    QCOMPARE(encoded.error().text, QStringLiteral("'%1' is not a valid integer value").arg(text));
}

void TestRequests::boxNotANumber_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("minus one") << "-1";
    QTest::newRow("minus five") << "-5";
    QTest::newRow("minus 256") << "-256";
    QTest::newRow("letters") << "x";
}

void TestRequests::boxNotANumber() {
    QFETCH(QString, text);
    // Neither a pulse time nor an address is cut from a negative number.
    const QString message = QStringLiteral("'%1' is not a valid integer value").arg(text);
    const Result<std::uint8_t> pulse = pulseOfBox(text);
    QVERIFY(!pulse.ok());
    QCOMPARE(pulse.error().kind, Error::Kind::Conversion);
    QCOMPARE(pulse.error().text, message);
    const Result<std::uint8_t> address = addressOfBox(text);
    QVERIFY(!address.ok());
    QCOMPARE(address.error().kind, Error::Kind::Conversion);
    QCOMPARE(address.error().text, message);
}

void TestRequests::modeCommand_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("value");
    // A value of -1 marks rows where modeOfItem must fail; items 0 to 2 map to the commands 0, 4
    // and 8.
    QTest::newRow("Mod Bus") << 0 << 0;
    QTest::newRow("Odkurzacz") << 1 << 4;
    QTest::newRow("Dozownik") << 2 << 8;
    QTest::newRow("no item") << -1 << -1;
    QTest::newRow("beyond the items") << 3 << -1;
}

void TestRequests::modeCommand() {
    QFETCH(int, index);
    QFETCH(int, value);
    const Result<OperatingMode> mode = modeOfItem(index);
    if (value < 0) {
        QVERIFY(!mode.ok());
        QCOMPARE(mode.error().kind, Error::Kind::OperatingMode);
    } else {
        QVERIFY(mode.ok());
        QCOMPARE(qvd::modeCommand(mode.value()), value);
    }
}

// Registers LedLight with the meta-type system, which QTest::addColumn<LedLight> needs; it has to
// come before the data function that uses it.
Q_DECLARE_METATYPE(qvd::LedLight)

void TestRequests::ledPanelClick_data() {
    QTest::addColumn<LedLight>("before");
    QTest::addColumn<LedLight>("after");
    // Each click steps Off, Green, Red and back to Off; Unchanged is not part of the cycle and a
    // click on it restarts at Off.
    QTest::newRow("off to green") << LedLight::Off << LedLight::Green;
    QTest::newRow("green to red") << LedLight::Green << LedLight::Red;
    QTest::newRow("red to off") << LedLight::Red << LedLight::Off;
    QTest::newRow("left unchanged by the board, to off") << LedLight::Unchanged << LedLight::Off;
}

void TestRequests::ledPanelClick() {
    QFETCH(LedLight, before);
    QFETCH(LedLight, after);
    QCOMPARE(nextLedLight(before), after);
}

// No application object is built, since none of these checks creates a widget.
QTEST_APPLESS_MAIN(TestRequests)
#include "tst_requests.moc"
