// Port listings: the registry enumeration against a stand-in registry, the
// order of system port names, and ports given by hand before the system's.
#include "ui/fakeportsource.h"
#include "ui/portsource.h"
#include "ui/serialcommkey.h"

#include <QTest>
#include <cstring>
#include <string>
#include <vector>

using namespace qvd;

namespace {

constexpr long kMoreData = 234;   // ERROR_MORE_DATA
constexpr long kNoMoreItems = 259; // ERROR_NO_MORE_ITEMS

// The registry key as RegEnumValueA shows it: each value's name and data, or
// a result code for that index.
struct FakeRegistry {
    struct Value {
        std::string name;
        std::string data; // as stored, NUL included where the registry has one
        long result = 0;
    };
    bool opens = true;
    std::vector<Value> values;
    std::vector<unsigned long> nameSizesGiven;
    std::vector<unsigned long> dataSizesGiven;
    bool closed = false;

    bool open() { return opens; }
    long enumValue(unsigned long index, char *name, unsigned long *nameSize, unsigned char *data,
                   unsigned long *dataSize) {
        nameSizesGiven.push_back(*nameSize);
        dataSizesGiven.push_back(*dataSize);
        if (index >= values.size())
            return kNoMoreItems;
        const Value &value = values[index];
        if (value.result != 0)
            return value.result;
        if (value.name.size() + 1 > *nameSize || value.data.size() > *dataSize)
            return kMoreData;
        std::memcpy(name, value.name.c_str(), value.name.size() + 1);
        *nameSize = static_cast<unsigned long>(value.name.size());
        std::memcpy(data, value.data.data(), value.data.size());
        *dataSize = static_cast<unsigned long>(value.data.size());
        return 0;
    }
    void close() { closed = true; }
};

std::string withNul(const char *text) { return std::string(text, std::strlen(text) + 1); }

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

} // namespace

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
};

void TestPortSource::registryKey_data() {
    QTest::addColumn<std::vector<FakeRegistry::Value>>("values");
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QStringList>("devices");

    QTest::newRow("two values")
        << std::vector<FakeRegistry::Value>{{"\\Device\\Serial0", withNul("COM1")},
                                            {"\\Device\\VCP0", withNul("COM5")}}
        << QStringList{"COM1", "COM5"} << QStringList{"\\Device\\Serial0", "\\Device\\VCP0"};
    QTest::newRow("empty key") << std::vector<FakeRegistry::Value>{} << QStringList{}
                               << QStringList{};
    QTest::newRow("text ends at its NUL")
        << std::vector<FakeRegistry::Value>{{"\\Device\\Serial1", std::string("COM2\0junk", 9)}}
        << QStringList{"COM2"} << QStringList{"\\Device\\Serial1"};
    QTest::newRow("data without a NUL")
        << std::vector<FakeRegistry::Value>{{"\\Device\\Serial1", std::string("COM3")}}
        << QStringList{"COM3"} << QStringList{"\\Device\\Serial1"};
    QTest::newRow("stops at the first failing index")
        << std::vector<FakeRegistry::Value>{{"a", withNul("COM1")},
                                            {"b", withNul("COM2")},
                                            {"c", withNul("COM3"), 5 /* access denied */},
                                            {"d", withNul("COM4")}}
        << QStringList{"COM1", "COM2"} << QStringList{"a", "b"};
    QTest::newRow("a name too long for its buffer ends the listing")
        << std::vector<FakeRegistry::Value>{{"a", withNul("COM1")},
                                            {std::string(256, 'x'), withNul("COM2")},
                                            {"c", withNul("COM3")}}
        << QStringList{"COM1"} << QStringList{"a"};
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
    QVERIFY(registry.nameSizesGiven.empty());
    QVERIFY(!registry.closed);
}

void TestPortSource::buffersAreGivenAfreshForEveryIndex() {
    FakeRegistry registry;
    registry.values = {{"a", withNul("COM1")}, {"bb", withNul("COM22")}};
    QVERIFY(serialcomm::enumerate(registry).has_value());
    // Two values and the index past them, each offered 256 characters of each.
    QCOMPARE(registry.nameSizesGiven, (std::vector<unsigned long>{256, 256, 256}));
    QCOMPARE(registry.dataSizesGiven, (std::vector<unsigned long>{256, 256, 256}));
}

void TestPortSource::portNameOrder_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("less");

    QTest::newRow("numbers as numbers") << "/dev/ttyS2" << "/dev/ttyS10" << true;
    QTest::newRow("numbers as numbers, reversed") << "/dev/ttyS10" << "/dev/ttyS2" << false;
    QTest::newRow("COM ports") << "COM9" << "COM10" << true;
    QTest::newRow("by name first") << "/dev/ttyACM3" << "/dev/ttyUSB0" << true;
    QTest::newRow("equal") << "/dev/ttyUSB0" << "/dev/ttyUSB0" << false;
    QTest::newRow("prefix first") << "/dev/ttyS" << "/dev/ttyS0" << true;
    QTest::newRow("leading zeros") << "COM010" << "COM9" << false;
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

    QTest::newRow("given first, in order")
        << QStringList{"/tmp/b", "/tmp/a"} << false << QStringList{"/dev/ttyS0"} << true
        << QStringList{"/tmp/b", "/tmp/a", "/dev/ttyS0"};
    QTest::newRow("a given port the system lists too")
        << QStringList{"/dev/ttyUSB0"} << false << QStringList{"/dev/ttyS0", "/dev/ttyUSB0"}
        << true << QStringList{"/dev/ttyUSB0", "/dev/ttyS0"};
    QTest::newRow("system listing fails") << QStringList{"/tmp/a"} << true << QStringList{}
                                          << true << QStringList{"/tmp/a"};
    QTest::newRow("nothing given, system fails")
        << QStringList{} << true << QStringList{} << false << QStringList{};
    QTest::newRow("nothing given") << QStringList{} << false << QStringList{"COM1"} << true
                                   << QStringList{"COM1"};
}

void TestPortSource::portsGivenByHand() {
    QFETCH(QStringList, given);
    QFETCH(bool, systemFails);
    QFETCH(QStringList, system);
    QFETCH(bool, listed);
    QFETCH(QStringList, names);

    FakePortSource rest;
    QStringList systemDevices;
    for (const QString &name : system)
        systemDevices.append(QStringLiteral("dev ") + name);
    rest.set(system, systemDevices);
    if (systemFails)
        rest.fail();
    PrependedPortSource source(rest);
    for (const QString &path : given)
        source.prepend(path, QStringLiteral("given"));

    const std::optional<PortListing> listing = source.list();
    QCOMPARE(listing.has_value(), listed);
    if (!listing)
        return;
    QCOMPARE(listing->names, names);
    QCOMPARE(listing->devices.size(), names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QString expected =
            given.contains(names[i]) ? QStringLiteral("given") : QStringLiteral("dev ") + names[i];
        QCOMPARE(listing->devices[i], expected);
    }
}

QTEST_GUILESS_MAIN(TestPortSource)
#include "tst_portsource.moc"
