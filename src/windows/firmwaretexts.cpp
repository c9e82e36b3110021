/*
 * Turns a firmware loader or upload message into the sentence shown in the window's box, in the
 * window's language. Each message code picks one Polish source text, and its placeholders are
 * filled from the message's file, reason, size, port or percent fields. The hidden FirmwareTexts
 * class exists only to give those texts a translation context, and firmwareMessageText is the one
 * way in from outside.
 */
#include "windows/firmwaretexts.h"

#include "firmware/firmwareloader.h"

#include <QCoreApplication>

namespace qvd {

namespace {

// Q_DECLARE_TR_FUNCTIONS gives this plain class a static tr() whose translation context is
// "FirmwareTexts", so its texts are looked up under that name in the window's translation.
class FirmwareTexts {
    Q_DECLARE_TR_FUNCTIONS(FirmwareTexts)
public:
    static QString fileTypeText(FirmwareMessage::FileType type);
    static QString text(const FirmwareMessage &message);
};

QString FirmwareTexts::fileTypeText(FirmwareMessage::FileType type) {
    using FileType = FirmwareMessage::FileType;
    // Only used to fill the NotRegularFile sentence, where the result stands after "to jest", so
    // each text is a noun phrase.
    switch (type) {
    case FileType::Directory: return tr("katalog");
    case FileType::Fifo: return tr("potok nazwany (FIFO)");
    case FileType::CharacterDevice: return tr("urządzenie znakowe");
    case FileType::BlockDevice: return tr("urządzenie blokowe");
    case FileType::Socket: return tr("gniazdo");
    case FileType::Device: return tr("urządzenie");
    // Other, and any value outside the enum, falls through to the generic text after the switch.
    case FileType::Other: break;
    }
    return tr("coś innego niż plik");
}

QString FirmwareTexts::text(const FirmwareMessage &message) {
    using Code = FirmwareMessage::Code;
    switch (message.code) {
    case Code::CannotOpen:
        // The two-argument arg() fills %1 and %2 in one pass.
        return tr("Nie można otworzyć pliku %1: %2").arg(message.file, message.reason);
    case Code::NotRegularFile:
        return tr("Nie można otworzyć %1: to jest %2, a nie zwykły plik")
            .arg(message.file, fileTypeText(message.fileType));
    case Code::CannotRead:
        return tr("Nie można odczytać pliku %1: %2").arg(message.file, message.reason);
    case Code::WrongSize:
        // The size bounds come from the loader's constants, so the sentence always shows the range
        // the loader checks against.
        return tr("Plik %1 nie jest plikiem firmware: ma %2 B, a plik firmware ma od %3 do %4 B")
            .arg(message.file)
            .arg(message.size)
            .arg(kMinFirmwareFileSize)
            .arg(kMaxFirmwareFileSize);
    case Code::WrongFormat: return tr("Zly format pliku");
    case Code::WrongCheckByte: return tr("Bląd CRC pliku konfiguracji");
    case Code::UploadWarning: return tr("NIE WYŁĄCZAJ Wyswietlacza QVD Z ZASILANIA");
    case Code::UploadDone: return tr("Aktualizacja zakonczona");
    case Code::UploadFailed: return tr("Brak odpowiedzi z QVD, aktualizacja nieudana");
    // The reason is shown as it comes, without translation.
    case Code::WriteFailed: return message.reason;
    case Code::PortLost:
        // The % after %2 stays literal because a percent sign not followed by a digit is no
        // placeholder; with port COM3 at 42 the text reads "Port COM3 ... przy 42 %".
        return tr("Port %1 zniknął w trakcie aktualizacji, przy %2 %: aktualizacja nieudana. "
                  "Wyświetlacz QVD może czekać w bootloaderze: gdy port wróci, uruchom "
                  "aktualizację ponownie.")
            .arg(message.port)
            .arg(message.percent);
    case Code::PortLostBeforeRestart:
        return tr("Port %1 zniknął, zanim aktualizacja się zaczęła: do wyświetlacza QVD nic nie "
                  "wysłano, działa na dotychczasowym firmware. Gdy port wróci, uruchom "
                  "aktualizację ponownie.")
            .arg(message.port);
    }
    // Reached only for a code outside the enum: the box then gets an empty string.
    return {};
}

} // namespace

QString firmwareMessageText(const FirmwareMessage &message) { return FirmwareTexts::text(message); }

} // namespace qvd
