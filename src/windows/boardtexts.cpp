#include "windows/boardtexts.h"

namespace qvd {

const QStringList &digitModeItems() {
    static const QStringList items{QStringLiteral("Cyfra"), QStringLiteral("-----------"),
                                   QStringLiteral("Wygaś"), QStringLiteral("0-9")};
    return items;
}

const QStringList &modeItems() {
    static const QStringList items{QStringLiteral("Mod Bus"), QStringLiteral("Odkurzacz"),
                                   QStringLiteral("Dozownik")};
    return items;
}

QString encodeErrorText(const Error &error) {
    switch (error.kind) {
    case Error::Kind::DisplayNumber:
        return QStringLiteral("Liczba na wyświetlaczu musi być liczbą całkowitą od 0 do 1023.");
    case Error::Kind::DigitMode: return QStringLiteral("Wybierz tryb każdej z trzech cyfr.");
    case Error::Kind::OperatingMode: return QStringLiteral("Wybierz tryb pracy.");
    default: break;
    }
    return error.text;
}

} // namespace qvd
