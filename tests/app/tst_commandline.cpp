// The command line of qvd-service: what is understood, what is refused, and
// what the program answers without opening a window.
#include "app/commandline.h"

#include <QProcess>
#include <QTest>

using namespace qvd;

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void program_data();
    void program();
};

void TestCommandLine::parse_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<bool>("simulate");
    QTest::addColumn<bool>("help");
    QTest::addColumn<bool>("version");
    QTest::addColumn<bool>("fails");

    QTest::newRow("nothing") << QStringList{} << QStringList{} << false << false << false << false;
    QTest::newRow("ports in the order given")
        << QStringList{"--port", "/tmp/b", "--port=/tmp/a"} << QStringList{"/tmp/b", "/tmp/a"}
        << false << false << false << false;
    QTest::newRow("simulate") << QStringList{"--simulate"} << QStringList{} << true << false
                              << false << false;
    QTest::newRow("help") << QStringList{"--help"} << QStringList{} << false << true << false
                          << false;
    QTest::newRow("short help") << QStringList{"-h"} << QStringList{} << false << true << false
                                << false;
    QTest::newRow("version") << QStringList{"--version"} << QStringList{} << false << false
                             << true << false;
    QTest::newRow("Qt's own options pass")
        << QStringList{"-platform", "offscreen", "-style", "fusion", "--simulate"} << QStringList{}
        << true << false << false << false;
    QTest::newRow("unknown option") << QStringList{"--sim"} << QStringList{} << false << false
                                    << false << true;
    QTest::newRow("port without its path") << QStringList{"--port"} << QStringList{} << false
                                           << false << false << true;
    QTest::newRow("stray argument") << QStringList{"/dev/ttyUSB0"} << QStringList{} << false
                                    << false << false << true;
}

void TestCommandLine::parse() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, ports);
    QFETCH(bool, simulate);
    QFETCH(bool, help);
    QFETCH(bool, version);
    QFETCH(bool, fails);

    arguments.prepend(QStringLiteral("qvd-service"));
    const CommandLine line = parseCommandLine(arguments);
    QCOMPARE(!line.error.isEmpty(), fails);
    if (fails)
        return;
    QCOMPARE(line.ports, ports);
    QCOMPARE(line.simulate, simulate);
    QCOMPARE(line.help, help);
    QCOMPARE(line.version, version);
}

void TestCommandLine::program_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: qvd-service [options]" << "";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "qvd-service " QVD_VERSION << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                    << "qvd-service: Unknown option 'bogus'.";
    QTest::newRow("stray argument") << QStringList{"COM1"} << 2 << ""
                                    << "qvd-service: Unexpected argument 'COM1'.";
}

// Answered before any window exists: no display is needed.
void TestCommandLine::program() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(QVD_SERVICE_PATH), arguments);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    const QString stdOut = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString stdErr = QString::fromLocal8Bit(process.readAllStandardError());
    // Answers on stdout, complaints on stderr, nothing else.
    QVERIFY2(out.isEmpty() ? stdOut.isEmpty() : stdOut.startsWith(out), qPrintable(stdOut));
    QVERIFY2(err.isEmpty() ? stdErr.isEmpty() : stdErr.startsWith(err), qPrintable(stdErr));
    if (exitCode != 0)
        QVERIFY(stdErr.contains(QLatin1String("--help")));
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
