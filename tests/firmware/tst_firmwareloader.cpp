#include "firmware/firmwareloader.h"
#include "firmwareimage.h"
#include "firmwaremessagenames.h"
#include "goldenframes.h"
#include "hexbytes.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace qvd;

namespace {

const QString kWrongFormat = QStringLiteral("E:WrongFormat");
const QString kWrongCheck = QStringLiteral("E:WrongCheckByte");

// The loader's messages of its last load, as "E:WrongFormat".
QStringList said(const FirmwareLoader &loader) { return firmwareMessageNames(loader.messages()); }

// A file of `size` bytes whose checks pass (for size >= 4).
QByteArray validFile(qsizetype size) {
    return makeFirmwareFile(firmwareBytes(std::max<qsizetype>(size - 4, 0)));
}

} // namespace

class TestFirmwareLoader : public QObject {
    Q_OBJECT
private slots:
    void init();
    void loads_data();
    void loads();
    void refusesSizesOutsideTheFormat_data();
    void refusesSizesOutsideTheFormat();
    void refusesWhatCannotBeOpened_data();
    void refusesWhatCannotBeOpened();
    void refusesWhatIsNoRegularFile_data();
    void refusesWhatIsNoRegularFile();
    void readOnlyFileLoads();
    void failedChecksStillReplaceTheImage();

private:
    QString write(const QString &name, const QByteArray &bytes);
    QTemporaryDir m_dir;
};

QString TestFirmwareLoader::write(const QString &name, const QByteArray &bytes) {
    const QString path = m_dir.filePath(name);
    QFile file(path);
    file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestFirmwareLoader::init() { QVERIFY(m_dir.isValid()); }

void TestFirmwareLoader::loads_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QStringList>("messages");

    QTest::newRow("four firmware bytes") << golden::kFourByteFirmware << true << QStringList();
    QByteArray firmwareByte = golden::kFourByteFirmware;
    firmwareByte[4] = 0x12;
    QTest::newRow("one firmware byte changed") << firmwareByte << false << QStringList{kWrongCheck};
    QByteArray checkByte = golden::kFourByteFirmware;
    checkByte[7] = 0x7A;
    QTest::newRow("check byte changed") << checkByte << false << QStringList{kWrongCheck};
    QTest::newRow("upper-case magic, matching check byte")
        << makeFirmwareFile(hex("01 02 03 04"), "QVX") << false << QStringList{kWrongFormat};
    QByteArray upperOldCheck = golden::kFourByteFirmware;
    upperOldCheck.replace(0, 3, "QVX");
    QTest::newRow("upper-case magic, old check byte")
        << upperOldCheck << false << QStringList{kWrongFormat, kWrongCheck};
    QTest::newRow("five bytes") << makeFirmwareFile(hex("AA")) << true << QStringList();
    QTest::newRow("65,535 bytes") << validFile(65535) << true << QStringList();
    // The check byte covers the magic: a file that is all zeros but "qvx" fails it.
    QByteArray zeros = "qvx" + QByteArray(3, '\0');
    QTest::newRow("check byte without the magic") << zeros << false << QStringList{kWrongCheck};
}

void TestFirmwareLoader::loads() {
    QFETCH(QByteArray, file);
    QFETCH(bool, passed);
    QFETCH(QStringList, messages);
    FirmwareLoader loader;
    QCOMPARE(loader.LoadFirmwareFile(write("f.qvx", file)), passed);
    QCOMPARE(loader.passed(), passed);
    QCOMPARE(said(loader), messages);
    QCOMPARE(int(loader.FirmwareSize()), int(file.size()));
    QCOMPARE(loader.FirmwareImage().size(), kFirmwareImageSize);
    QCOMPARE(spacedHex(loader.FirmwareImage().first(file.size())), spacedHex(file));
}

void TestFirmwareLoader::refusesSizesOutsideTheFormat_data() {
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("empty") << qsizetype(0);
    QTest::newRow("1 byte") << qsizetype(1);
    QTest::newRow("4 bytes, checks would pass") << qsizetype(4);
    QTest::newRow("65,536 bytes") << qsizetype(65536);
    QTest::newRow("70,000 bytes") << qsizetype(70000);
}

void TestFirmwareLoader::refusesSizesOutsideTheFormat() {
    QFETCH(qsizetype, size);
    FirmwareLoader loader;
    const QByteArray earlier = validFile(300);
    QVERIFY(loader.LoadFirmwareFile(write("earlier.qvx", earlier)));
    const QByteArray imageBefore = loader.FirmwareImage();

    const QString path = write("odd.qvx", validFile(size).left(size));
    QVERIFY(!loader.LoadFirmwareFile(path));
    QVERIFY(!loader.passed());
    QCOMPARE(said(loader), QStringList{"E:WrongSize"});
    QCOMPARE(loader.messages()[0].file, QDir::toNativeSeparators(path));
    QCOMPARE(loader.messages()[0].size, qint64(size));
    // Nothing of the refused file reaches the image.
    QCOMPARE(int(loader.FirmwareSize()), int(earlier.size()));
    QCOMPARE(loader.FirmwareImage().size(), kFirmwareImageSize);
    QVERIFY(loader.FirmwareImage() == imageBefore);
}

void TestFirmwareLoader::refusesWhatCannotBeOpened_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("cause"); // in the system's words, or the kind of file
    QTest::newRow("missing file") << "missing.qvx"
                                  << "E:CannotOpen"
                                  << "No such file";
    QTest::newRow("folder") << "folder.qvx"
                            << "E:NotRegularFile"
                            << "";
}

void TestFirmwareLoader::refusesWhatCannotBeOpened() {
    QFETCH(QString, name);
    QFETCH(QString, code);
    QFETCH(QString, cause);
    QVERIFY(QDir(m_dir.path()).mkpath("folder.qvx"));
    FirmwareLoader loader;
    const QString path = m_dir.filePath(name);
    QVERIFY(!loader.LoadFirmwareFile(path));
    QCOMPARE(said(loader), QStringList{code});
    QCOMPARE(loader.messages()[0].file, QDir::toNativeSeparators(path));
    QVERIFY2(loader.messages()[0].reason.contains(cause, Qt::CaseInsensitive),
             qPrintable(loader.messages()[0].reason));
    QCOMPARE(int(loader.FirmwareSize()), 0);
}

void TestFirmwareLoader::refusesWhatIsNoRegularFile_data() {
    QTest::addColumn<QString>("name"); // under the test's directory, or a device
    QTest::addColumn<FirmwareMessage::FileType>("what");
    QTest::newRow("FIFO") << "pipe.qvx" << FirmwareMessage::FileType::Fifo;
    QTest::newRow("directory") << "folder.qvx" << FirmwareMessage::FileType::Directory;
    QTest::newRow("/dev/null") << "/dev/null" << FirmwareMessage::FileType::CharacterDevice;
}

void TestFirmwareLoader::refusesWhatIsNoRegularFile() {
    QFETCH(QString, name);
    QFETCH(FirmwareMessage::FileType, what);
    const QString path = QDir(m_dir.path()).filePath(name);
    const QByteArray encoded = QFile::encodeName(path);
    if (name == QLatin1String("pipe.qvx") && !QFile::exists(path))
        QCOMPARE(::mkfifo(encoded.constData(), 0644), 0);
    if (name == QLatin1String("folder.qvx"))
        QVERIFY(QDir(m_dir.path()).mkpath(name));
    FirmwareLoader loader;
    const QString earlier = write("earlier.qvx", golden::kFourByteFirmware);
    QVERIFY(loader.LoadFirmwareFile(earlier));

    // On a thread of its own: a load that waits in the open for a FIFO's writer
    // must fail this test, not hang the suite. After a generous wait the test
    // plays that writer, so the stuck open returns and the thread ends.
    std::future<bool> loaded =
        std::async(std::launch::async, [&] { return loader.LoadFirmwareFile(path); });
    const bool done = loaded.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!done) {
        // Opened and closed at once: the open lets the stuck one return, the
        // close gives its read an end.
        const int writer = ::open(encoded.constData(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
        loaded.wait();
    }
    QVERIFY2(done, "the load waited in the open");
    QCOMPARE(loaded.get(), false);
    QCOMPARE(said(loader), QStringList{"E:NotRegularFile"});
    QCOMPARE(loader.messages()[0].file, QDir::toNativeSeparators(path));
    QCOMPARE(loader.messages()[0].fileType, what);
    // The file loaded before stays, and may no longer be uploaded.
    QCOMPARE(int(loader.FirmwareSize()), int(golden::kFourByteFirmware.size()));
    QVERIFY(!loader.passed());
}

void TestFirmwareLoader::readOnlyFileLoads() {
    const QString path = write("ro.qvx", golden::kFourByteFirmware);
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    FirmwareLoader loader;
    QVERIFY(loader.LoadFirmwareFile(path));
    QCOMPARE(said(loader), QStringList());
    QCOMPARE(int(loader.FirmwareSize()), 8);
}

void TestFirmwareLoader::failedChecksStillReplaceTheImage() {
    // The image describes the file chosen last, whether or not it passed; it
    // is only kept from upload by passed().
    FirmwareLoader loader;
    QVERIFY(loader.LoadFirmwareFile(write("good.qvx", validFile(200))));
    QByteArray bad = golden::kFourByteFirmware;
    bad[7] = 0;
    QVERIFY(!loader.LoadFirmwareFile(write("bad.qvx", bad)));
    QVERIFY(!loader.passed());
    QCOMPARE(int(loader.FirmwareSize()), 8);
    QCOMPARE(spacedHex(loader.FirmwareImage().first(8)), spacedHex(bad));
    // Bytes past the shorter file are the earlier file's.
    QCOMPARE(loader.FirmwareImage()[100], validFile(200)[100]);
    QCOMPARE(said(loader), QStringList{kWrongCheck});
    // The messages are the last load's: a file that passes leaves none.
    QVERIFY(loader.LoadFirmwareFile(write("good.qvx", validFile(200))));
    QCOMPARE(said(loader), QStringList());
}

QTEST_GUILESS_MAIN(TestFirmwareLoader)
#include "tst_firmwareloader.moc"
