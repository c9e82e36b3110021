// Text of one line of the traffic trace: "TX: " or "RX: ", then "HH," per byte.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace qvd {

inline constexpr QStringView kTracePrefixTx = u"TX: ";
inline constexpr QStringView kTracePrefixRx = u"RX: ";

QString traceLineText(QStringView prefix, QByteArrayView bytes);

} // namespace qvd
