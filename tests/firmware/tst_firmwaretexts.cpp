// The window's words for the firmware loader's and the upload's messages:
// each code in its box, with its data, in Polish; the texts the window has
// always shown for the file checks and the upload are kept letter for letter.
#include "recordingmessagesink.h"
#include "windows/firmwaretexts.h"
#include "windows/messagesink.h"

#include <QTest>

using namespace qvd;

using Code = FirmwareMessage::Code;
using FileType = FirmwareMessage::FileType;

// Three table-driven checks: each *_data slot fills rows and QtTest runs the matching slot once
// per row, so a new code needs a row in every table that should cover it.
class TestFirmwareTexts : public QObject {
    Q_OBJECT
private slots:
    void text_data();
    void text();
    void portLost_data();
    void portLost();
    void beepBeforeTheBox_data();
    void beepBeforeTheBox();
};

// Each row pairs a code and the data a message may carry with the box kind and the exact text; the
// columns are fetched by name in text(), so their names and types must match there.
void TestFirmwareTexts::text_data() {
    QTest::addColumn<Code>("code");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<FileType>("fileType");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<MessageSink::Kind>("kind");
    QTest::addColumn<QString>("text");

    // The path holds a space and a dot, and the expected texts show it inserted unchanged and
    // unquoted.
    const QString file = QStringLiteral("/home/serwis/qvd 0.5.qvx");
    const auto error = MessageSink::Kind::Error;
    QTest::newRow("cannot open")
        << Code::CannotOpen << file << "No such file or directory" << FileType::Other << qint64(0)
        << error << "Nie można otworzyć pliku /home/serwis/qvd 0.5.qvx: No such file or directory";
    QTest::newRow("a directory")
        << Code::NotRegularFile << file << "" << FileType::Directory << qint64(0) << error
        << "Nie można otworzyć /home/serwis/qvd 0.5.qvx: to jest katalog, a nie zwykły plik";
    QTest::newRow("a FIFO") << Code::NotRegularFile << file << "" << FileType::Fifo << qint64(0)
                            << error
                            << "Nie można otworzyć /home/serwis/qvd 0.5.qvx: to jest potok "
                               "nazwany (FIFO), a nie zwykły plik";
    // The name comes from the message itself: this row's text shows /dev/null, not the path used
    // by the other rows.
    QTest::newRow("a character device")
        << Code::NotRegularFile << "/dev/null"
        << "" << FileType::CharacterDevice << qint64(0) << error
        << "Nie można otworzyć /dev/null: to jest urządzenie znakowe, a nie zwykły plik";
    QTest::newRow("cannot read")
        << Code::CannotRead << file << "Input/output error" << FileType::Other << qint64(0) << error
        << "Nie można odczytać pliku /home/serwis/qvd 0.5.qvx: Input/output error";
    // Sizes 4 and 70000 lie below and above the stated 5 to 65535 B range; the text prints the
    // size it was given, not a bound.
    QTest::newRow("too short") << Code::WrongSize << file << "" << FileType::Other << qint64(4)
                               << error
                               << "Plik /home/serwis/qvd 0.5.qvx nie jest plikiem firmware: ma "
                                  "4 B, a plik firmware ma od 5 do 65535 B";
    QTest::newRow("too long") << Code::WrongSize << file << "" << FileType::Other << qint64(70000)
                              << error
                              << "Plik /home/serwis/qvd 0.5.qvx nie jest plikiem firmware: ma "
                                 "70000 B, a plik firmware ma od 5 do 65535 B";
    // These two texts hold neither the file nor the size, though both rows pass them, so the
    // wording for these codes is fixed.
    QTest::newRow("wrong format") << Code::WrongFormat << file << "" << FileType::Other << qint64(8)
                                  << error << "Zly format pliku";
    QTest::newRow("wrong check byte") << Code::WrongCheckByte << file << "" << FileType::Other
                                      << qint64(8) << error << "Bląd CRC pliku konfiguracji";
    // Of this table, only the warning and the done rows expect a kind other than Error.
    QTest::newRow("warning") << Code::UploadWarning << ""
                             << "" << FileType::Other << qint64(0) << MessageSink::Kind::Warning
                             << "NIE WYŁĄCZAJ Wyswietlacza QVD Z ZASILANIA";
    QTest::newRow("done") << Code::UploadDone << ""
                          << "" << FileType::Other << qint64(0) << MessageSink::Kind::Information
                          << "Aktualizacja zakonczona";
    QTest::newRow("failed") << Code::UploadFailed << ""
                            << "" << FileType::Other << qint64(0) << error
                            << "Brak odpowiedzi z QVD, aktualizacja nieudana";
    // For WriteFailed the whole text is the reason string, passed through unchanged.
    QTest::newRow("write failed: the port's own words")
        << Code::WriteFailed << ""
        << "Input/output error" << FileType::Other << qint64(0) << error << "Input/output error";
}

// The kind is checked through messageKind(code) alone, so it may not depend on the file, reason or
// size.
void TestFirmwareTexts::text() {
    QFETCH(Code, code);
    QFETCH(QString, file);
    QFETCH(QString, reason);
    QFETCH(FileType, fileType);
    QFETCH(qint64, size);
    QFETCH(MessageSink::Kind, kind);
    QFETCH(QString, text);

    const FirmwareMessage message(code, file, reason, fileType, size);
    QCOMPARE(firmwareMessageText(message), text);
    QCOMPARE(messageKind(code), kind);
}

// The port name and the percent both show up in the first text; the second row's text has no
// percent, so its 0 is never printed.
void TestFirmwareTexts::portLost_data() {
    QTest::addColumn<Code>("code");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("text");
    // The port named, and what the board may be left in.
    QTest::newRow("after the restart request")
        << Code::PortLost << "/dev/ttyUSB0" << 31
        << QStringLiteral("Port /dev/ttyUSB0 zniknął w trakcie aktualizacji, przy 31 %: "
                          "aktualizacja nieudana. "
                          "Wyświetlacz QVD może czekać w bootloaderze: gdy port wróci, uruchom "
                          "aktualizację ponownie.");
    QTest::newRow("before the restart request")
        << Code::PortLostBeforeRestart << "COM3" << 0
        << QStringLiteral(
               "Port COM3 zniknął, zanim aktualizacja się zaczęła: do wyświetlacza QVD nic nie "
               "wysłano, działa na dotychczasowym firmware. Gdy port wróci, uruchom "
               "aktualizację ponownie.");
}

void TestFirmwareTexts::portLost() {
    QFETCH(Code, code);
    QFETCH(QString, port);
    QFETCH(int, percent);
    QFETCH(QString, text);
    // The reason is set but appears in neither expected text, so the port-lost wording ignores it;
    // port and percent are filled in after construction.
    FirmwareMessage message(code, {}, QStringLiteral("No such file or directory"));
    message.port = port;
    message.percent = percent;
    QCOMPARE(firmwareMessageText(message), text);
    QCOMPARE(messageKind(code), MessageSink::Kind::Error);
}

// Twelve codes, each with whether a beep must come before its box; only WrongCheckByte,
// UploadWarning, UploadFailed and the two port-lost codes beep.
void TestFirmwareTexts::beepBeforeTheBox_data() {
    QTest::addColumn<Code>("code");
    QTest::addColumn<bool>("beep");
    QTest::newRow("cannot open") << Code::CannotOpen << false;
    QTest::newRow("no regular file") << Code::NotRegularFile << false;
    QTest::newRow("cannot read") << Code::CannotRead << false;
    QTest::newRow("wrong size") << Code::WrongSize << false;
    QTest::newRow("wrong format") << Code::WrongFormat << false;
    QTest::newRow("wrong check byte") << Code::WrongCheckByte << true;
    QTest::newRow("warning before the upload") << Code::UploadWarning << true;
    QTest::newRow("done") << Code::UploadDone << false;
    QTest::newRow("failed") << Code::UploadFailed << true;
    QTest::newRow("write failed") << Code::WriteFailed << false;
    QTest::newRow("port lost") << Code::PortLost << true;
    QTest::newRow("port lost before the restart") << Code::PortLostBeforeRestart << true;
}

void TestFirmwareTexts::beepBeforeTheBox() {
    // The beep comes first, then the box, for the codes the window beeps on.
    QFETCH(Code, code);
    QFETCH(bool, beep);
    // The sink records, in order, "beep" and the name of each box shown, so this test checks order
    // and count, not wording.
    RecordingMessageSink sink;
    // The message carries only the code, so whether a beep sounds must follow from the code with
    // no file, reason or size.
    showFirmwareMessage(sink, FirmwareMessage{code});
    const QString box = firmwareMessageName(FirmwareMessage{code});
    // With a beep the list must be exactly the beep and then the box; a second box, or a beep
    // after the box, fails the comparison.
    QCOMPARE(sink.events, beep ? (QStringList{"beep", box}) : (QStringList{box}));
}

QTEST_GUILESS_MAIN(TestFirmwareTexts)
#include "tst_firmwaretexts.moc"
