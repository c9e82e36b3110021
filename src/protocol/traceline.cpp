/*
 * Formats bytes as the prefix followed by two uppercase hex digits and a comma for each byte.
 */
#include "protocol/traceline.h"

namespace qvd {

QString traceLineText(QStringView prefix, QByteArrayView bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    QString line;
    // Each byte takes three characters; 0x0A becomes "0A,".
    line.reserve(prefix.size() + bytes.size() * 3);
    line.append(prefix);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        line.append(QLatin1Char(kHex[b >> 4]));
        line.append(QLatin1Char(kHex[b & 0xF]));
        line.append(QLatin1Char(','));
    }
    return line;
}

} // namespace qvd
