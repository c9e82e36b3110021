// What qvdctl says for each of the firmware loader's and the upload's
// messages: English, with the data the message carries.
#include "firmwarewords.h"

#include <QRegularExpression>
#include <QTest>

using namespace qvd;
using namespace qvd::ctl;

using Code = FirmwareMessage::Code;
using FileType = FirmwareMessage::FileType;

// Qt Test runs each slot ending in _data first to fill a table of rows, then runs the slot of the
// same name once per row, where QFETCH reads each column by its name and type.
class TestFirmwareWords : public QObject {
    Q_OBJECT
private slots:
    // The first five columns are the five FirmwareMessage constructor arguments, in order, and the
    // last is the exact sentence expected. A row that has no use for a column passes "" or 0
    // there.
    void text_data();
    void text();
    void portLost_data();
    void portLost();
};

void TestFirmwareWords::text_data() {
    QTest::addColumn<Code>("code");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<FileType>("fileType");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("text");

    // The path holds a space and a dotted version, and the expected texts repeat it exactly as
    // given, with no quoting.
    const QString file = QStringLiteral("/tmp/qvd 0.5.qvx");
    QTest::newRow("cannot open") << Code::CannotOpen << file << "No such file or directory"
                                 << FileType::Other << qint64(0)
                                 << "Cannot open /tmp/qvd 0.5.qvx: No such file or directory";
    // NotRegularFile rows leave the reason empty, so each sentence can only come from the
    // FileType. There is one row for each kind of file.
    QTest::newRow("a directory") << Code::NotRegularFile << file << "" << FileType::Directory
                                 << qint64(0)
                                 << "Cannot open /tmp/qvd 0.5.qvx: it is a directory, not a "
                                    "regular file";
    QTest::newRow("a FIFO") << Code::NotRegularFile << file << "" << FileType::Fifo << qint64(0)
                            << "Cannot open /tmp/qvd 0.5.qvx: it is a FIFO (named pipe), not a "
                               "regular file";
    QTest::newRow("a character device")
        << Code::NotRegularFile << "/dev/null"
        << "" << FileType::CharacterDevice << qint64(0)
        << "Cannot open /dev/null: it is a character device, not a regular file";
    QTest::newRow("a block device") << Code::NotRegularFile << "/dev/sda"
                                    << "" << FileType::BlockDevice << qint64(0)
                                    << "Cannot open /dev/sda: it is a block device, not a regular "
                                       "file";
    QTest::newRow("a socket") << Code::NotRegularFile << file << "" << FileType::Socket << qint64(0)
                              << "Cannot open /tmp/qvd 0.5.qvx: it is a socket, not a regular "
                                 "file";
    QTest::newRow("cannot read") << Code::CannotRead << file << "Input/output error"
                                 << FileType::Other << qint64(0)
                                 << "Cannot read /tmp/qvd 0.5.qvx: Input/output error";
    // Size 4 is one below the smallest allowed size of 5, and the sentence states the whole 5 to
    // 65535 range.
    QTest::newRow("too short") << Code::WrongSize << file << "" << FileType::Other << qint64(4)
                               << "/tmp/qvd 0.5.qvx is not a firmware file: it is 4 bytes long, "
                                  "a firmware file has 5 to 65535 bytes";
    // Size 1 checks that the sentence says "byte" rather than "bytes".
    QTest::newRow("one byte") << Code::WrongSize << file << "" << FileType::Other << qint64(1)
                              << "/tmp/qvd 0.5.qvx is not a firmware file: it is 1 byte long, "
                                 "a firmware file has 5 to 65535 bytes";
    // A file name is passed here, yet the expected text names only the fault, so any path in this
    // sentence would fail the comparison.
    QTest::newRow("wrong format") << Code::WrongFormat << file << "" << FileType::Other << qint64(8)
                                  << "not a firmware file: it does not begin with \"qvx\"";
    QTest::newRow("wrong check byte")
        << Code::WrongCheckByte << file << "" << FileType::Other << qint64(8)
        << "the file is damaged: its check byte does not match";
    // Upload rows pass an empty file and reason, because their sentences are fixed words.
    QTest::newRow("warning") << Code::UploadWarning << ""
                             << "" << FileType::Other << qint64(0)
                             << "do not switch the board off until the upload has finished";
    QTest::newRow("done") << Code::UploadDone << ""
                          << "" << FileType::Other << qint64(0) << "upload finished";
    QTest::newRow("failed") << Code::UploadFailed << ""
                            << "" << FileType::Other << qint64(0)
                            << "no answer from the board, the upload failed";
    // For WriteFailed the reason is the whole sentence, with nothing added before or after it.
    QTest::newRow("write failed: the port's own words")
        << Code::WriteFailed << ""
        << "Input/output error" << FileType::Other << qint64(0) << "Input/output error";
}

void TestFirmwareWords::text() {
    QFETCH(Code, code);
    QFETCH(QString, file);
    QFETCH(QString, reason);
    QFETCH(FileType, fileType);
    QFETCH(qint64, size);
    QFETCH(QString, text);

    // The message is built from the row and rendered by firmwareMessageText. QCOMPARE needs an
    // exact match, and the letter check after it runs on every row's output.
    const QString said = firmwareMessageText(FirmwareMessage(code, file, reason, fileType, size));
    QCOMPARE(said, text);
    // English only: no Polish letter.
    QVERIFY2(!said.contains(QRegularExpression(QStringLiteral("[ąćęłńóśźżĄĆĘŁŃÓŚŹŻ]"))),
             qPrintable(said));
}

// The port and the percent are set as fields after the message is built, so this table carries
// them as columns of their own.
void TestFirmwareWords::portLost_data() {
    QTest::addColumn<Code>("code");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("percent");
    QTest::addColumn<QString>("text");
    // The port named, and what the board may be left in.
    QTest::newRow("after the restart request")
        << Code::PortLost << "/dev/ttyUSB0" << 31
        << QStringLiteral(
               "port /dev/ttyUSB0 went away during the upload, at 31 %: the board may wait "
               "in its bootloader: run flash --force again once the port is back");
    // The percent is 0 here and the sentence gives no percent at all, because nothing had been
    // sent yet.
    QTest::newRow("before the restart request")
        << Code::PortLostBeforeRestart << "COM3" << 0
        << QStringLiteral(
               "port COM3 went away before the upload began: nothing was sent, the board "
               "keeps its firmware");
}

void TestFirmwareWords::portLost() {
    QFETCH(Code, code);
    QFETCH(QString, port);
    QFETCH(int, percent);
    QFETCH(QString, text);
    // Neither expected text contains the reason passed here, so these two codes must leave the
    // reason out of their sentences.
    FirmwareMessage message(code, {}, QStringLiteral("No such file or directory"));
    message.port = port;
    message.percent = percent;
    QCOMPARE(firmwareMessageText(message), text);
    // Both port-lost codes must also be ranked as errors, whatever their wording.
    QCOMPARE(messageSeverity(code), MessageSeverity::Error);
}

// QTEST_GUILESS_MAIN starts a QCoreApplication with no GUI. The .moc include is needed because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestFirmwareWords)
#include "tst_firmwarewords.moc"
