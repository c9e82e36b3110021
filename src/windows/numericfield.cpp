/*
 * Parses number-box text strictly into a 32-bit int, rejects negatives for count, time and address
 * boxes, and decides what text a box keeps when it is left. numericFieldExit builds on boxNumber,
 * which builds on toInt32; every failure is one Conversion error quoting the whole text.
 */
#include "windows/numericfield.h"

#include <cstdint>
#include <limits>

namespace qvd {

Result<int> toInt32(const QString &text) {
    const auto fail = [&text]() -> Result<int> {
        return Error{Error::Kind::Conversion,
                     QStringLiteral("'%1' is not a valid integer value").arg(text)};
    };
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Nothing left after the blanks and the sign, as in "", "   " or "-", is no number.
    if (i == text.size())
        return fail();
    // Accumulate as a negative magnitude so INT32_MIN fits.
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return fail();
        value = value * 10 + (c - u'0');
        // Stopping at INT32_MAX + 1 keeps the 64-bit value from overflowing on long runs of
        // digits; that one extra value survives only as "-2147483648", while "2147483648" is
        // turned away below.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1)
            return fail();
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<std::int32_t>::max())
        return fail();
    return static_cast<int>(value);
}

Result<int> boxNumber(const QString &text) {
    const Result<int> number = toInt32(text);
    if (number && number.value() < 0)
        return Error{Error::Kind::Conversion,
                     QStringLiteral("'%1' is not a valid integer value").arg(text)};
    return number;
}

bool numericKeyAllowed(QChar c) { return c == u'\r' || c == u'\b' || (c >= u'0' && c <= u'9'); }

Result<QString> numericFieldExit(const QString &text, const QString &emptyDefault, bool bounded) {
    if (text.isEmpty())
        return emptyDefault;
    if (!bounded)
        return text;
    const Result<int> number = boxNumber(text);
    if (!number)
        return number.error();
    if (number.value() > kFieldUpperBound)
        return QString::number(kFieldUpperBound);
    // The text stays as typed, so "007" is kept and not rewritten as "7".
    return text;
}

} // namespace qvd
