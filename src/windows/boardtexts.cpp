/*
 * Builds the user-facing texts of the board windows, translated in the "BoardTexts" context: combo
 * box items, messages for encoding errors and failed file writes, and advice for a command whose
 * answer came late. Strings made with QStringLiteral are not translated and read the same in every
 * language.
 */
#include "windows/boardtexts.h"

#include <QCoreApplication>

namespace qvd {

QStringList digitModeItems() {
    // The separator and "0-9" stay untranslated; the other two items go through translation.
    return QStringList{QCoreApplication::translate("BoardTexts", "Cyfra"),
                       QStringLiteral("-----------"),
                       QCoreApplication::translate("BoardTexts", "Wygaś"), QStringLiteral("0-9")};
}

QStringList modeItems() {
    return QStringList{QStringLiteral("Mod Bus"),
                       QCoreApplication::translate("BoardTexts", "Odkurzacz"),
                       QCoreApplication::translate("BoardTexts", "Dozownik")};
}

QString encodeErrorText(const Error &error) {
    // Three kinds get fixed translated texts; any other kind shows the error's own text as given.
    switch (error.kind) {
    case Error::Kind::DisplayNumber:
        return QCoreApplication::translate(
            "BoardTexts", "Liczba na wyświetlaczu musi być liczbą całkowitą od 0 do 1023.");
    case Error::Kind::DigitMode:
        return QCoreApplication::translate("BoardTexts", "Wybierz tryb każdej z trzech cyfr.");
    case Error::Kind::OperatingMode:
        return QCoreApplication::translate("BoardTexts", "Wybierz tryb pracy.");
    default: break;
    }
    return error.text;
}

QString writeFailureText(const WriteFailure &failure) {
    const QString cause = failure.systemText;
    QString text;
    switch (failure.kind) {
    // A refused path is not a regular file, and the message names what it is instead. No system
    // cause is added, and the return is early, so the note about the previous file is never
    // appended.
    case WriteFailure::Kind::Refused:
        switch (failure.target) {
        case FileTarget::Directory:
            return QCoreApplication::translate("BoardTexts",
                                               "To jest katalog, nie plik. Niczego nie zapisano.");
        case FileTarget::Fifo:
            return QCoreApplication::translate(
                "BoardTexts", "To jest potok nazwany (FIFO), nie plik. Pozostawiono go bez zmian.");
        case FileTarget::Socket:
            return QCoreApplication::translate(
                "BoardTexts", "To jest gniazdo, nie plik. Pozostawiono je bez zmian.");
        case FileTarget::BlockDevice:
            return QCoreApplication::translate(
                "BoardTexts", "To jest urządzenie blokowe, nie plik. Pozostawiono je bez zmian.");
        case FileTarget::Missing:
        case FileTarget::Regular:
        case FileTarget::CharDevice:
        // These targets have no message of their own and get the general one below.
        case FileTarget::Other: break;
        }
        return QCoreApplication::translate("BoardTexts",
                                           "To nie jest zwykły plik. Pozostawiono go bez zmian.");
    case WriteFailure::Kind::Examine:
        // Examine also returns early: the note about the previous file is not added.
        return QCoreApplication::translate("BoardTexts", "Nie można sprawdzić tej ścieżki: %1")
            .arg(cause);
    case WriteFailure::Kind::Create:
        // A character device is opened rather than created, so it gets its own wording.
        text = failure.target == FileTarget::CharDevice
                   ? QCoreApplication::translate("BoardTexts", "Nie można otworzyć urządzenia: %1")
                         .arg(cause)
                   : QCoreApplication::translate("BoardTexts", "Nie można utworzyć pliku: %1")
                         .arg(cause);
        break;
    case WriteFailure::Kind::Write:
        text = QCoreApplication::translate("BoardTexts", "Zapis się nie powiódł: %1").arg(cause);
        break;
    case WriteFailure::Kind::Sync:
        text =
            QCoreApplication::translate("BoardTexts", "Nie udało się utrwalić danych na dysku: %1")
                .arg(cause);
        break;
    case WriteFailure::Kind::Close:
        text = QCoreApplication::translate("BoardTexts",
                                           "Zamknięcie zapisanego pliku się nie powiodło: %1")
                   .arg(cause);
        break;
    case WriteFailure::Kind::Replace:
        text = QCoreApplication::translate("BoardTexts", "Nowy plik nie mógł zastąpić starego: %1")
                   .arg(cause);
        break;
    }
    // The note goes on a new line and only when the target is a regular file. For example, a
    // failed Write to a regular file gives the write message with the cause, then the note about
    // the previous file on the next line.
    if (failure.target == FileTarget::Regular)
        text += QCoreApplication::translate("BoardTexts", "\nPoprzedni plik pozostał bez zmian.");
    return text;
}

QString lateCommandText(std::int64_t answerMs, std::int64_t timeoutMs, int suggestedMs) {
    // The chained arg calls fill %1, %2 and %3 in order. For example, 350, 200 and 500 give an
    // answer after 350 ms, a time-out of 200 ms and advice to set 500 ms.
    return QCoreApplication::translate(
               "BoardTexts",
               "Tablica wykonała polecenie, ale jej odpowiedź przyszła po %1 ms, po upływie "
               "czasu oczekiwania na odpowiedź (%2 ms). Ustaw czas oczekiwania na %3 ms "
               "(kliknij stan łącza na pasku stanu).")
        .arg(answerMs)
        .arg(timeoutMs)
        .arg(suggestedMs);
}

} // namespace qvd
