// Port listings: the registry enumeration against a stand-in registry, the
// order of system port names, ports given by hand before the system's, stable
// names from a directory of links, and what a user without rights is told.
#include "link/qtseriallink.h"
#include "sim/ptypair.h"
#include "fakeportsource.h"
#include "ports/portsource.h"
#include "ports/serialcommkey.h"
#include "windows/porttexts.h"

#include <QDir>
#include <QFile>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace qvd;

namespace {

// enumValue returns this when the value's name plus its NUL, or its data, is larger than the size
// offered. The tests expect the listing to end there and still count as a success.
constexpr long kMoreData = 234;    // ERROR_MORE_DATA
constexpr long kNoMoreItems = 259; // ERROR_NO_MORE_ITEMS

// The registry key as RegEnumValueA shows it: each value's name and data, or
// a result code for that index.
struct FakeRegistry {
    // A nonzero result makes enumValue return that code for this index instead of copying the name
    // and data.
    struct Value {
        std::string name;
        std::string data; // as stored, NUL included where the registry has one
        long result = 0;
    };
    // With opens false, enumerate must give up at once. registryKeyThatCannotBeOpened checks that
    // no enumValue call was made and that close was never reached.
    bool opens = true;
    std::vector<Value> values;
    // The sizes offered are recorded on every call before any check, including the call for the
    // index past the end, so a test sees what the caller offered each time.
    std::vector<unsigned long> nameSizesGiven;
    std::vector<unsigned long> dataSizesGiven;
    bool closed = false;

    bool open() { return opens; }
    // The order of checks is: past the end gives kNoMoreItems, then the value's own result, then
    // kMoreData if the name or data does not fit. Only then are both copied. Example: name "a"
    // with 256 offered needs 2 bytes, so 'a' and its NUL are written and *nameSize becomes 1.
    long enumValue(unsigned long index, char *name, unsigned long *nameSize, unsigned char *data,
                   unsigned long *dataSize) {
        nameSizesGiven.push_back(*nameSize);
        dataSizesGiven.push_back(*dataSize);
        if (index >= values.size())
            return kNoMoreItems;
        const Value &value = values[index];
        if (value.result != 0)
            return value.result;
        // The name check counts its terminating NUL and the data check does not. So 256 bytes of
        // data fit in 256, but a 256-character name does not.
        if (value.name.size() + 1 > *nameSize || value.data.size() > *dataSize)
            return kMoreData;
        std::memcpy(name, value.name.c_str(), value.name.size() + 1);
        *nameSize = static_cast<unsigned long>(value.name.size());
        // The data is copied raw with no terminator added. The "data without a NUL" row relies on
        // the enumeration reading only *dataSize bytes.
        std::memcpy(data, value.data.data(), value.data.size());
        *dataSize = static_cast<unsigned long>(value.data.size());
        return 0;
    }
    // registryKey checks this flag after every enumeration that succeeded.
    void close() { closed = true; }
};

// Returns the text followed by its terminating NUL, as the data is stored. For example,
// withNul("COM1") has size 5.
std::string withNul(const char *text) { return std::string(text, std::strlen(text) + 1); }

// Collects each entry's device field in order, so it can be compared with a QStringList column.
QStringList devices(const std::vector<serialcomm::Entry> &entries) {
    QStringList out;
    for (const auto &entry : entries)
        out.append(QString::fromStdString(entry.device));
    return out;
}

QStringList ports(const std::vector<serialcomm::Entry> &entries) {
    QStringList out;
    for (const auto &entry : entries)
        out.append(QString::fromStdString(entry.port));
    return out;
}

// "$D/" in a test's text stands for the test's directory.
QString inDir(QString text, const QString &dir) {
    return text.replace(QStringLiteral("$D/"), dir + QLatin1Char('/'));
}

QStringList inDir(const QStringList &texts, const QString &dir) {
    QStringList out;
    for (const QString &text : texts)
        out.append(inDir(text, dir));
    return out;
}

// What a process with the rights of `nobody` finds about `path`: the group
// groupToJoin names ("" for none), QSerialPort's error when opening it, and
// the window's message about it.
struct OpenAsOther {
    // Empty when groupToJoin gave nothing.
    QString group;
    // Stays -1 only if never set. Both finders always set it, to QSerialPort::NoError on a
    // successful open.
    int serialError = -1;
    QString windowText;
};

// Asks groupToJoin first, then tries a read-write open. The window text is built from the error
// left after that attempt, mapped to Permission, NotFound or Other, together with Qt's error
// string.
OpenAsOther findAsThisProcess(const QString &path) {
    OpenAsOther result;
    result.group = groupToJoin(path).value_or(QString());
    QSerialPort port(path);
    if (!port.open(QIODevice::ReadWrite))
        result.serialError = port.error();
    else
        result.serialError = QSerialPort::NoError;
    // After a successful open, error() is NoError, which takes the Other branch.
    result.windowText = portOpenFailureText(
        path,
        port.error() == QSerialPort::PermissionError       ? SerialLink::OpenError::Permission
        : port.error() == QSerialPort::DeviceNotFoundError ? SerialLink::OpenError::NotFound
                                                           : SerialLink::OpenError::Other,
        port.errorString());
    return result;
}

// Root may open anything: the check runs in a child that gave up root's rights.
std::optional<OpenAsOther> findAsNobody(const QString &path) {
    // The pipe carries the child's findings back: fds[0] is the read end and fds[1] the write end.
    int fds[2];
    if (::pipe(fds) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    // In the child, supplementary groups and the group are dropped before the user id. Once setuid
    // has given up root, the process could no longer change its groups. Exit codes 3 and 4 mark a
    // failed drop or a short write; the parent treats any nonzero exit as no report.
    if (child == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const OpenAsOther found = findAsThisProcess(path);
        // The three fields are joined by the 0x1f separator character. The parent splits on it and
        // demands exactly three parts.
        const QByteArray line =
            (found.group + QLatin1Char('\x1f') + QString::number(found.serialError) +
             QLatin1Char('\x1f') + found.windowText)
                .toUtf8();
        // _exit ends the forked copy without running the test process's exit handlers or static
        // destructors a second time.
        const bool written = ::write(fds[1], line.constData(), line.size()) == line.size();
        ::_exit(written ? 0 : 4);
    }
    ::close(fds[1]);
    // read returns 0 only once every write end is closed. That is why the parent closes its own
    // fds[1] just before this loop, or it would wait forever.
    QByteArray line;
    char buffer[256];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
        line.append(buffer, n);
    ::close(fds[0]);
    // Reaps the child. A child killed by a signal or exiting nonzero yields nullopt, whatever was
    // read.
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    // For example, "dialout\x1f12\x1f<text>" splits into the group, the error number for toInt,
    // and the window text.
    const QList<QByteArray> parts = line.split('\x1f');
    if (parts.size() != 3)
        return std::nullopt;
    return OpenAsOther{QString::fromUtf8(parts[0]), parts[1].toInt(), QString::fromUtf8(parts[2])};
}

} // namespace

// Each slot with a _data twin runs once per row of its table.
class TestPortSource : public QObject {
    Q_OBJECT
private slots:
    void registryKey_data();
    void registryKey();
    void registryKeyThatCannotBeOpened();
    void buffersAreGivenAfreshForEveryIndex();
    void portNameOrder_data();
    void portNameOrder();
    void portsGivenByHand_data();
    void portsGivenByHand();
    void givenPortUnderItsStableName();
    void onePortUnderTwoNamesIsHeldOnce_data();
    void onePortUnderTwoNamesIsHeldOnce();
    void stableNames_data();
    void stableNames();
    void groupToJoin_data();
    void groupToJoin();
    void portWithoutRights_data();
    void portWithoutRights();
    void permissionTexts_data();
    void permissionTexts();
};

void TestPortSource::registryKey_data() {
    QTest::addColumn<std::vector<FakeRegistry::Value>>("values");
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QStringList>("devices");

    // The value's name becomes the entry's device and its data becomes the port.
    QTest::newRow("two values")
        << std::vector<FakeRegistry::Value>{{"\\Device\\Serial0", withNul("COM1")},
                                            {"\\Device\\VCP0", withNul("COM5")}}
        << QStringList{"COM1", "COM5"} << QStringList{"\\Device\\Serial0", "\\Device\\VCP0"};
    QTest::newRow("empty key") << std::vector<FakeRegistry::Value>{} << QStringList{}
                               << QStringList{};
    // The data is 9 bytes, but the port is read only up to its first NUL, giving "COM2".
    QTest::newRow("text ends at its NUL")
        << std::vector<FakeRegistry::Value>{{"\\Device\\Serial1", std::string("COM2\0junk", 9)}}
        << QStringList{"COM2"} << QStringList{"\\Device\\Serial1"};
    QTest::newRow("data without a NUL")
        << std::vector<FakeRegistry::Value>{{"\\Device\\Serial1", std::string("COM3")}}
        << QStringList{"COM3"} << QStringList{"\\Device\\Serial1"};
    // Index 2 returns result 5. The listing keeps a and b, never asks for d, and still has a
    // value.
    QTest::newRow("stops at the first failing index")
        << std::vector<FakeRegistry::Value>{{"a", withNul("COM1")},
                                            {"b", withNul("COM2")},
                                            {"c", withNul("COM3"), 5 /* access denied */},
                                            {"d", withNul("COM4")}}
        << QStringList{"COM1", "COM2"} << QStringList{"a", "b"};
    // 256 'x' plus the NUL needs 257 bytes, more than the 256 offered. kMoreData ends the listing
    // after "a" without failing it.
    QTest::newRow("a name too long for its buffer ends the listing")
        << std::vector<FakeRegistry::Value>{{"a", withNul("COM1")},
                                            {std::string(256, 'x'), withNul("COM2")},
                                            {"c", withNul("COM3")}}
        << QStringList{"COM1"} << QStringList{"a"};
    // 255 'C' plus the NUL is exactly the 256 bytes offered, so it still fits.
    QTest::newRow("data of 256 bytes still fits")
        << std::vector<FakeRegistry::Value>{{"a", std::string(255, 'C') + '\0'}}
        << QStringList{QString(255, u'C')} << QStringList{"a"};
}

void TestPortSource::registryKey() {
    QFETCH(std::vector<FakeRegistry::Value>, values);
    QFETCH(QStringList, ports);
    QFETCH(QStringList, devices);

    FakeRegistry registry;
    registry.values = values;
    // enumerate is given the fake in place of the real registry key and drives it through open,
    // enumValue and close.
    const auto entries = serialcomm::enumerate(registry);
    QVERIFY(entries.has_value());
    QCOMPARE(::ports(*entries), ports);
    QCOMPARE(::devices(*entries), devices);
    QVERIFY(registry.closed);
}

void TestPortSource::registryKeyThatCannotBeOpened() {
    FakeRegistry registry;
    registry.opens = false;
    registry.values = {{"a", withNul("COM1")}};
    QVERIFY(!serialcomm::enumerate(registry).has_value());
    // No sizes recorded means enumValue was never called after the failed open.
    QVERIFY(registry.nameSizesGiven.empty());
    QVERIFY(!registry.closed);
}

// After "a" the fake shrinks *nameSize to 1. If the caller reused that value, "bb" would get
// kMoreData and the listing would stop early.
void TestPortSource::buffersAreGivenAfreshForEveryIndex() {
    FakeRegistry registry;
    registry.values = {{"a", withNul("COM1")}, {"bb", withNul("COM22")}};
    QVERIFY(serialcomm::enumerate(registry).has_value());
    // Two values and the index past them, each offered 256 characters of each.
    QCOMPARE(registry.nameSizesGiven, (std::vector<unsigned long>{256, 256, 256}));
    QCOMPARE(registry.dataSizesGiven, (std::vector<unsigned long>{256, 256, 256}));
}

// less is the expected result of portNameLess(a, b). Each row pairs a case with its reverse or an
// equal pair, so that a strict order is checked.
void TestPortSource::portNameOrder_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("less");

    QTest::newRow("numbers as numbers") << "/dev/ttyS2"
                                        << "/dev/ttyS10" << true;
    QTest::newRow("numbers as numbers, reversed") << "/dev/ttyS10"
                                                  << "/dev/ttyS2" << false;
    QTest::newRow("COM ports") << "COM9"
                               << "COM10" << true;
    // The letters decide before the numbers: "ACM" sorts before "USB" whatever the digits.
    QTest::newRow("by name first") << "/dev/ttyACM3"
                                   << "/dev/ttyUSB0" << true;
    QTest::newRow("equal") << "/dev/ttyUSB0"
                           << "/dev/ttyUSB0" << false;
    // A name that is a prefix of another comes first.
    QTest::newRow("prefix first") << "/dev/ttyS"
                                  << "/dev/ttyS0" << true;
    // COM010 is 10 and COM9 is 9, so leading zeros do not make a number smaller.
    QTest::newRow("leading zeros") << "COM010"
                                   << "COM9" << false;
}

void TestPortSource::portNameOrder() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, less);
    QCOMPARE(portNameLess(a, b), less);
}

void TestPortSource::portsGivenByHand_data() {
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<bool>("systemFails");
    QTest::addColumn<QStringList>("system");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<QStringList>("names");

    // Given ports come first, in the order they were given, and a system port that was also given
    // appears only once, at its given place.
    QTest::newRow("given first, in order")
        << QStringList{"/tmp/b", "/tmp/a"} << false << QStringList{"/dev/ttyS0"} << true
        << QStringList{"/tmp/b", "/tmp/a", "/dev/ttyS0"};
    QTest::newRow("a given port the system lists too")
        << QStringList{"/dev/ttyUSB0"} << false << QStringList{"/dev/ttyS0", "/dev/ttyUSB0"} << true
        << QStringList{"/dev/ttyUSB0", "/dev/ttyS0"};
    // A failing system listing still gives a listing when ports were given. With nothing given and
    // a failed system listing, the result is nullopt.
    QTest::newRow("system listing fails")
        << QStringList{"/tmp/a"} << true << QStringList{} << true << QStringList{"/tmp/a"};
    QTest::newRow("nothing given, system fails")
        << QStringList{} << true << QStringList{} << false << QStringList{};
    QTest::newRow("nothing given")
        << QStringList{} << false << QStringList{"COM1"} << true << QStringList{"COM1"};
}

void TestPortSource::portsGivenByHand() {
    QFETCH(QStringList, given);
    QFETCH(bool, systemFails);
    QFETCH(QStringList, system);
    QFETCH(bool, listed);
    QFETCH(QStringList, names);

    // Each system device is named "dev <name>", so the expected device shows which source an entry
    // came from.
    FakePortSource rest;
    QStringList systemDevices;
    for (const QString &name : system)
        systemDevices.append(QStringLiteral("dev ") + name);
    rest.set(system, systemDevices);
    if (systemFails)
        rest.fail();
    PrependedPortSource source(rest);
    // Paths are prepended in the order of given, and the expected names keep that order: /tmp/b
    // stays ahead of /tmp/a.
    for (const QString &path : given)
        source.prepend(path, QStringLiteral("given"));

    const std::optional<PortListing> listing = source.list();
    QCOMPARE(listing.has_value(), listed);
    if (!listing)
        return;
    QCOMPARE(listing->names, names);
    QCOMPARE(listing->devices.size(), names.size());
    // A name that was given must carry the device "given", even when the system lists it too.
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString expected =
            given.contains(names[i]) ? QStringLiteral("given") : QStringLiteral("dev ") + names[i];
        QCOMPARE(listing->devices[i], expected);
    }
}

// ttyUSB0 is a plain file, and by-id holds a relative link to it. The system lists only the link,
// and the given path resolves to the same file, so the link's entry is dropped in favour of the
// given path.
void TestPortSource::givenPortUnderItsStableName() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("by-id")));
    QFile device(dir.filePath(QStringLiteral("ttyUSB0")));
    QVERIFY(device.open(QIODevice::WriteOnly));
    const QString stable = dir.filePath(QStringLiteral("by-id/usb-FTDI_FT232R_A50285BI"));
    // The relative target "../ttyUSB0" is resolved against the by-id directory.
    QVERIFY(QFile::link(QStringLiteral("../ttyUSB0"), stable));

    // --port /dev/ttyUSB0 while the system lists the adapter by its stable name.
    FakePortSource rest;
    // set takes the names, then the devices, pairwise in the same order.
    rest.set({stable, dir.filePath(QStringLiteral("ttyS0"))}, {"FT232R", "ttyS0"});
    PrependedPortSource source(rest);
    source.prepend(device.fileName(), QStringLiteral("given"));
    const std::optional<PortListing> listing = source.list();
    QVERIFY(listing.has_value());
    QCOMPARE(listing->names, (QStringList{device.fileName(), dir.filePath("ttyS0")}));
    QCOMPARE(listing->devices, (QStringList{"given", "ttyS0"}));
}

void TestPortSource::onePortUnderTwoNamesIsHeldOnce_data() {
    QTest::addColumn<QString>("first"); // "device", or a link's name in the test's directory
    QTest::addColumn<QString>("second");
    QTest::newRow("stable name, then the device path") << "by-id/usb-FTDI_A50285BI"
                                                       << "device";
    QTest::newRow("the device path, then the stable name") << "device"
                                                           << "by-id/usb-FTDI_A50285BI";
    QTest::newRow("two links") << "by-id/usb-FTDI_A50285BI"
                               << "qvd";
}

// PtyPair supplies a real terminal that QtSerialLink can open. Two links point to its slave by
// absolute path, so any two of the three names reach the same device.
void TestPortSource::onePortUnderTwoNamesIsHeldOnce() {
    QFETCH(QString, first);
    QFETCH(QString, second);

    PtyPair pty;
    QVERIFY2(pty.error().isEmpty(), qPrintable(pty.error()));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("by-id")));
    for (const char *link : {"by-id/usb-FTDI_A50285BI", "qvd"})
        QVERIFY(QFile::link(pty.slavePath(), dir.filePath(QLatin1String(link))));
    const auto path = [&](const QString &name) {
        return name == QLatin1String("device") ? pty.slavePath() : dir.filePath(name);
    };

    QtSerialLink holder;
    QVERIFY2(holder.open(path(first)), qPrintable(holder.errorString()));
    // portName reports the name as it was opened, not the path the link resolves to.
    QCOMPARE(holder.portName(), path(first));
    QtSerialLink other;
    // Opening under a different name must still fail while the first link holds the device.
    QVERIFY2(!other.open(path(second)), "a second program opened a port that is held");
    QVERIFY(!other.isOpen());
    // Held, not forbidden: the user is told nothing about groups.
    QVERIFY(!qvd::groupToJoin(path(second)).has_value());

    // Once the holder closes, the same second name opens, which shows the refusal came from
    // holding and not from rights.
    holder.close();
    QVERIFY2(other.open(path(second)), qPrintable(other.errorString()));
}

void TestPortSource::stableNames_data() {
    // An entry without " -> " becomes a plain file, not a link.
    QTest::addColumn<QStringList>("links"); // "name -> target", in the directory of links
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("stableNames");
    QTest::addColumn<QStringList>("stableDevices");

    const QStringList ports{"$D/ttyACM0", "$D/ttyUSB0", "$D/ttyUSB1"};
    const QStringList devices{"modem", "FT232R USB UART, FTDI, A50285BI", "CP2102, Silabs, 0001"};
    // The linked port takes the link's path as its name. Its device gets the old path appended in
    // parentheses, and unlinked ports stay as they were.
    QTest::newRow("a link names its port, the device path follows the device")
        << QStringList{"usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 -> ../ttyUSB0"} << ports
        << devices
        << QStringList{"$D/ttyACM0", "$D/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                       "$D/ttyUSB1"}
        << QStringList{"modem", "FT232R USB UART, FTDI, A50285BI ($D/ttyUSB0)",
                       "CP2102, Silabs, 0001"};
    // The link follows the adapter to ttyUSB1 and renames that entry, while ttyUSB0 keeps its
    // plain path.
    QTest::newRow("the adapter in another socket keeps its name")
        << QStringList{"usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 -> ../ttyUSB1"} << ports
        << QStringList{"modem", "CP2102, Silabs, 0001", "FT232R USB UART, FTDI, A50285BI"}
        << QStringList{"$D/ttyACM0", "$D/ttyUSB0",
                       "$D/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"}
        << QStringList{"modem", "CP2102, Silabs, 0001",
                       "FT232R USB UART, FTDI, A50285BI ($D/ttyUSB1)"};
    QTest::newRow("every adapter its own link")
        << QStringList{"usb-Silabs_CP2102_0001-if00-port0 -> ../ttyUSB1",
                       "usb-Arduino_Uno_85735313-if00 -> ../ttyACM0"}
        << ports << devices
        << QStringList{"$D/by-id/usb-Arduino_Uno_85735313-if00", "$D/ttyUSB0",
                       "$D/by-id/usb-Silabs_CP2102_0001-if00-port0"}
        << QStringList{"modem ($D/ttyACM0)", "FT232R USB UART, FTDI, A50285BI",
                       "CP2102, Silabs, 0001 ($D/ttyUSB1)"};
    // Both links reach ttyUSB0. usb-a-port0 wins although it was made second, so the choice goes
    // by link name, not by creation order.
    QTest::newRow("two links to one port: the first by name")
        << QStringList{"usb-b-port0 -> ../ttyUSB0", "usb-a-port0 -> ../ttyUSB0"}
        << QStringList{"$D/ttyUSB0"} << QStringList{"FT232R"} << QStringList{"$D/by-id/usb-a-port0"}
        << QStringList{"FT232R ($D/ttyUSB0)"};
    // A dangling link changes nothing in the listing.
    QTest::newRow("a link whose device is gone names nothing")
        << QStringList{"usb-gone -> ../ttyUSB7"} << ports << devices << ports << devices;
    QTest::newRow("a file that is no link names nothing")
        << QStringList{"usb-plain"} << QStringList{"$D/ttyUSB0"} << QStringList{"FT232R"}
        << QStringList{"$D/ttyUSB0"} << QStringList{"FT232R"};
    // With an empty device name, the device becomes the old path alone, without parentheses.
    QTest::newRow("a port without a device name gets its path")
        << QStringList{"usb-x -> ../ttyUSB0"} << QStringList{"$D/ttyUSB0"} << QStringList{""}
        << QStringList{"$D/by-id/usb-x"} << QStringList{"$D/ttyUSB0"};
    // An absolute link to /dev/null is followed like the relative ones. The untouched $D/ttyUSB0
    // keeps its name.
    QTest::newRow("a link to a character device")
        << QStringList{"usb-null -> /dev/null"} << QStringList{"/dev/null", "$D/ttyUSB0"}
        << QStringList{"null", "FT232R"} << QStringList{"$D/by-id/usb-null", "$D/ttyUSB0"}
        << QStringList{"null (/dev/null)", "FT232R"};
    QTest::newRow("no directory of links") << QStringList{} << ports << devices << ports << devices;
}

void TestPortSource::stableNames() {
    QFETCH(QStringList, links);
    QFETCH(QStringList, names);
    QFETCH(QStringList, devices);
    QFETCH(QStringList, stableNames);
    QFETCH(QStringList, stableDevices);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The ports are plain files, so the links resolve without any real device.
    for (const char *port : {"ttyACM0", "ttyUSB0", "ttyUSB1"}) {
        QFile file(dir.filePath(QLatin1String(port)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QString linkDir = dir.filePath(QStringLiteral("by-id"));
    // The by-id directory is made only when a row has links, so "no directory of links" runs
    // against a missing directory.
    if (!links.isEmpty())
        QVERIFY(QDir().mkpath(linkDir));
    for (const QString &link : links) {
        const QStringList parts = link.split(QStringLiteral(" -> "));
        const QString path = QDir(linkDir).filePath(parts[0]);
        if (parts.size() == 2) {
            // Relative, as udev makes them.
            QVERIFY(::symlink(QFile::encodeName(parts[1]).constData(),
                              QFile::encodeName(path).constData()) == 0);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }

    // useStableNames changes names and devices in place, keeping the two lists paired by index.
    PortListing listing{inDir(names, dir.path()), inDir(devices, dir.path())};
    useStableNames(listing, linkDir);
    QCOMPARE(listing.names, inDir(stableNames, dir.path()));
    QCOMPARE(listing.devices, inDir(stableDevices, dir.path()));
}

// By these rows, the file's group is named when the group may read and write and the user is not
// in it. A nonempty group that fails those conditions falls back to "dialout", and a port that is
// missing or already usable gets nothing.
void TestPortSource::groupToJoin_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("readWrite");
    QTest::addColumn<QString>("group");
    QTest::addColumn<bool>("groupReadWrite");
    QTest::addColumn<bool>("inGroup");
    QTest::addColumn<QString>("join"); // "" for none

    QTest::newRow("a serial port of the dialout group")
        << true << false << "dialout" << true << false << "dialout";
    QTest::newRow("a system whose serial ports belong to uucp")
        << true << false << "uucp" << true << false << "uucp";
    // A port owned by root's group falls back to dialout instead of suggesting root.
    QTest::newRow("a port of root's group")
        << true << false << "root" << true << false << "dialout";
    QTest::newRow("the group may only write (a terminal of the tty group)")
        << true << false << "tty" << false << false << "dialout";
    // Joining a group the user is already in would not help, so dialout is named instead.
    QTest::newRow("in the group already, the rights still lacking")
        << true << false << "tester" << false << true << "dialout";
    QTest::newRow("a group without a name") << true << false << "" << true << false << "dialout";
    // With the rights present, a failed open means another program holds the port, so no group is
    // named.
    QTest::newRow("the rights are there: held by another program")
        << true << true << "dialout" << true << true << "";
    QTest::newRow("no such port") << false << false << "" << false << false << "";
}

void TestPortSource::groupToJoin() {
    QFETCH(bool, exists);
    QFETCH(bool, readWrite);
    QFETCH(QString, group);
    QFETCH(bool, groupReadWrite);
    QFETCH(bool, inGroup);
    QFETCH(QString, join);

    PortRights rights;
    rights.exists = exists;
    rights.readWrite = readWrite;
    rights.group = group;
    rights.groupReadWrite = groupReadWrite;
    rights.inGroup = inGroup;
    QCOMPARE(qvd::groupToJoin(rights).value_or(QString()), join);
}

// mode is applied with chmod; serialError -1 only requires that the open was not refused for the
// rights.
void TestPortSource::portWithoutRights_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("group"); // the file's group; "" leaves it as made
    QTest::addColumn<QString>("join");  // "" for none
    QTest::addColumn<int>("serialError");

    QTest::newRow("mode 000") << 0000 << ""
                              << "dialout" << int(QSerialPort::PermissionError);
    QTest::newRow("a port of the dialout group") << 0660 << "dialout"
                                                 << "dialout" << int(QSerialPort::PermissionError);
    QTest::newRow("a port of the uucp group") << 0660 << "uucp"
                                              << "uucp" << int(QSerialPort::PermissionError);
    QTest::newRow("a terminal the tty group may only write")
        << 0620 << "tty"
        << "dialout" << int(QSerialPort::PermissionError);
    // 0666 lets anyone open the file, so no group is named.
    QTest::newRow("open to everybody") << 0666 << ""
                                       << "" << -1;
}

void TestPortSource::portWithoutRights() {
    QFETCH(int, mode);
    QFETCH(QString, group);
    QFETCH(QString, join);
    QFETCH(int, serialError);

    // Root would open any file, so as root the check moves to a child that has dropped root's
    // rights.
    const bool root = ::geteuid() == 0;
    // The child that gives up root's rights must reach the file, which a
    // private $TMPDIR would keep from it.
    QTemporaryDir dir((root ? QStringLiteral("/tmp") : QDir::tempPath()) +
                      QStringLiteral("/tst_portsource-XXXXXX"));
    QVERIFY(dir.isValid());
    // QTemporaryDir makes its directory accessible only to its owner. 0755 lets the child without
    // root's rights reach the file inside.
    if (root)
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    const QString path = dir.filePath(QStringLiteral("ttyUSB0"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const QByteArray file = QFile::encodeName(path);
    // The owner argument of -1 leaves the owner unchanged. Without root, chown fails for a group
    // the user is not in, and the row is skipped.
    if (!group.isEmpty()) {
        const struct group *entry = ::getgrnam(group.toLocal8Bit().constData());
        if (!entry)
            QSKIP("this system has no such group");
        if (::chown(file.constData(), static_cast<uid_t>(-1), entry->gr_gid) != 0)
            QSKIP("only root can give the file to a group it is not in");
    }
    // The mode is set only after the group is in place, so each row's bits apply to its own group.
    QVERIFY(::chmod(file.constData(), static_cast<mode_t>(mode)) == 0);

    // Without root this process already lacks root's rights, so the check runs here directly.
    std::optional<OpenAsOther> found;
    if (root) {
        found = findAsNobody(path);
        QVERIFY2(found.has_value(), "the child without root's rights did not report");
    } else {
        found = findAsThisProcess(path);
    }
    QCOMPARE(found->group, join);
    // The test asserts that the message names the path but does not begin with "path: ". It also
    // asserts the message mentions no usermod command.
    if (join.isEmpty()) {
        // Not refused for the rights: the explanation, then the system's words.
        QVERIFY2(found->windowText.contains(path), qPrintable(found->windowText));
        QVERIFY2(!found->windowText.startsWith(path + QStringLiteral(": ")),
                 qPrintable(found->windowText));
        QVERIFY(!found->windowText.contains(QStringLiteral("usermod")));
    } else {
        // When a group is named, the window must show exactly the permission text for it.
        QCOMPARE(found->windowText, noPortPermissionText(path, join));
    }
    // A regular file cannot be set up as a serial port, so one that opens
    // fails later; what matters is that it was not refused for the rights.
    if (serialError >= 0)
        QCOMPARE(found->serialError, serialError);
    else
        QVERIFY(found->serialError != int(QSerialPort::PermissionError));
}

void TestPortSource::permissionTexts_data() {
    QTest::addColumn<QString>("group");
    QTest::newRow("dialout") << "dialout";
    QTest::newRow("uucp") << "uucp";
}

// Checks that each language's text holds the port, the group, the command and the advice to log in
// again. Both texts are built from the same port and group.
void TestPortSource::permissionTexts() {
    QFETCH(QString, group);
    const QString port = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_A50285BI-if00-port0");
    // $USER is left unexpanded in the text, for the user's shell to fill in.
    const QString command = QStringLiteral("sudo usermod -aG %1 $USER").arg(group);

    const QString pl = noPortPermissionText(port, group);
    QVERIFY2(pl.contains(port), qPrintable(pl));
    QVERIFY2(pl.contains(QStringLiteral("nie należy do grupy %1.").arg(group)), qPrintable(pl));
    QVERIFY2(pl.contains(command), qPrintable(pl));
    QVERIFY2(pl.contains(QStringLiteral("wyloguj się i zaloguj ponownie")), qPrintable(pl));

    const QString en = noPortPermissionTextEn(port, group);
    QVERIFY2(en.contains(port), qPrintable(en));
    QVERIFY2(en.contains(QStringLiteral("not in the %1 group").arg(group)), qPrintable(en));
    QVERIFY2(en.contains(command), qPrintable(en));
    QVERIFY2(en.contains(QStringLiteral("log out and in again")), qPrintable(en));
}

// Runs the tests without creating a GUI application object.
QTEST_GUILESS_MAIN(TestPortSource)
#include "tst_portsource.moc"
