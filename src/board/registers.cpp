/*
 * Gives the item lists for a digit's mode and for the board's operating mode, each built once on
 * first call and returned by reference.
 */
#include "board/registers.h"

namespace qvd {

const QStringList &digitModeItems() {
    // Four items, one for each of kDigitModeCount.
    static const QStringList items{QStringLiteral("Cyfra"), QStringLiteral("-----------"),
                                   QStringLiteral("Wygaś"), QStringLiteral("0-9")};
    return items;
}

const QStringList &modeItems() {
    // Three items, one for each of kModeCount.
    static const QStringList items{QStringLiteral("Mod Bus"), QStringLiteral("Odkurzacz"),
                                   QStringLiteral("Dozownik")};
    return items;
}

} // namespace qvd
