// Text of one line of the traffic trace: "TX: " or "RX: ", then "HH," per byte.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace qvd {

inline constexpr QStringView kTracePrefixTx = u"TX: ";
inline constexpr QStringView kTracePrefixRx = u"RX: ";
// The adapter's echo of a frame just sent, dropped before it is read.
inline constexpr QStringView kTracePrefixEcho = u"ECHO: ";

QString traceLineText(QStringView prefix, QByteArrayView bytes);

} // namespace qvd
