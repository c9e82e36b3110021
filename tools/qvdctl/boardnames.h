// The names qvdctl prints and accepts for the board's modes: the names the
// board's own documentation gives them.
#pragma once

#include <QStringList>

namespace qvd::ctl {

// A digit's mode by its 2-bit value.
inline const QStringList &digitModeNames() {
    static const QStringList names{QStringLiteral("Cyfra"), QStringLiteral("-----------"),
                                   QStringLiteral("Wygaś"), QStringLiteral("0-9")};
    return names;
}

// The operating mode by the value register 100 reports.
inline const QStringList &operatingModeNames() {
    static const QStringList names{QStringLiteral("Mod Bus"), QStringLiteral("Odkurzacz"),
                                   QStringLiteral("Dozownik")};
    return names;
}

} // namespace qvd::ctl
