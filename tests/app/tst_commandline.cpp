// The command line of qvd-service: what is understood, what is refused, and
// what the program answers without opening a window; the system's signals
// that close its window.
#include "app/commandline.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace qvd;

// Each data function feeds rows to the test of the same name; parse, language and displayMissing
// call the parser directly, while program and signalClosesTheWindow run the built executable.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void language_data();
    void language();
    void displayMissing_data();
    void displayMissing();
    void program_data();
    void program();
    void signalClosesTheWindow_data();
    void signalClosesTheWindow();
};

namespace {

// Whether the process catches `signalNumber` (its handler is in place).
bool catches(qint64 pid, int signalNumber) {
    // Reads the Linux process status file; on a system without /proc, or once the process has
    // gone, the open fails and the answer is false.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:")) {
            bool ok = false;
            // SigCgt is a hex mask of caught signals, bit n-1 for signal n: SIGTERM, 15, is bit
            // 14, so a mask containing 0x4000 catches it.
            const qulonglong mask = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (mask >> (signalNumber - 1) & 1) != 0;
        }
    }
    // A status without a SigCgt line counts as not catching.
    return false;
}

} // namespace

void TestCommandLine::parse_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<bool>("simulate");
    QTest::addColumn<bool>("help");
    QTest::addColumn<bool>("version");
    QTest::addColumn<bool>("fails");

    // Columns: the arguments after the program name, the ports expected, the three flags, and
    // whether parsing must fail; a failing row checks nothing else.
    QTest::newRow("nothing") << QStringList{} << QStringList{} << false << false << false << false;
    // Both the separate and the = forms of --port are accepted, and ports stay in the order given.
    QTest::newRow("ports in the order given")
        << QStringList{"--port", "/tmp/b", "--port=/tmp/a"} << QStringList{"/tmp/b", "/tmp/a"}
        << false << false << false << false;
    QTest::newRow("simulate") << QStringList{"--simulate"} << QStringList{} << true << false
                              << false << false;
    QTest::newRow("help") << QStringList{"--help"} << QStringList{} << false << true << false
                          << false;
    QTest::newRow("short help") << QStringList{"-h"} << QStringList{} << false << true << false
                                << false;
    QTest::newRow("version") << QStringList{"--version"} << QStringList{} << false << false << true
                             << false;
    QTest::newRow("short version")
        << QStringList{"-V"} << QStringList{} << false << false << true << false;
    // Only -V is short for version; lower-case -v is refused.
    QTest::newRow("-v is no option")
        << QStringList{"-v"} << QStringList{} << false << false << false << true;
    // Qt's own options, with their values, are accepted alongside --simulate and not taken as
    // stray arguments.
    QTest::newRow("Qt's own options pass")
        << QStringList{"-platform", "offscreen", "-style", "fusion", "--simulate"} << QStringList{}
        << true << false << false << false;
    // An abbreviation of --simulate is refused.
    QTest::newRow("unknown option")
        << QStringList{"--sim"} << QStringList{} << false << false << false << true;
    QTest::newRow("port without its path")
        << QStringList{"--port"} << QStringList{} << false << false << false << true;
    QTest::newRow("stray argument")
        << QStringList{"/dev/ttyUSB0"} << QStringList{} << false << false << false << true;
}

void TestCommandLine::parse() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, ports);
    QFETCH(bool, simulate);
    QFETCH(bool, help);
    QFETCH(bool, version);
    QFETCH(bool, fails);

    // The list is read like argv, so the program name goes first.
    arguments.prepend(QStringLiteral("qvd-service"));
    const CommandLine line = parseCommandLine(arguments);
    // A non-empty error marks failure; the parsed fields are compared only on success.
    QCOMPARE(!line.error.isEmpty(), fails);
    if (fails)
        return;
    QCOMPARE(line.ports, ports);
    QCOMPARE(line.simulate, simulate);
    QCOMPARE(line.help, help);
    QCOMPARE(line.version, version);
}

void TestCommandLine::language_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("language"); // empty: not given
    QTest::addColumn<bool>("fails");

    QTest::newRow("not given") << QStringList{} << "" << false;
    QTest::newRow("English") << QStringList{"--language", "en"} << "en" << false;
    QTest::newRow("Polish") << QStringList{"--language=pl"} << "pl" << false;
    // The code is folded to lower case, so EN becomes en.
    QTest::newRow("any case") << QStringList{"--language", "EN"} << "en" << false;
    QTest::newRow("with other options")
        << QStringList{"--simulate", "--language", "en", "-platform", "offscreen"} << "en" << false;
    // A repeated option keeps its last value.
    QTest::newRow("the last one given")
        << QStringList{"--language", "en", "--language", "pl"} << "pl" << false;
    QTest::newRow("unknown language") << QStringList{"--language", "de"} << "" << true;
    // Only the bare codes en and pl are accepted, not locale names or empty values.
    QTest::newRow("a locale name") << QStringList{"--language", "en_US"} << "" << true;
    QTest::newRow("empty") << QStringList{"--language="} << "" << true;
    QTest::newRow("without its code") << QStringList{"--language"} << "" << true;
}

void TestCommandLine::language() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, language);
    QFETCH(bool, fails);

    arguments.prepend(QStringLiteral("qvd-service"));
    const CommandLine line = parseCommandLine(arguments);
    QCOMPARE(!line.error.isEmpty(), fails);
    if (!fails)
        QCOMPARE(line.language, language);
}

void TestCommandLine::displayMissing_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("environment"); // NAME=value
    QTest::addColumn<bool>("missing");

    // With no arguments and no variables a display is missing; a display variable, a -platform or
    // --platform option, or -display is enough, but an empty DISPLAY or QT_QPA_PLATFORM is not.
    QTest::newRow("nothing") << QStringList{} << QStringList{} << true;
    QTest::newRow("X11") << QStringList{} << QStringList{"DISPLAY=:0"} << false;
    QTest::newRow("Wayland") << QStringList{} << QStringList{"WAYLAND_DISPLAY=wayland-0"} << false;
    QTest::newRow("empty DISPLAY") << QStringList{} << QStringList{"DISPLAY="} << true;
    QTest::newRow("-platform offscreen")
        << QStringList{"-platform", "offscreen"} << QStringList{} << false;
    QTest::newRow("--platform=offscreen")
        << QStringList{"--platform=offscreen"} << QStringList{} << false;
    QTest::newRow("QT_QPA_PLATFORM")
        << QStringList{} << QStringList{"QT_QPA_PLATFORM=offscreen"} << false;
    QTest::newRow("empty QT_QPA_PLATFORM")
        << QStringList{} << QStringList{"QT_QPA_PLATFORM="} << true;
    QTest::newRow("-display") << QStringList{"-display", ":1"} << QStringList{} << false;
    QTest::newRow("other options")
        << QStringList{"--simulate", "-style", "fusion"} << QStringList{} << true;
}

void TestCommandLine::displayMissing() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, environment);
    QFETCH(bool, missing);

    arguments.prepend(QStringLiteral("qvd-service"));
    // Starts from an empty environment, so the host's own DISPLAY cannot change the result.
    QProcessEnvironment variables;
    for (const QString &item : environment)
        variables.insert(item.section(u'=', 0, 0), item.section(u'=', 1));
    const CommandLine line = parseCommandLine(arguments);
    // Every row must parse; only the display check is under test.
    QVERIFY(line.error.isEmpty());
    QCOMPARE(qvd::displayMissing(line, variables), missing);
}

void TestCommandLine::program_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: qvd-service [options]"
                          << "";
    // QVD_VERSION must be a string literal, since it is joined to the prefix by adjacent-literal
    // concatenation.
    QTest::newRow("version") << QStringList{"--version"} << 0 << "qvd-service " QVD_VERSION << "";
    QTest::newRow("-h") << QStringList{"-h"} << 0 << "Usage: qvd-service [options]"
                        << "";
    QTest::newRow("-V") << QStringList{"-V"} << 0 << "qvd-service " QVD_VERSION << "";
    // Exit codes: 0 for help and version, 2 for a refused command line, 3 when no display is
    // found.
    QTest::newRow("-v") << QStringList{"-v"} << 2 << ""
                        << "qvd-service: Unknown option 'v'.";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                    << "qvd-service: Unknown option 'bogus'.";
    QTest::newRow("stray argument") << QStringList{"COM1"} << 2 << ""
                                    << "qvd-service: Unexpected argument 'COM1'.";
    QTest::newRow("unknown language") << QStringList{"--language", "de"} << 2 << ""
                                      << "qvd-service: Unknown language 'de': use en or pl.";
    // --version still answers when given with a valid language.
    QTest::newRow("language and version")
        << QStringList{"--language", "en", "--version"} << 0 << "qvd-service " QVD_VERSION << "";
    QTest::newRow("no display") << QStringList{"--simulate"} << 3 << ""
                                << "qvd-service: no display found";
}

// Answered before any window exists: no display is needed.
void TestCommandLine::program() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removes every variable the display check looks at, so help, version and errors must answer
    // without one, and --simulate must fail with exit 3.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(QVD_SERVICE_PATH), arguments);
    // Thirty seconds for the process to end; a hang fails the row.
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    const QString stdOut = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(process.readAllStandardError());
    // Answers on stdout, complaints on stderr, nothing else.
    QVERIFY2(out.isEmpty() ? stdOut.isEmpty() : stdOut.startsWith(out), qPrintable(stdOut));
    QVERIFY2(err.isEmpty() ? stdErr.isEmpty() : stdErr.startsWith(err), qPrintable(stdErr));
    // Every usage error points the user to --help.
    if (exitCode == 2)
        QVERIFY(stdErr.contains(QLatin1String("--help")));
    if (exitCode == 3) {
        // One line, with the ways to run without a screen.
        QCOMPARE(stdErr.count(u'\n'), 1);
        QVERIFY2(stdErr.contains(QLatin1String("xvfb-run")), qPrintable(stdErr));
        QVERIFY2(stdErr.contains(QLatin1String("-platform offscreen")), qPrintable(stdErr));
    }
}

void TestCommandLine::signalClosesTheWindow_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// The program with its window and the simulated board: the signal closes the
// window as its close button does, so it ends normally with 0 and keeps its
// settings, instead of dying by the signal.
void TestCommandLine::signalClosesTheWindow() {
    QFETCH(int, signalNumber);
    // A fresh configuration directory per row, removed when config goes out of scope.
    QTemporaryDir config;
    QVERIFY(config.isValid());
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Pointing XDG_CONFIG_HOME there makes the program write its settings into the temporary
    // directory, where the final check looks for them.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    // The offscreen platform lets the window open without a screen.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(QVD_SERVICE_PATH), {QStringLiteral("--simulate")});
    QVERIFY(process.waitForStarted(30000));
    // Waits until both handlers are installed; a signal sent earlier would end the process by its
    // default action and the exit checks would fail.
    QTRY_VERIFY_WITH_TIMEOUT(
        catches(process.processId(), SIGTERM) && catches(process.processId(), SIGHUP), 30000);
    // kill() returns 0 when the signal was sent.
    QCOMPARE(::kill(pid_t(process.processId()), signalNumber), 0);
    QVERIFY(process.waitForFinished(30000));
    // A normal exit with code 0 shows the signal was handled rather than fatal.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    // Closed as by its close button: the settings were kept.
    QVERIFY(QFile::exists(config.filePath(QStringLiteral("Klarvo/qvd-service.conf"))));
}

// The test process itself needs no GUI; only the started program opens a window.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
