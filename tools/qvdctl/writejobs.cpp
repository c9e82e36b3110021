/*
 * Turns the arguments of the write commands (write, display, leds, outputs, pulse, mode, reset)
 * into a WriteJob, rejecting bad arguments with a usage or parse error before anything is sent.
 * Each maker parses its words into a value, then hands WriteJob a callable that runs the matching
 * BoardSession write, the register and the 16-bit value it stands for, the result text and any
 * extra JSON. When run, the job sends that one request through Session::ask and, once the board
 * acknowledges it, prints the result and finishes the run with ExitCode::Done. The pulse and mode
 * commands without a value go to their read jobs instead.
 */
#include "jobsupport.h"

#include "boardwords.h"
#include "reports.h"

#include "board/decoding.h"
#include "board/registers.h"
#include "board/requests.h"

#include <QJsonObject>
#include <array>
#include <functional>

namespace qvd::ctl {

namespace {

// The returned number is the mode's index in digitModeWords(), which makeDisplay turns into a
// DigitMode with digitMode().
Result<int> parseDigitMode(const QString &text) {
    return parseChoice(text, digitModeWords(), QStringLiteral("a digit mode"));
}

Result<int> parseOperatingMode(const QString &text) {
    return parseChoice(text, operatingModeWords(), QStringLiteral("the mode"));
}

// Names only the four registers that makeWrite refuses, for its error message; any other register
// gives an empty string.
QString registerName(int reg) {
    switch (reg) {
    case Register::Inputs: return QStringLiteral("inputs");
    case Register::Acceptor: return QStringLiteral("acceptor count");
    case Register::KeyPayment: return QStringLiteral("Tokarin count");
    case Register::BillReader: return QStringLiteral("bill reader count");
    default: return {};
    }
}

// One write through a board operation; then `text` (or the JSON: address,
// register, value and `extra`) as the result.
class WriteJob : public Job {
public:
    using Operation = std::function<BoardReply *(BoardSession &)>;

    // `reg` and `value` are only reported in the JSON; the request itself is whatever `operation`
    // sends.
    WriteJob(Operation operation, std::uint16_t reg, std::uint16_t value, QString text,
             QJsonObject extra = {})
        : m_operation(std::move(operation)), m_reg(reg), m_value(value), m_text(std::move(text)),
          m_extra(std::move(extra)) {}

protected:
    void start(Session &s) override {
        // ask() drops this handler once the run has ended, so it only sees replies of a live run.
        s.ask(m_operation, [this, &s](const BoardReply &reply) {
            // Without a WriteAcknowledged value the handler stops here, leaving the run's ending
            // to valueOf.
            if (!valueOf<WriteAcknowledged>(s, reply))
                return;
            QJsonObject json{
                {"address", reply.request().address}, {"register", m_reg}, {"value", m_value}};
            // Extra fields go in after the base ones, so an extra key of the same name replaces
            // it.
            for (auto it = m_extra.begin(); it != m_extra.end(); ++it)
                json.insert(it.key(), it.value());
            // Carried out, only told late: a warning, not a failure.
            if (reply.answeredLate())
                warnAnsweredLate(s, reply.request().address,
                                 QStringLiteral("the ") + describeRequest(reply.request()),
                                 reply.answerMs(), json);
            // Printed even when the answer came late: the warning is given first and the write
            // still counts as done.
            s.console().result(m_text, json);
            s.finish(ExitCode::Done);
        });
    }

private:
    Operation m_operation;
    std::uint16_t m_reg;
    std::uint16_t m_value;
    QString m_text;
    QJsonObject m_extra;
};

} // namespace

MadeJob makeWrite(const QStringList &args) {
    const Result<int> parsedRegister = parseRegister(args[0]);
    if (!parsedRegister)
        return parsedRegister.error();
    const int reg = parsedRegister.value();
    // Every register number from Inputs through BillReader is refused, before VALUE is even
    // parsed.
    if (reg >= Register::Inputs && reg <= Register::BillReader)
        return usageError(
            QStringLiteral("register %1 (%2) belongs to the board and cannot be written")
                .arg(reg)
                .arg(registerName(reg)));
    // The 0 to 65535 range makes the cast to std::uint16_t below lossless; for "100 5" the result
    // reads "register 100 = 5".
    const Result<int> parsedValue = parseNumber(args[1], 0, 65535, QStringLiteral("VALUE"));
    if (!parsedValue)
        return parsedValue.error();
    const int value = parsedValue.value();
    const auto r = static_cast<std::uint16_t>(reg);
    const auto v = static_cast<std::uint16_t>(value);
    return made<WriteJob>([r, v](BoardSession &board) { return board.writeRegister(r, v); }, r, v,
                          QStringLiteral("register %1 = %2").arg(reg).arg(value));
}

MadeJob makeDisplay(const QString &number, const std::optional<QString> &modesText) {
    DisplayValue display;
    if (modesText) {
        const QStringList parts = modesText->split(QLatin1Char(','));
        // A list of the wrong length, such as "a,b", is refused as a whole, before any of its
        // words is parsed.
        if (parts.size() != kDigitCount)
            return usageError(
                QStringLiteral("--modes takes three digit modes separated by commas, not '%1'")
                    .arg(*modesText));
        for (int i = 0; i < kDigitCount; ++i) {
            const Result<int> mode = parseDigitMode(parts[i]);
            if (!mode)
                return mode.error();
            // Without --modes the display keeps the modes DisplayValue starts with, and those are
            // what the result text names.
            display.modes[static_cast<std::size_t>(i)] =
                digitMode(static_cast<unsigned>(mode.value()));
        }
    }
    // NUMBER is checked after the modes, so a bad mode is reported even when NUMBER is also wrong.
    const Result<int> parsedNumber =
        parseNumber(number, 0, kDisplayMaximum, QStringLiteral("NUMBER"));
    if (!parsedNumber)
        return parsedNumber.error();
    const int shown = parsedNumber.value();
    display.number = static_cast<std::uint16_t>(shown);
    QStringList names;
    for (const DigitMode mode : display.modes)
        names << digitModeWord(mode);
    // The JSON "value" is the register word that displayRegister() builds from the number and the
    // modes together.
    return made<WriteJob>(
        [display](BoardSession &board) { return board.writeDisplay(display); }, Register::Display,
        displayRegister(display),
        QStringLiteral("display: %1, modes %2").arg(shown).arg(names.join(QLatin1String(", "))),
        QJsonObject{{"display", displayJson(display, false)}});
}

MadeJob makeLeds(const QStringList &args) {
    std::array<LedLight, kLedCount> lights{};
    // Reads args[0] to args[kLedCount - 1], one word per LED, P1 first.
    for (int i = 0; i < kLedCount; ++i) {
        const Result<int> led =
            parseChoice(args[i], ledWords(), QStringLiteral("LED P%1").arg(i + 1));
        if (!led)
            return led.error();
        lights[static_cast<std::size_t>(i)] = ledLight(static_cast<unsigned>(led.value()));
    }
    QStringList words;
    for (const LedLight light : lights)
        words << ledWord(light);
    return made<WriteJob>([lights](BoardSession &board) { return board.writeLeds(lights); },
                          Register::Leds, ledsRegister(lights),
                          QStringLiteral("leds P1-P8: %1").arg(words.join(QLatin1Char(' '))),
                          QJsonObject{{"leds", ledsJson(lights)}});
}

MadeJob makeOutputs(const QStringList &args) {
    const Result<int> parsedPk1 = parseChoice(args[0], switchWords(), QStringLiteral("PK1"));
    if (!parsedPk1)
        return parsedPk1.error();
    const Result<int> parsedPk2 = parseChoice(args[1], switchWords(), QStringLiteral("PK2"));
    if (!parsedPk2)
        return parsedPk2.error();
    // Choice index 1 of switchWords() means on; every other index means off.
    const std::array<bool, kOutputCount> outputs{parsedPk1.value() == 1, parsedPk2.value() == 1};
    return made<WriteJob>([outputs](BoardSession &board) { return board.writeOutputs(outputs); },
                          Register::Outputs, outputsRegister(outputs),
                          QStringLiteral("outputs: PK1 %1, PK2 %2")
                              .arg(switchWord(outputs[0]), switchWord(outputs[1])),
                          QJsonObject{{"outputs", outputsJson(outputs)}});
}

MadeJob makePulse(const QStringList &args) {
    const Result<int> parsedWhich = parseChoice(args[0], pulseWords(), QStringLiteral("the pulse"));
    if (!parsedWhich)
        return parsedWhich.error();
    const int which = parsedWhich.value();
    // Choice 0 selects the vacuum pulse and any other choice the dispenser pulse.
    const std::uint16_t reg = which == 0 ? Register::VacuumPulse : Register::DispenserPulse;
    // The result and JSON use the first word of the chosen choice, whichever word the user typed.
    const QString name = pulseWords()[which].first();
    // With only the pulse named, the command reads the pulse instead of writing it.
    if (args.size() == 1)
        return makePulseRead(reg, name);
    const Result<int> parsedSeconds =
        parseNumber(args[1], 0, kPulseMaximum, QStringLiteral("SECONDS"));
    if (!parsedSeconds)
        return parsedSeconds.error();
    const int seconds = parsedSeconds.value();
    const auto value = static_cast<std::uint8_t>(seconds);
    return made<WriteJob>(
        [reg, value](BoardSession &board) { return board.writePulse(reg, value); }, reg,
        pulseRegister(value), QStringLiteral("%1 pulse: %2 s").arg(name).arg(seconds),
        QJsonObject{{"pulse", name}, {"seconds", seconds}});
}

MadeJob makeMode(const QStringList &args) {
    if (args.isEmpty())
        return makeModeRead();
    const Result<int> parsedIndex = parseOperatingMode(args[0]);
    if (!parsedIndex)
        return parsedIndex.error();
    const int index = parsedIndex.value();
    // A word can parse to an index that operatingMode() still maps to Unknown; such a mode is
    // refused here rather than sent.
    const OperatingMode mode = operatingMode(static_cast<std::uint8_t>(index));
    if (mode == OperatingMode::Unknown)
        return usageError(QStringLiteral("mode %1 is not one of the board's modes").arg(index));
    return made<WriteJob>(
        [mode](BoardSession &board) { return board.writeMode(mode); }, Register::Command,
        modeCommand(mode),
        QStringLiteral("mode: %1 (%2)").arg(modeWord(operatingMode(index))).arg(index),
        QJsonObject{{"mode", modeWord(operatingMode(index))}, {"mode_byte", index}});
}

// Sends BoardSession::resetBoard with no arguments and reports Command::Reset as the value written
// to Register::Command.
MadeJob makeReset() {
    return made<WriteJob>(
        &BoardSession::resetBoard, Register::Command, Command::Reset,
        QStringLiteral("reset: the board restarts; it answers nothing for about 10 s, so "
                       "wait before the next command"));
}

} // namespace qvd::ctl
