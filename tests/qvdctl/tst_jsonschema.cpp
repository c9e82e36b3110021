// Every qvdctl command's --json output against the simulated board: one key
// style (snake_case), the keys each command promises, and their types; and
// the one object a failure prints.
#include "qvdctlrun.h"
#include "sim/simulatorhost.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace qvd;

namespace {

// Key: "name:type", type one of s (string), n (number), b (bool), o (object), a (array).
using Schema = QStringList;

// Checks one schema type letter against a value. A key absent from its object yields an undefined
// value, which matches no letter, and an unknown letter is also false. 'n' uses isDouble because
// Qt JSON keeps every number as a double.
bool hasType(const QJsonValue &value, QChar type) {
    switch (type.toLatin1()) {
    case 's': return value.isString();
    case 'n': return value.isDouble();
    case 'b': return value.isBool();
    case 'o': return value.isObject();
    case 'a': return value.isArray();
    default: return false;
    }
}

// Every key of `value`, nested ones included, with its path.
void collectKeys(const QJsonValue &value, const QString &path, QStringList &keys) {
    // Example: {"a":{"b":1},"c":[{"d":2}]} yields "a", "a.b", "c", "c.d". Array items reuse the
    // array's path, which already ends in a dot.
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            keys << path + it.key();
            collectKeys(it.value(), path + it.key() + QLatin1Char('.'), keys);
        }
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            collectKeys(item, path, keys);
    }
}

// "counters.crc_errors" gives "crc_errors". Checking only the last part is enough, because every
// prefix was collected as a key of its own.
QString lastPart(const QString &path) { return path.section(QLatin1Char('.'), -1); }

} // namespace

// Fixture for the success and failure schemas: init gives each row a fresh board, and m_dir is
// shared across rows for the report file.
class TestJsonSchema : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { m_board.reset(); }
    void everyCommand_data();
    void everyCommand();
    void failures_data();
    void failures();

private:
    std::unique_ptr<SimulatorHost> m_board;
    QTemporaryDir m_dir;
};

void TestJsonSchema::init() {
    m_board = std::make_unique<SimulatorHost>(SimSettings{});
    QVERIFY2(m_board->startPty(), qPrintable(m_board->errorString()));
    // 41 * 256 + 200 = 10696, so register 1 holds 41 in its high byte and 200 in its low byte when
    // each row starts.
    m_board->board().setReg(1, 41 * 256 + 200);
}

void TestJsonSchema::everyCommand_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Schema>("required");

    // Every row's schema is built on this list, so each success line must carry all eight counters
    // as numbers.
    const Schema counters{"counters:o",           "counters.requests:n", "counters.answers:n",
                          "counters.timeouts:n",  "counters.late:n",     "counters.crc_errors:n",
                          "counters.unmatched:n", "counters.dropped:n",  "counters.echoes:n"};
    const Schema written = counters + Schema{"address:n", "register:n", "value:n"};
    const Schema firmware =
        counters + Schema{"address:n", "firmware:s", "version_byte:n", "mode:s", "mode_byte:n"};
    const Schema display{"display:o", "display.number:n", "display.modes:a"};

    QTest::newRow("info") << QStringList{"info"} << firmware;
    QTest::newRow("status") << QStringList{"status"}
                            << counters + display +
                                   Schema{"address:n", "display.shows:s", "leds:a",
                                          "outputs:o", "outputs.pk1:b",   "outputs.pk2:b",
                                          "inputs:a",  "fab:b",           "acceptor:n",
                                          "tokarin:n", "bill_reader:n"};
    QTest::newRow("read") << QStringList{"read", "100"} << written;
    QTest::newRow("write") << QStringList{"write", "8", "45"} << written;
    QTest::newRow("display") << QStringList{"display", "456", "--modes", "blank,figure,dash"}
                             << written + display;
    QTest::newRow("leds") << QStringList{"leds", "1", "2", "0", "0", "0", "0", "0", "2"}
                          << written + Schema{"leds:a"};
    QTest::newRow("outputs") << QStringList{"outputs", "on", "off"}
                             << written + Schema{"outputs:o", "outputs.pk1:b", "outputs.pk2:b"};
    // mid(0, size - 1) drops "value:n", the last entry of `written`, so a pulse read needs no
    // value key.
    QTest::newRow("pulse read") << QStringList{"pulse", "vacuum"}
                                << written.mid(0, written.size() - 1) +
                                       Schema{"pulse:s", "seconds:n"};
    QTest::newRow("pulse write") << QStringList{"pulse", "dispenser", "30"}
                                 << written + Schema{"pulse:s", "seconds:n"};
    QTest::newRow("mode read") << QStringList{"mode"}
                               << counters + Schema{"address:n", "mode:s", "mode_byte:n"};
    QTest::newRow("mode write") << QStringList{"mode", "vacuum"}
                                << written + Schema{"mode:s", "mode_byte:n"};
    QTest::newRow("reset") << QStringList{"reset"} << written;
    QTest::newRow("set-address") << QStringList{"set-address", "9"}
                                 << counters + Schema{"address:n", "new_address:n"};
    // The required keys are checked on every line, so each line scan prints must carry the full
    // firmware schema.
    QTest::newRow("scan") << QStringList{"scan", "--from", "1", "--to", "2"} << firmware;
    QTest::newRow("diagnose") << QStringList{"diagnose"}
                              << counters + Schema{"verdict:s", "sentence:s", "address:n"};
    QTest::newRow("report") << QStringList{"report", "REPORT"}
                            << counters + Schema{"path:s", "verdict:s", "sentence:s", "address:n"};
}

void TestJsonSchema::everyCommand() {
    QFETCH(QStringList, args);
    QFETCH(Schema, required);
    // The report goes to r.txt in the shared temporary directory, rewritten by each run of that
    // row.
    args.replaceInStrings(QStringLiteral("REPORT"), m_dir.filePath(QStringLiteral("r.txt")));
    const QvdctlRun r = runQvdctl(QStringList{"--json", "--port", m_board->portPath()} + args);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    // Lower case first, with underscores only between non-empty runs. "crc_errors" matches;
    // "crcErrors", "_x" and "a__b" do not.
    static const QRegularExpression snake(QStringLiteral("^[a-z][a-z0-9]*(_[a-z0-9]+)*$"));
    for (const QString &line : lines) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        QVERIFY2(document.isObject(), qPrintable(line));
        QStringList keys;
        collectKeys(document.object(), {}, keys);
        for (const QString &key : std::as_const(keys))
            QVERIFY2(snake.match(lastPart(key)).hasMatch(),
                     qPrintable(key + QStringLiteral(" in ") + line));
        for (const QString &entry : required) {
            // "counters.requests:n" splits into the path "counters.requests" and the type 'n'.
            const QString path = entry.section(QLatin1Char(':'), 0, 0);
            const QChar type = entry.section(QLatin1Char(':'), 1)[0];
            QJsonValue value = document.object();
            // toObject on a missing or non-object step gives an empty object. The walk then ends
            // on an undefined value, and hasType fails for that entry.
            for (const QString &part : path.split(QLatin1Char('.')))
                value = value.toObject().value(part);
            QVERIFY2(hasType(value, type), qPrintable(entry + QStringLiteral(" in ") + line));
        }
        // Words, not labels: no value carries a Polish letter.
        QVERIFY2(!line.contains(QRegularExpression(QStringLiteral("[^\\x{0}-\\x{7F}]"))),
                 qPrintable(line));
    }
}

void TestJsonSchema::failures_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");

    // Unlike everyCommand, these rows carry --json themselves. The "-j" row shows the short form
    // gives the same error object.
    QTest::newRow("usage") << QStringList{"--json", "read", "12345"} << "usage" << 2;
    QTest::newRow("usage, short option") << QStringList{"-j", "frobnicate"} << "usage" << 2;
    QTest::newRow("no answer") << QStringList{"--json", "--address", "7", "--timeout", "50", "info"}
                               << "no-answer" << 1;
    QTest::newRow("port") << QStringList{"--json", "--port", "/nonexistent/tty", "info"} << "port"
                          << 3;
    QTest::newRow("bad firmware") << QStringList{"--json", "flash", "--yes", "MISSING.qvx"}
                                  << "bad-firmware" << 4;
}

void TestJsonSchema::failures() {
    QFETCH(QStringList, args);
    QFETCH(QString, kind);
    QFETCH(int, code);
    args.replaceInStrings(QStringLiteral("MISSING.qvx"), m_dir.filePath(QStringLiteral("no.qvx")));
    // Usage rows run without a port, so the usage error comes before any port is opened. The other
    // rows, unless they name their own port, get the simulator's.
    if (!args.contains(QStringLiteral("--port")) && kind != QLatin1String("usage"))
        args = QStringList{"--port", m_board->portPath()} + args;
    const QvdctlRun r = runQvdctl(args);
    QCOMPARE(r.code, code);
    // trimmed() removes the final newline. A second line would make the parse fail, so stdout must
    // be exactly one object.
    const QJsonDocument document = QJsonDocument::fromJson(r.out.trimmed().toUtf8());
    QVERIFY2(document.isObject(), qPrintable(r.out));
    const QJsonObject json = document.object();
    // QJsonObject::keys() returns keys in sorted order. This exact comparison therefore allows no
    // key beyond error and exit_code.
    QCOMPARE(json.keys(), (QStringList{"error", "exit_code"}));
    QCOMPARE(json.value("exit_code").toInt(-1), code);
    const QJsonObject error = json.value("error").toObject();
    QCOMPARE(error.value("kind").toString(), kind);
    const QString message = error.value("message").toString();
    // Only non-emptiness is checked; what the message says is left to the stderr comparison below.
    QVERIFY(!message.isEmpty());
    // The same message on stderr, as without --json.
    QVERIFY2(r.err.contains(QStringLiteral("qvdctl: ") + message), qPrintable(r.err));
}

QTEST_MAIN(TestJsonSchema)
#include "tst_jsonschema.moc"
