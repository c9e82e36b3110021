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

QString writeFailureText(const WriteFailure &failure) {
    const QString cause = failure.systemText;
    QString text;
    switch (failure.kind) {
    case WriteFailure::Kind::Refused:
        switch (failure.target) {
        case FileTarget::Directory:
            return QStringLiteral("To jest katalog, nie plik. Niczego nie zapisano.");
        case FileTarget::Fifo:
            return QStringLiteral(
                "To jest potok nazwany (FIFO), nie plik. Pozostawiono go bez zmian.");
        case FileTarget::Socket:
            return QStringLiteral("To jest gniazdo, nie plik. Pozostawiono je bez zmian.");
        case FileTarget::BlockDevice:
            return QStringLiteral(
                "To jest urządzenie blokowe, nie plik. Pozostawiono je bez zmian.");
        case FileTarget::Missing:
        case FileTarget::Regular:
        case FileTarget::CharDevice:
        case FileTarget::Other: break;
        }
        return QStringLiteral("To nie jest zwykły plik. Pozostawiono go bez zmian.");
    case WriteFailure::Kind::Examine:
        return QStringLiteral("Nie można sprawdzić tej ścieżki: %1").arg(cause);
    case WriteFailure::Kind::Create:
        text = failure.target == FileTarget::CharDevice
                   ? QStringLiteral("Nie można otworzyć urządzenia: %1").arg(cause)
                   : QStringLiteral("Nie można utworzyć pliku: %1").arg(cause);
        break;
    case WriteFailure::Kind::Write:
        text = QStringLiteral("Zapis się nie powiódł: %1").arg(cause);
        break;
    case WriteFailure::Kind::Sync:
        text = QStringLiteral("Nie udało się utrwalić danych na dysku: %1").arg(cause);
        break;
    case WriteFailure::Kind::Close:
        text = QStringLiteral("Zamknięcie zapisanego pliku się nie powiodło: %1").arg(cause);
        break;
    case WriteFailure::Kind::Replace:
        text = QStringLiteral("Nowy plik nie mógł zastąpić starego: %1").arg(cause);
        break;
    }
    if (failure.target == FileTarget::Regular)
        text += QStringLiteral("\nPoprzedni plik pozostał bez zmian.");
    return text;
}

} // namespace qvd
