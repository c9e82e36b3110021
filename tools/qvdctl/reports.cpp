/*
 * Turns decoded board values into the two output forms a command prints: a Report pairs human text
 * with a JSON object, and statusLine gives the one-line form used while monitoring. Each enum list
 * (digit modes, LEDs, inputs) is rendered word by word through the word helpers and joined with a
 * separator chosen by the caller. The report and line text use ", " or " " and "," respectively.
 * displayJson, ledsJson and outputsJson are shared building blocks that statusReport embeds.
 * statusBlockOf is the gate a caller passes a reply through before building a status report from
 * it.
 */
#include "reports.h"

#include "boardwords.h"

#include "board/registers.h"

namespace qvd::ctl {

namespace {

// One word per digit mode, in the order the display stores them; statusReport joins with ", " and
// statusLine with "," so the monitor line keeps each list as a single token.
QString digitModesText(const DisplayValue &display, QLatin1String separator) {
    QStringList words;
    for (const DigitMode mode : display.modes)
        words << digitModeWord(mode);
    return words.join(separator);
}

QString ledsText(const std::array<LedLight, kLedCount> &leds, QLatin1String separator) {
    QStringList words;
    for (const LedLight light : leds)
        words << ledWord(light);
    return words.join(separator);
}

// Inputs as on (active) or off.
QString inputsText(const InputsValue &inputs, QLatin1String separator) {
    QStringList words;
    for (const bool input : inputs.inputs)
        words << switchWord(input);
    return words.join(separator);
}

// The mode word followed by the raw mode byte in parentheses, so the text carries both the reading
// and the number it came from.
QString modeText(const FirmwareInfo &info) {
    return QStringLiteral("%1 (%2)").arg(modeWord(info.mode())).arg(info.modeByte);
}

} // namespace

Report firmwareReport(std::uint8_t address, const FirmwareInfo &info) {
    Report r;
    // The two-argument arg fills %1 and %2 in a single pass, so a "%" inside the version text is
    // not taken as a placeholder.
    r.text = QStringLiteral("firmware: %1\nmode: %2\n").arg(info.version(), modeText(info));
    r.json = {{"address", address},
              {"firmware", info.version()},
              {"version_byte", info.versionByte},
              {"mode", modeWord(info.mode())},
              {"mode_byte", info.modeByte}};
    return r;
}

Report modeReport(std::uint8_t address, const FirmwareInfo &info) {
    Report r;
    r.text = QStringLiteral("mode: %1\n").arg(modeText(info));
    r.json = {{"address", address}, {"mode", modeWord(info.mode())}, {"mode_byte", info.modeByte}};
    return r;
}

// withShown false leaves out the "shows" key; the object always has "number" and "modes", the
// modes in display order.
QJsonObject displayJson(const DisplayValue &display, bool withShown) {
    QJsonArray modes;
    for (const DigitMode mode : display.modes)
        modes.append(digitModeWord(mode));
    QJsonObject json{{"number", display.number}, {"modes", modes}};
    if (withShown)
        json.insert(QStringLiteral("shows"), display.shown());
    return json;
}

QJsonArray ledsJson(const std::array<LedLight, kLedCount> &leds) {
    QJsonArray array;
    for (const LedLight light : leds)
        array.append(ledWord(light));
    return array;
}

QJsonObject outputsJson(const std::array<bool, kOutputCount> &outputs) {
    return {{"pk1", outputs[0]}, {"pk2", outputs[1]}};
}

Report statusReport(std::uint8_t address, const StatusBlock &status) {
    Report r;
    // Placeholder filling depends on the chain's order: arg always replaces the lowest-numbered
    // placeholder left, so the first arg fills %1, the seven-string arg fills %2 to %8, and the
    // last three fill %9, %10 and %11. Adding or renumbering a line means shifting every later
    // argument.
    r.text = QStringLiteral("display: %1 (shows \"%2\")\n"
                            "digit modes: %3\n"
                            "leds P1-P8: %4\n"
                            "outputs: PK1 %5, PK2 %6\n"
                            "inputs IN1-IN8: %7\n"
                            "FAB: %8\n"
                            "acceptor: %9\n"
                            "tokarin: %10\n"
                            "bill reader: %11\n")
                 .arg(status.display.number)
                 .arg(status.display.shown(), digitModesText(status.display, QLatin1String(", ")),
                      ledsText(status.leds, QLatin1String(" ")), switchWord(status.outputs[0]),
                      switchWord(status.outputs[1]), inputsText(status.inputs, QLatin1String(" ")),
                      switchWord(status.inputs.fab))
                 .arg(status.acceptor)
                 .arg(status.keyPayment)
                 .arg(status.billReader);
    // Inputs go into JSON as booleans, while the text shows them as switch words.
    QJsonArray inputs;
    for (const bool input : status.inputs.inputs)
        inputs.append(input);
    r.json = {{"address", address},
              {"display", displayJson(status.display)},
              {"leds", ledsJson(status.leds)},
              {"outputs", outputsJson(status.outputs)},
              {"inputs", inputs},
              {"fab", status.inputs.fab},
              {"acceptor", status.acceptor},
              {"tokarin", status.keyPayment},
              {"bill_reader", status.billReader}};
    return r;
}

// Nothing when the reply failed or decoded to something other than a status block; otherwise the
// block is copied out.
std::optional<StatusBlock> statusBlockOf(const BoardReply &reply) {
    const auto *status = std::get_if<StatusBlock>(&reply.decoded());
    if (!reply.ok() || !status)
        return std::nullopt;
    return *status;
}

// Same placeholder chain as statusReport, with comma separators and no spaces inside the lists.
QString statusLine(const StatusBlock &status) {
    return QStringLiteral("display %1 \"%2\" modes %3 leds %4 PK1 %5 PK2 %6 inputs %7 FAB %8 "
                          "acceptor %9 tokarin %10 bill %11")
        .arg(status.display.number)
        .arg(status.display.shown(), digitModesText(status.display, QLatin1String(",")),
             ledsText(status.leds, QLatin1String(",")), switchWord(status.outputs[0]),
             switchWord(status.outputs[1]), inputsText(status.inputs, QLatin1String(",")),
             switchWord(status.inputs.fab))
        .arg(status.acceptor)
        .arg(status.keyPayment)
        .arg(status.billReader);
}

} // namespace qvd::ctl
