#include "boardwords.h"

#include "commandline.h"

namespace qvd::ctl {

// The other words are the service window's names (its Polish and its English
// items: "Mod Bus", "Odkurzacz", "Cyfra", "Digit", "Wyga\u015b", "0-9"; the
// panel colours grey and lime), the Polish words for the rest, and "cyfra"
// and "0-9", which qvdctl took before.

const ValueWords &operatingModeWords() {
    static const ValueWords words{{QStringLiteral("modbus"), QStringLiteral("Mod Bus")},
                                  {QStringLiteral("vacuum"), QStringLiteral("odkurzacz")},
                                  {QStringLiteral("dispenser"), QStringLiteral("dozownik")}};
    return words;
}

const ValueWords &digitModeWords() {
    static const ValueWords words{
        {QStringLiteral("figure"), QStringLiteral("cyfra"), QStringLiteral("digit")},
        {QStringLiteral("dash"), QStringLiteral("kreska"), QStringLiteral("-----------")},
        {QStringLiteral("blank"), QStringLiteral("wyga\u015b")},
        {QStringLiteral("raw"), QStringLiteral("0-9")}};
    return words;
}

const ValueWords &ledWords() {
    static const ValueWords words{
        {QStringLiteral("off"), QStringLiteral("grey"), QStringLiteral("gray"),
         QStringLiteral("szara"), QStringLiteral("wy\u0142\u0105czona")},
        {QStringLiteral("green"), QStringLiteral("lime"), QStringLiteral("zielona")},
        {QStringLiteral("red"), QStringLiteral("czerwona")}};
    return words;
}

const ValueWords &switchWords() {
    static const ValueWords words{
        {QStringLiteral("off"), QStringLiteral("wy\u0142"), QStringLiteral("wy\u0142\u0105czone")},
        {QStringLiteral("on"), QStringLiteral("w\u0142"), QStringLiteral("w\u0142\u0105czone")}};
    return words;
}

const ValueWords &pulseWords() {
    static const ValueWords words{{QStringLiteral("vacuum"), QStringLiteral("odkurzacz")},
                                  {QStringLiteral("dispenser"), QStringLiteral("dozownik")}};
    return words;
}

namespace {

QString printed(const ValueWords &words, int value) {
    if (value >= 0 && value < words.size())
        return words[value].first();
    return QStringLiteral("unknown");
}

// Lower case without the marks of the Polish letters: "Wyga\u015b" and "wygas"
// alike. The l with stroke has no decomposition of its own.
QString folded(const QString &word) {
    QString out;
    for (const QChar c : word.toLower().normalized(QString::NormalizationForm_D)) {
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        out += c == QChar(0x0142) ? QLatin1Char('l') : c;
    }
    return out;
}

} // namespace

QString modeWord(OperatingMode mode) {
    return printed(operatingModeWords(), static_cast<int>(mode));
}

QString digitModeWord(DigitMode mode) { return printed(digitModeWords(), static_cast<int>(mode)); }

QString ledWord(LedLight light) { return printed(ledWords(), static_cast<int>(light)); }

QString switchWord(bool on) { return printed(switchWords(), on ? 1 : 0); }

std::optional<int> valueOfWord(const ValueWords &words, const QString &text) {
    const QString t = text.trimmed();
    if (const std::optional<qlonglong> value = wholeNumber(t))
        return *value >= 0 && *value < words.size() ? std::optional(static_cast<int>(*value))
                                                    : std::nullopt;
    const QString wanted = folded(t);
    for (qsizetype i = 0; i < words.size(); ++i) {
        for (const QString &word : words[i]) {
            if (folded(word) == wanted)
                return static_cast<int>(i);
        }
    }
    return std::nullopt;
}

} // namespace qvd::ctl
