#include "boardwords.h"

namespace qvd::ctl {

QLatin1String modeWord(OperatingMode mode) {
    switch (mode) {
    case OperatingMode::Modbus: return QLatin1String("modbus");
    case OperatingMode::Vacuum: return QLatin1String("vacuum");
    case OperatingMode::Dispenser: return QLatin1String("dispenser");
    case OperatingMode::Unknown: break;
    }
    return QLatin1String("unknown");
}

QLatin1String digitModeWord(DigitMode mode) {
    switch (mode) {
    case DigitMode::Figure: return QLatin1String("figure");
    case DigitMode::Dash: return QLatin1String("dash");
    case DigitMode::Blank: return QLatin1String("blank");
    case DigitMode::Raw: break;
    }
    return QLatin1String("raw");
}

QLatin1String ledWord(LedLight light) {
    switch (light) {
    case LedLight::Off: return QLatin1String("off");
    case LedLight::Green: return QLatin1String("green");
    case LedLight::Red: return QLatin1String("red");
    case LedLight::Unchanged: break;
    }
    return QLatin1String("unknown");
}

// Besides qvdctl's words, the names the board's documentation and the service
// window use ("Mod Bus", "Odkurzacz", "Wyga\u015b", ...), written here in
// ASCII or with escapes.
const QList<QStringList> &modeInputWords() {
    static const QList<QStringList> words{
        {modeWord(OperatingMode::Modbus), QStringLiteral("Mod Bus")},
        {modeWord(OperatingMode::Vacuum), QStringLiteral("odkurzacz")},
        {modeWord(OperatingMode::Dispenser), QStringLiteral("dozownik")}};
    return words;
}

const QList<QStringList> &digitModeInputWords() {
    static const QList<QStringList> words{
        {digitModeWord(DigitMode::Figure), QStringLiteral("cyfra"), QStringLiteral("digit")},
        {digitModeWord(DigitMode::Dash), QStringLiteral("-----------")},
        {digitModeWord(DigitMode::Blank), QStringLiteral("wygas"), QStringLiteral("Wyga\u015b")},
        {digitModeWord(DigitMode::Raw), QStringLiteral("0-9")}};
    return words;
}

const QList<QStringList> &ledInputWords() {
    static const QList<QStringList> words{{ledWord(LedLight::Off), QStringLiteral("grey")},
                                          {ledWord(LedLight::Green), QStringLiteral("lime")},
                                          {ledWord(LedLight::Red)}};
    return words;
}

} // namespace qvd::ctl
