// The link's verdict in the main window: the status bar's short form, the
// details window with the sentence and figures, the response time-out kept
// between runs, the suggested time-out, and the service report and trace saved
// through "Zapisz raport" and "Zapisz ślad".
#include "guitestmain.h"
#include "hexbytes.h"
#include "recordingmessagesink.h"
#include "simulatedline.h"
#include "windowonfakes.h"

#include "fakeclock.h"
#include "fakeseriallink.h"
#include "fakeportsource.h"
#include "link/modbuslink.h"
#include "windows/answertimeplot.h"
#include "windows/language.h"
#include "windows/linkadvice.h"
#include "windows/linkdialog.h"
#include "windows/statusline.h"
#include "windows/tfadres.h"
#include "windows/tmain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

using namespace qvd;

namespace {

// The frame START writes first: traceSavedAlone expects these bytes as the first TX line, and the
// echo case injects them back unchanged, as a line that repeats what was sent would.
const QByteArray kReadVersion = hex("01 03 00 64 00 01 C5 D5");
// withCrc appends a valid checksum, so this reply passes the check; the crc case below sends the
// same payload with a broken ending instead.
const QByteArray kVersionAnswer = withCrc(hex("01 03 02 7B 01")); // 1.23, mode 1

// Each port listed with its adapter.
QStringList adapters(const QStringList &names) {
    // Keeps the order of the names, so the i-th device belongs to the i-th port; with "ttySIM" the
    // report shows "port device: adapter ttySIM".
    QStringList devices;
    for (const QString &name : names)
        devices.append(QStringLiteral("adapter ") + name);
    return devices;
}

// Builds the window on the fake port list, the fake clock and the message sink, one port COM1
// unless names are given, and adds helpers that move the fake clock and read back what the status
// bar and details show.
struct Rig : WindowOnFakes {
    explicit Rig(const QStringList &names = {QStringLiteral("COM1")})
        : WindowOnFakes(names, adapters(names)) {}
    // The time-out runs out for the request on the line.
    void timeOut(int ms = 250) {
        // The clock moves first, then the link is polled so it can see the new time; with the
        // default 250 ms against the 200 ms default time-out, the pending request has expired.
        clock.advance(ms);
        window->session().link().poll();
    }
    // The status bar's second line: the verdict and the time-out.
    QString statusShown() const {
        // section(u'\n', 1) keeps everything from the second line to the end; the status widget is
        // two lines high (checked in verdictTextsFit), so this is its second line.
        return get<StatusLine>(QStringLiteral("LinkStatus"))->text().section(u'\n', 1);
    }
    // Everything before the first kGap: "Łącze: brak danych" out of the status text that
    // timeoutReachesTheSessionAndSurvivesARestart expects.
    QString verdictShown() const { return statusShown().section(StatusLine::kGap, 0, 0); }
    // Opens the details with a click on the link's line in the status bar.
    LinkDialog *openDetails() const {
        // A click on the status widget is the way a user opens the details; the returned pointer
        // is the window's own dialog, not a copy.
        QTest::mouseClick(get(QStringLiteral("LinkStatus")), Qt::LeftButton);
        return &window->linkDialog();
    }
    QString detail(const char *name) const {
        // The label is looked up by object name on each call, so the text reflects the dialog as
        // it is right now, after any QTRY wait.
        return window->linkDialog().findChild<QLabel *>(QLatin1String(name))->text();
    }
};

// The settings of one test, in a file of its own.
struct TestSettings {
    // A file inside a temporary directory of its own, so tests never share or leave settings; the
    // directory and file go away with the TestSettings.
    QString path() const { return dir.filePath(QStringLiteral("qvd-service.ini")); }
    std::unique_ptr<QSettings> open() const {
        // Each call returns a fresh QSettings on the same file; a QSettings writes pending changes
        // when it is destroyed, which lets a test close one scope and read the values back in the
        // next.
        return std::make_unique<QSettings>(path(), QSettings::IniFormat);
    }
    // Declared last, but path() only uses it after construction, so the order does not matter
    // here.
    QTemporaryDir dir;
};

// Bytes as a trace line writes them: "01,03,".
QString traceBytes(const QByteArray &bytes) {
    // The trailing comma is part of the format: every byte, the last one included, is followed by
    // a comma.
    return spacedHex(bytes).replace(QLatin1Char(' '), QLatin1Char(',')) + QLatin1Char(',');
}

// A file that cannot be opened gives an empty string, so a missing report shows up as failed
// contains checks, not as a crash.
QString readFile(const QString &path) {
    QFile file(path);
    // Opened read-only: the test reads what the window wrote, and must not create the file itself.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

} // namespace

// Qt Test runs initTestCase once first, then each private slot in declaration order; each *_data
// slot fills the table rows that the slot of the same name runs once per row.
class TestLinkDetails : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void portPickedAfterStopIsTheOneStartOpens();
    void adviceForFigures_data();
    void adviceForFigures();
    void verdictOfTheLine_data();
    void verdictOfTheLine();
    void detailsFollowTheCounters();
    void lineKindAndAdapterAdvice_data();
    void lineKindAndAdapterAdvice();
    void timeoutReachesTheSessionAndSurvivesARestart();
    void noSettingsKeptWithoutThem();
    void suggestedTimeoutApplied();
    void reportOfAShortRun();
    void reportThatCannotBeWritten();
    void reportOntoAFifoNamesTheCause();
    void traceSavedAlone();
    void verdictTextsFit_data();
    void verdictTextsFit();
    void adviceAfterAddressChange_data();
    void adviceAfterAddressChange();
    void silenceAfterAddressChangeNamesTheNewAddress();

private:
    // The home directory for the whole run; it lives as long as the test object and is removed
    // with it.
    QTemporaryDir m_home;
};

void TestLinkDetails::initTestCase() {
    // Whatever a test leaves in QSettings' default places goes to a test
    // location, and that in a home of this run's own: the one under the
    // user's home is shared by every test run at the same time.
    QVERIFY(m_home.isValid());
    // HOME must change before test mode is enabled and before any location is asked for, or the
    // standard paths would still point under the real home.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    // Test mode moves Qt's standard locations to test directories; the check below proves they now
    // sit under this run's own home.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                .startsWith(m_home.path()));
}

void TestLinkDetails::adviceForFigures_data() {
    // The figure columns take -1 where a verdict does not use that figure; only the row's verdict,
    // address and late figures differ, the counts are set in adviceForFigures.
    QTest::addColumn<int>("verdict");
    QTest::addColumn<int>("otherAddress");
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<int>("suggestedMs");
    QTest::addColumn<QString>("shortText");
    QTest::addColumn<QString>("says"); // in the sentence or the next step

    using V = LinkVerdict;
    // With no figures there is nothing to judge, so the advice points at starting the link.
    QTest::newRow("unknown") << int(V::Unknown) << -1 << -1 << -1 << "Łącze: brak danych"
                             << "START";
    QTest::newRow("ok") << int(V::Ok) << -1 << -1 << -1 << "Łącze: OK"
                        << "mediana czasu odpowiedzi to 14 ms";
    // Port COM4 and address 5 are the ones adviceForFigures passes to linkAdvice, not anything in
    // the row.
    QTest::newRow("no answer") << int(V::NoAnswer) << -1 << -1 << -1 << "Łącze: brak odpowiedzi"
                               << "Z adresu 5 na porcie COM4 nic nie wraca.";
    // The board found at another address is given as otherAddress 7, and the text must name it.
    QTest::newRow("other address") << int(V::OtherAddress) << 7 << -1 << -1 << "Łącze: inny adres"
                                   << "odpowiada tablica pod adresem 7";
    // A second row for the same verdict checks the next step, which names the address to enter.
    QTest::newRow("other address, what to do")
        << int(V::OtherAddress) << 7 << -1 << -1 << "Łącze: inny adres"
        << "Wpisz adres 7";
    // The slowest late answer, 260 ms, and the suggested 400 ms come from the row's columns; the
    // next row checks that the 400 ms reaches the next step.
    QTest::newRow("late answers") << int(V::LateAnswers) << -1 << 260 << 400
                                  << "Łącze: spóźnione odpowiedzi"
                                  << "odpowiedź trwała 260 ms";
    QTest::newRow("late answers, what to do")
        << int(V::LateAnswers) << -1 << 260 << 400 << "Łącze: spóźnione odpowiedzi"
        << "na 400 ms";
    QTest::newRow("damaged answers")
        << int(V::DamagedAnswers) << -1 << -1 << -1 << "Łącze: uszkodzone odpowiedzi"
        << "terminację";
    QTest::newRow("echo") << int(V::Echo) << -1 << -1 << -1 << "Łącze: echo"
                          << "lokalne echo";
#if defined(Q_OS_LINUX)
    // Only on Linux does the advice carry the group command and the note to log in again; the next
    // row checks the port sentence on every platform.
    QTest::newRow("permission")
        << int(V::Permission) << -1 << -1 << -1 << "Łącze: brak uprawnień"
        << "\nsudo usermod -aG dialout $USER\na potem wyloguj się i zaloguj ponownie.";
#endif
    QTest::newRow("permission, the port")
        << int(V::Permission) << -1 << -1 << -1 << "Łącze: brak uprawnień"
        << "Port COM4 istnieje";
    QTest::newRow("port missing") << int(V::PortMissing) << -1 << -1 << -1 << "Łącze: brak portu"
                                  << "Portu COM4 nie da się otworzyć";
    // The 90 % is worked from the test's counts: answered 9 out of 10 exchanges, 9/10 = 90 %.
    QTest::newRow("answers lost") << int(V::AnswersLost) << -1 << -1 << -1
                                  << "Łącze: utracone odpowiedzi"
                                  << "odpowiada tylko na 90 % zapytań (9 z 10)";
    // The next step for lost answers names termination, wiring and a second master together, in
    // one sentence.
    QTest::newRow("answers lost, what to do")
        << int(V::AnswersLost) << -1 << -1 << -1 << "Łącze: utracone odpowiedzi"
        << "terminację na obu końcach linii, okablowanie (A, B i masę), czy na magistrali nie "
           "pracuje inny master";
    // Process 4321 comes from holderPid, set in adviceForFigures.
    QTest::newRow("port busy") << int(V::PortBusy) << -1 << -1 << -1 << "Łącze: port zajęty"
                               << "Port COM4 zajęty przez inny program (proces 4321).";
}

// Each row runs the same LinkFigures through linkAdvice and checks the short text, that the row's
// phrase is in the sentence or the next step, and that neither part is empty.
void TestLinkDetails::adviceForFigures() {
    QFETCH(int, verdict);
    QFETCH(int, otherAddress);
    QFETCH(int, lateMs);
    QFETCH(int, suggestedMs);
    QFETCH(QString, shortText);
    QFETCH(QString, says);

    // The same counts for every row: 10 exchanges, 9 answered, 1 timed out, median 14 ms; only the
    // verdict and the three figure columns change between rows.
    LinkFigures f;
    f.verdict = static_cast<LinkVerdict>(verdict);
    f.exchanges = 10;
    f.answered = 9;
    f.timedOut = 1;
    f.holderPid = 4321;
    f.medianAnswerMs = 14;
    f.otherAddress = otherAddress;
    f.lateAnswerMs = lateMs;
    f.suggestedTimeoutMs = suggestedMs;
    // The port name and the asked address are given here rather than in the figures; the advice
    // sentences quote them.
    const LinkAdvice advice = linkAdvice(f, QStringLiteral("COM4"), 5);
    QCOMPARE(advice.shortText, shortText);
    // The short text on its own must match what the advice gives, so the status bar and the
    // details show the same words.
    QCOMPARE(verdictShortText(f.verdict), shortText);
    const QString both = advice.sentence + QLatin1Char(' ') + advice.nextStep;
    // On failure the whole text is printed, which shows what was said instead.
    QVERIFY2(both.contains(says), qPrintable(both));
    // Both parts must have content for any verdict, the ones without a phrase to look for
    // included.
    QVERIFY(!advice.sentence.isEmpty());
    QVERIFY(!advice.nextStep.isEmpty());
}

void TestLinkDetails::verdictOfTheLine_data() {
    // The line column selects how the fake port behaves; the empty row never presses START, so
    // nothing is ever asked.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shortText");
    QTest::addColumn<QString>("says");

    QTest::newRow("nothing asked") << ""
                                   << "Łącze: brak danych"
                                   << "START";
    QTest::newRow("answers") << "answer"
                             << "Łącze: OK"
                             << "Tablica pod adresem 1 odpowiada";
    QTest::newRow("silent board") << "silent"
                                  << "Łącze: brak odpowiedzi"
                                  << "Z adresu 1 na porcie COM1";
    // The 250 ms in the sentence is Rig::timeOut's default; the answer arrives only after that
    // wait.
    QTest::newRow("answer after the time-out") << "late"
                                               << "Łącze: spóźnione odpowiedzi"
                                               << "odpowiedź trwała 250 ms";
    // One exchange, whose first reply fails the CRC check, so the share expected in the text is
    // 100 %.
    QTest::newRow("wrong CRC") << "crc"
                               << "Łącze: uszkodzone odpowiedzi"
                               << "100 % wymian";
    // The adapter sends the request back before the answer, as local echo would.
    QTest::newRow("adapter echoes") << "echo"
                                    << "Łącze: echo"
                                    << "adapter odsyła";
    // The three open failures differ only in the error kind and message given to failNextOpen.
    QTest::newRow("no right to the port") << "permission"
                                          << "Łącze: brak uprawnień"
                                          << "Port COM1 istnieje";
    QTest::newRow("port gone") << "missing"
                               << "Łącze: brak portu"
                               << "Portu COM1 nie da się otworzyć";
    QTest::newRow("port held by another program") << "busy"
                                                  << "Łącze: port zajęty"
                                                  << "Port COM1 zajęty przez inny program";
}

void TestLinkDetails::verdictOfTheLine() {
    QFETCH(QString, line);
    QFETCH(QString, shortText);
    QFETCH(QString, says);

    // Each row starts a new window on a single COM1, so no verdict carries over from an earlier
    // row.
    Rig rig;
    // The failure is armed before START, because START is what opens the port.
    if (line == QLatin1String("permission"))
        rig.port.failNextOpen(QStringLiteral("Permission denied"),
                              SerialLink::OpenError::Permission);
    if (line == QLatin1String("busy"))
        rig.port.failNextOpen(QStringLiteral("Permission error while locking the device"),
                              SerialLink::OpenError::Busy);
    if (line == QLatin1String("missing"))
        rig.port.failNextOpen(QStringLiteral("No such file or directory"),
                              SerialLink::OpenError::NotFound);
    // Every row except "nothing asked" presses START, which sends kReadVersion.
    if (!line.isEmpty())
        rig.click(QStringLiteral("Button_polacz"));
    if (line == QLatin1String("answer")) {
        // The answer comes 14 ms after the request.
        rig.clock.advance(14);
        rig.port.inject(kVersionAnswer);
    } else if (line == QLatin1String("silent")) {
        // The 250 ms pass with nothing coming back, longer than the 200 ms default time-out.
        rig.timeOut();
    } else if (line == QLatin1String("late")) {
        // The same wait, but the answer then arrives after all; it comes too late to count as
        // answered.
        rig.timeOut();
        rig.port.inject(kVersionAnswer);
    } else if (line == QLatin1String("crc")) {
        // Same payload as kVersionAnswer, but ending in 00 00 where its checksum would be; the
        // valid copy follows it.
        rig.port.inject(hex("01 03 02 7B 01 00 00"));
        rig.port.inject(kVersionAnswer);
    } else if (line == QLatin1String("echo")) {
        // The request's own bytes come back first, then the real answer.
        rig.port.inject(kReadVersion);
        rig.port.inject(kVersionAnswer);
    }

    // QTRY keeps processing events until the status bar catches up, since it need not change at
    // once after the inject.
    QTRY_COMPARE(rig.verdictShown(), shortText);
    const LinkDialog *details = rig.openDetails();
    QVERIFY(details->isVisible());
    // The details open on the same short text as the status bar.
    QCOMPARE(rig.detail("VerdictText"), shortText);
    const QString both =
        rig.detail("VerdictSentence") + QLatin1Char(' ') + rig.detail("VerdictNextStep");
    QVERIFY2(both.contains(says), qPrintable(both));
    // A port another program holds is no question of rights.
    if (line == QLatin1String("busy"))
        QVERIFY2(!both.contains(QStringLiteral("uprawnień")) &&
                     !both.contains(QStringLiteral("dialout")),
                 qPrintable(both));
}

void TestLinkDetails::detailsFollowTheCounters() {
    // A clean first exchange, answered 20 ms after its request; with no late answer there is no
    // suggested time-out yet, shown as a dash.
    Rig rig;
    rig.click(QStringLiteral("Button_polacz"));
    rig.clock.advance(20);
    rig.port.inject(kVersionAnswer);
    rig.openDetails();
    QCOMPARE(rig.detail("FigureAnswered"), QStringLiteral("1"));
    QCOMPARE(rig.detail("FigureMedian"), QStringLiteral("20 ms"));
    QCOMPARE(rig.detail("FigureSuggested"), QStringLiteral("–"));

    // Open, the window follows the line.
    rig.click(QStringLiteral("Button13")); // reads the version again
    // At 250 ms the 200 ms default has expired, so this exchange counts as timed out; its answer
    // 10 ms later counts as late, not as answered.
    rig.timeOut(250);
    rig.clock.advance(10);
    rig.port.inject(kVersionAnswer); // 260 ms after its request
    QTRY_COMPARE(rig.detail("VerdictText"), QStringLiteral("Łącze: spóźnione odpowiedzi"));
    // Answered stays at 1, the first exchange: the late reply adds to FigureLate, not to this
    // count.
    QCOMPARE(rig.detail("FigureAnswered"), QStringLiteral("1"));
    QCOMPARE(rig.detail("FigureTimedOut"), QStringLiteral("1"));
    QCOMPARE(rig.detail("FigureLate"), QStringLiteral("1"));
    QCOMPARE(rig.detail("FigureDamaged"), QStringLiteral("0 %"));
    QCOMPARE(rig.detail("FigureSlowestLate"), QStringLiteral("260 ms"));
    // The same pair as the late-answers row of adviceForFigures: 260 ms late gives a suggestion of
    // 400 ms.
    QCOMPARE(rig.detail("FigureSuggested"), QStringLiteral("400 ms"));

    // The picture draws the same two exchanges, the late one too, with the line at the time-out.
    const auto *plot =
        rig.window->linkDialog().findChild<AnswerTimePlot *>(QStringLiteral("AnswerTimePlot"));
    QVERIFY(plot);
    QVERIFY(plot->isVisible());
    // The plot's line is at the session's time-out, still the 200 ms default here.
    QCOMPARE(plot->timeoutMs(), 200);
    // The session keeps one entry per exchange in order: first the 20 ms answer, then the late one
    // with 260 ms.
    const std::deque<AnswerTime> &times = rig.window->session().answerTimes().entries();
    // size() is unsigned, hence the 2u, so QCOMPARE sees two values of the same kind.
    QCOMPARE(times.size(), 2u);
    QCOMPARE(times[0].answerMs, 20);
    QCOMPARE(times[1].kind, AnswerTime::Kind::Late);
    QCOMPARE(times[1].answerMs, 260);
    // Painted anew with it: the late answer lifts the axis above the time-out's headroom.
    QTRY_COMPARE(plot->topMs(), 500);
}

// Needed for LineTiming to be a column type for addColumn and QFETCH.
Q_DECLARE_METATYPE(qvd::LineTiming)

void TestLinkDetails::lineKindAndAdapterAdvice_data() {
    // Each row gives the line kind, the adapter's latency timer in ms (-1 if unknown) and the
    // timer's sysfs path.
    QTest::addColumn<LineTiming>("line");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("advice");
    using K = LineTiming::Kind;
    const QString timer = QStringLiteral("/sys/bus/usb-serial/devices/ttyUSB0/latency_timer");
    // Only a 16 ms timer with a known path is expected to show how to set it to 1 ms.
    QTest::newRow("adapter at 16 ms: how to set 1 ms")
        << LineTiming{K::UsbAdapter, 16, timer} << "adapter USB, oddaje bajty co 16 ms" << true;
    QTest::newRow("adapter at 1 ms")
        << LineTiming{K::UsbAdapter, 1, timer} << "adapter USB, oddaje bajty co 1 ms" << false;
    QTest::newRow("adapter, timer unknown")
        << LineTiming{K::UsbAdapter, -1, {}} << "adapter USB" << false;
    QTest::newRow("pseudo-terminal")
        << LineTiming{K::PseudoTerminal, -1, {}} << "pseudoterminal (bajty od razu)" << false;
    // A default LineTiming knows nothing, and the figure shows a dash.
    QTest::newRow("nothing known") << LineTiming{} << "–" << false;
}

void TestLinkDetails::lineKindAndAdapterAdvice() {
    QFETCH(LineTiming, line);
    QFETCH(QString, shown);
    QFETCH(bool, advice);
    Rig rig;
    // Set before START, so the timing is in place when the port is opened.
    rig.port.timing = line;
    rig.click(QStringLiteral("Button_polacz"));
    rig.clock.advance(20);
    rig.port.inject(kVersionAnswer);
    rig.openDetails();
    QCOMPARE(rig.detail("FigureLine"), shown);
    const auto *label = rig.window->linkDialog().findChild<QLabel *>(QStringLiteral("LineAdvice"));
    // The advice label must be visible only in the rows marked true, and hidden in the rest.
    QCOMPARE(label->isVisible(), advice);
    if (advice) {
        // The advice writes 1 to the row's own timer path and names the 16 ms it reads now.
        QVERIFY(
            label->text().contains(QStringLiteral("echo 1 | sudo tee ") + line.latencyTimerPath));
        QVERIFY(label->text().contains(QStringLiteral("16 ms")));
    }
}

void TestLinkDetails::timeoutReachesTheSessionAndSurvivesARestart() {
    // The inner block runs a first window and lets it go, with its QSettings, before a second
    // window reads the same file, as a restart would.
    TestSettings kept;
    {
        std::unique_ptr<QSettings> settings = kept.open();
        Rig rig({QStringLiteral("COM1"), QStringLiteral("COM3")});
        // useSettings attaches the file, and the changes below are expected to be kept in it.
        rig.window->useSettings(*settings);
        // A new file gives the 200 ms default; the status line shows it beside the verdict.
        QCOMPARE(rig.window->session().responseTimeout(), std::chrono::milliseconds(200));
        QCOMPARE(rig.statusShown(),
                 QStringLiteral("Łącze: brak danych   Czas oczekiwania na odpowiedź: 200 ms"));

        rig.openDetails();
        auto *timeout =
            rig.window->linkDialog().findChild<QSpinBox *>(QStringLiteral("ResponseTimeout"));
        QCOMPARE(timeout->value(), 200);
        // Everything is selected first, so "650" replaces the 200 instead of being added to it;
        // Enter commits the value.
        timeout->selectAll();
        QTest::keyClicks(timeout, QStringLiteral("650"));
        QTest::keyClick(timeout, Qt::Key_Enter);
        // The session takes the new time-out at once, and so do the plot's line and the status
        // bar.
        QCOMPARE(rig.window->session().responseTimeout(), std::chrono::milliseconds(650));
        QCOMPARE(rig.window->linkDialog()
                     .findChild<AnswerTimePlot *>(QStringLiteral("AnswerTimePlot"))
                     ->timeoutMs(),
                 650);
        QCOMPARE(rig.statusShown(),
                 QStringLiteral("Łącze: brak danych   Czas oczekiwania na odpowiedź: 650 ms"));

        // The other port, the trace shown, another address.
        auto *ports = rig.get<QComboBox>(QStringLiteral("ComCombo"));
        // One step down the list picks COM3, the second port.
        QTest::keyClick(ports, Qt::Key_Down);
        QCOMPARE(rig.window->ComPortName(), QStringLiteral("COM3"));
        rig.click(QStringLiteral("Button_polacz"));
        // START opens the port now picked, not the one used before.
        QCOMPARE(rig.port.portName(), QStringLiteral("COM3"));
        // An answer after 600 ms is in time now.
        rig.timeOut(600);
        // 600 ms is within the new 650 ms, so no time-out is counted and the answer counts as
        // answered.
        QCOMPARE(rig.window->session().counters().timeouts, 0u);
        rig.port.inject(kVersionAnswer);
        QCOMPARE(rig.window->session().counters().answers, 1u);
        // The trace is turned on and the address changed, so that the second window can show that
        // neither was kept.
        rig.click(QStringLiteral("BoxSerwis"));
        QVERIFY(rig.window->TraceOn());
        rig.window->session().setAddress(7);
    }
    std::unique_ptr<QSettings> settings = kept.open();
    Rig rig({QStringLiteral("COM1"), QStringLiteral("COM3")});
    // Before useSettings the new window has the default; the values arrive only when the file is
    // attached.
    QCOMPARE(rig.window->session().responseTimeout(), std::chrono::milliseconds(200));
    rig.window->useSettings(*settings);
    QCOMPARE(rig.window->session().responseTimeout(), std::chrono::milliseconds(650));
    QCOMPARE(
        rig.window->linkDialog().findChild<QSpinBox *>(QStringLiteral("ResponseTimeout"))->value(),
        650);
    // The combo box and the window agree on the restored port.
    QCOMPARE(rig.get<QComboBox>(QStringLiteral("ComCombo"))->currentText(), QStringLiteral("COM3"));
    QCOMPARE(rig.window->ComPortName(), QStringLiteral("COM3"));
    // The trace and the address start afresh: address 1, the trace off.
    QVERIFY(!rig.get<QCheckBox>(QStringLiteral("BoxSerwis"))->isChecked());
    QVERIFY(!rig.window->TraceOn());
    // The trace group stays hidden while the trace is off.
    QVERIFY(!rig.get(QStringLiteral("Grouptrm"))->isVisible());
    QCOMPARE(rig.window->session().address(), 1);
    QCOMPARE(rig.get<QLineEdit>(QStringLiteral("EditAdr"))->text(), QStringLiteral("1"));
    // The restored port is the one START opens.
    rig.click(QStringLiteral("Button_polacz"));
    QCOMPARE(rig.port.portName(), QStringLiteral("COM3"));
    // The first frame written on START, built here with withCrc, goes to address 1, not to the 7
    // set before.
    QCOMPARE(rig.port.written.value(0), withCrc(hex("01 03 00 64 00 01")));
}

void TestLinkDetails::noSettingsKeptWithoutThem() {
    TestSettings kept;
    {
        std::unique_ptr<QSettings> settings = kept.open();
        // The file is seeded by hand with values the window is expected to treat differently.
        settings->setValue(QStringLiteral("link/responseTimeoutMs"), 900);
        settings->setValue(QStringLiteral("link/port"),
                           QStringLiteral("COM9"));              // not there any more
        settings->setValue(QStringLiteral("link/address"), 300); // no address
    }
    std::unique_ptr<QSettings> settings = kept.open();
    Rig rig({QStringLiteral("COM1"), QStringLiteral("COM3")});
    // With false as the second argument, the time-out is still read from the file, below.
    rig.window->useSettings(*settings, false);
    QCOMPARE(rig.window->session().responseTimeout(), std::chrono::milliseconds(900));
    // COM9 is not among the listed ports, so the first port, COM1, stays picked.
    QCOMPARE(rig.window->ComPortName(), QStringLiteral("COM1"));
    // The stored 300 is not taken, and the address stays 1.
    QCOMPARE(rig.window->session().address(), 1);
    QVERIFY(!rig.window->TraceOn());

    // A window without settings writes none, neither to the last ones it had
    // nor to the program's default place.
    QCoreApplication::setOrganizationName(QStringLiteral("Klarvo"));
    QCoreApplication::setApplicationName(QStringLiteral("qvd-service"));
    // A window never given settings, whose time-out is changed and which is then closed and
    // destroyed, so any writing it would do is over.
    Rig bare;
    bare.window->setResponseTimeoutMs(300);
    bare.window->close();
    bare.window.reset();
    // The seeded file still holds the 900 written at the start.
    QCOMPARE(kept.open()->value(QStringLiteral("link/responseTimeoutMs")).toInt(), 900);
    // Built only after the names above are set, it opens the file the program would use by
    // default.
    const QSettings defaults;
    // Looked at only in the test location, never in the user's own settings.
    if (defaults.fileName().startsWith(
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)))
        QCOMPARE(defaults.allKeys(), QStringList());
}

void TestLinkDetails::suggestedTimeoutApplied() {
    // The settings are attached, so the applied time-out can be checked in the file at the end.
    TestSettings kept;
    std::unique_ptr<QSettings> settings = kept.open();
    Rig rig;
    rig.window->useSettings(*settings);
    rig.click(QStringLiteral("Button_polacz"));
    // As in detailsFollowTheCounters: 250 ms time it out, the answer 10 ms later counts as late.
    rig.timeOut(250);
    rig.clock.advance(10);
    rig.port.inject(kVersionAnswer); // late, 260 ms after its request
    QTRY_COMPARE(rig.verdictShown(), QStringLiteral("Łącze: spóźnione odpowiedzi"));
    // Offered in the details, not pushed at the user.
    QVERIFY(!rig.window->linkDialog().isVisible());
    // No message box was raised: the sink holds no events.
    QVERIFY(rig.messages.events.isEmpty());

    rig.openDetails();
    auto *apply =
        rig.window->linkDialog().findChild<QPushButton *>(QStringLiteral("ApplySuggestedTimeout"));
    QVERIFY(apply->isVisible());
    // The button names the suggested value, 400 ms for a 260 ms late answer.
    QCOMPARE(apply->text(), QStringLiteral("Zastosuj 400 ms"));
    QTest::mouseClick(apply, Qt::LeftButton);
    // One click reaches the session, the spin box and the attached settings file.
    QCOMPARE(rig.window->session().responseTimeout(), std::chrono::milliseconds(400));
    QCOMPARE(
        rig.window->linkDialog().findChild<QSpinBox *>(QStringLiteral("ResponseTimeout"))->value(),
        400);
    QCOMPARE(settings->value(QStringLiteral("link/responseTimeoutMs")).toInt(), 400);
    // Taken: not offered again while the verdict stays.
    QVERIFY(!apply->isVisible());
    // Showing the same diagnosis again must not bring the button back; the call passes an empty
    // port name and address 1, which the button check does not depend on.
    rig.window->linkDialog().showFigures(rig.window->session().diagnosis(),
                                         linkAdvice(rig.window->session().diagnosis(), {}, 1));
    QVERIFY(!apply->isVisible());

    // The same board's answer, 260 ms after its request, is in time now.
    rig.clock.advance(1000); // past the late window
    // The poll lets the link pass the late window before the next request goes out.
    rig.window->session().link().poll();
    rig.click(QStringLiteral("Button13"));
    // 260 ms is under the 400 ms now in force, so the answer comes in time.
    rig.clock.advance(260);
    rig.window->session().link().poll();
    rig.port.inject(kVersionAnswer);
    // The one time-out is still the earlier late exchange, and answers counts only this one.
    QCOMPARE(rig.window->session().counters().timeouts, 1u);
    QCOMPARE(rig.window->session().counters().answers, 1u);
    QVERIFY(rig.messages.events.isEmpty());
}

void TestLinkDetails::reportOfAShortRun() {
    // A simulated board with firmware 123, answering 6 ms after each request.
    SimSettings board;
    board.firmwareVersion = 123;
    board.answerDelayMs = 6;
    BoardSimulator simulator(board);
    Rig rig({QStringLiteral("ttySIM")});
    // The simulated line moves bytes between the fake port and the simulator on the fake clock.
    SimulatedLine line(rig.port, rig.clock, simulator);
    rig.click(QStringLiteral("Button_polacz"));
    // The auto box is checked only after START; with the ticks below, more than three requests are
    // expected.
    rig.get<QCheckBox>(QStringLiteral("AutoBox"))->setChecked(true);
    // 1000 steps of 1 ms: each exchanges bytes, ticks the window when ms is 0, 100, … 900 (10
    // ticks), moves the clock and polls the link.
    for (int ms = 0; ms < 1000; ++ms) {
        line.exchange();
        if (ms % 100 == 0)
            rig.window->tick();
        rig.clock.advance(1);
        rig.window->session().link().poll();
    }
    // Firmware 123 is shown as "1.23".
    QCOMPARE(rig.get<QLabel>(QStringLiteral("Labelfirmware"))->text(), QStringLiteral("1.23"));
    const quint64 requests = rig.window->session().counters().requests;
    QVERIFY(requests > 3);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("raport.txt"));
    QStringList asked;
    // Stands in for the file dialog: it records the caption and the suggested name and returns the
    // chosen path; an empty path means cancel, as in reportThatCannotBeWritten.
    rig.window->setPathChooser([&](const QString &caption, const QString &fileName) {
        asked << caption << fileName;
        return path;
    });
    rig.openDetails();
    QTest::mouseClick(
        rig.window->linkDialog().findChild<QPushButton *>(QStringLiteral("ButtonReport")),
        Qt::LeftButton);
    QCOMPARE(asked.value(0), QStringLiteral("Zapisz raport"));
    // The suggested file name begins with "raport-qvd-"; the rest is not checked.
    QVERIFY2(asked.value(1).startsWith(QStringLiteral("raport-qvd-")), qPrintable(asked.value(1)));
    QVERIFY(rig.messages.events.isEmpty());

    const QString text = readFile(path);
    // Split on '\n', so each check below must match a whole line exactly.
    const QStringList lines = text.split(QLatin1Char('\n'));
    QVERIFY(lines.contains(QStringLiteral("port: ttySIM")));
    QVERIFY(lines.contains(QStringLiteral("port device: adapter ttySIM")));
    QVERIFY(lines.contains(QStringLiteral("board address: 1")));
    QVERIFY(lines.contains(QStringLiteral("firmware version: 1.23")));
    QVERIFY(lines.contains(QStringLiteral("mode: Mod Bus")));
    QVERIFY(lines.contains(QStringLiteral("requests: %1").arg(requests)));
    QVERIFY(lines.contains(QStringLiteral("verdict: ok")));
    // The board's 6 ms, as the line's clock measured them.
    const int median = rig.window->session().diagnosis().medianAnswerMs;
    // The clock moves in 1 ms steps, so the measured median may be 6 or 7 ms.
    QVERIFY(median >= board.answerDelayMs && median < board.answerDelayMs + 2);
    QVERIFY2(lines.contains(QStringLiteral("median answer time: %1 ms").arg(median)),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Tablica pod adresem 1 odpowiada")), qPrintable(text));
    // The answer times of the run, by the same clock.
    QVERIFY2(
        lines.contains(QStringLiteral("answer times of the last 10 min: %1 answered in time, 0 "
                                      "timed out (0 of them answered late), 0 damaged")
                           .arg(rig.window->session().counters().answers)),
        qPrintable(text));
    QVERIFY2(lines.contains(QStringLiteral("answer time median: %1 ms")
                                .arg(rig.window->session().answerTimeFigures().medianMs)),
             qPrintable(text));
    QVERIFY(rig.window->session().answerTimeFigures().medianMs >= board.answerDelayMs);
    // The trace of this run, time-stamped, the version read first.
    const qsizetype traceAt = lines.indexOf(
        QStringLiteral("trace (last %1 lines):").arg(rig.window->session().trace().size()));
    QVERIFY2(traceAt > 0, qPrintable(text));
    // The first trace line is the version read, the same bytes as kReadVersion.
    QVERIFY2(lines.value(traceAt + 1).endsWith(QStringLiteral(" TX: 01,03,00,64,00,01,C5,D5,")),
             qPrintable(lines.value(traceAt + 1)));
    // The expected reply is built with traceBytes and withCrc, so its checksum is not written by
    // hand.
    QVERIFY2(lines.value(traceAt + 2)
                 .endsWith(QStringLiteral(" RX: ") + traceBytes(withCrc(hex("01 03 02 7B 00")))),
             qPrintable(lines.value(traceAt + 2)));
    QVERIFY(text.contains(QStringLiteral(" TX: 01,03,00,01,00,07,55,C8,\n"))); // the status reads
    // Everything up to the first space of a trace line must read as an ISO date with milliseconds.
    QCOMPARE(QDateTime::fromString(lines.value(traceAt + 1).section(QLatin1Char(' '), 0, 0),
                                   Qt::ISODateWithMs)
                 .isValid(),
             true);
    // After saving, the details note the file's path.
    QVERIFY(rig.window->linkDialog()
                .findChild<QLabel *>(QStringLiteral("SavedNote"))
                ->text()
                .contains(path));
}

void TestLinkDetails::reportThatCannotBeWritten() {
    Rig rig;
    QTemporaryDir dir;
    // The subdirectory "missing" does not exist, so the report cannot be written there.
    const QString path = dir.filePath(QStringLiteral("missing/raport.txt"));
    rig.window->setPathChooser([&](const QString &, const QString &) { return path; });
    rig.openDetails();
    QTest::mouseClick(
        rig.window->linkDialog().findChild<QPushButton *>(QStringLiteral("ButtonReport")),
        Qt::LeftButton);
    // Exactly one message, an error (prefix "E:") naming the file.
    QCOMPARE(rig.messages.events.size(), 1);
    QVERIFY2(rig.messages.events[0].startsWith(QStringLiteral("E:Nie udało się zapisać pliku ")),
             qPrintable(rig.messages.events[0]));
    QVERIFY(!QFile::exists(path));
    // Nothing was created, not even the missing subdirectory: the temporary directory stays empty.
    QVERIFY(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    // Cancelled: nothing written, nothing said.
    rig.window->setPathChooser([](const QString &, const QString &) { return QString(); });
    QTest::mouseClick(
        rig.window->linkDialog().findChild<QPushButton *>(QStringLiteral("ButtonReport")),
        Qt::LeftButton);
    QCOMPARE(rig.messages.events.size(), 1);
}

void TestLinkDetails::reportOntoAFifoNamesTheCause() {
    // A FIFO chosen as the report: refused, left a FIFO, and the box says why.
    Rig rig;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("raport.txt"));
    // A named pipe is made at the path the chooser will return; mkfifo gives 0 on success.
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
    rig.window->setPathChooser([&](const QString &, const QString &) { return path; });
    rig.openDetails();
    QTest::mouseClick(
        rig.window->linkDialog().findChild<QPushButton *>(QStringLiteral("ButtonReport")),
        Qt::LeftButton);
    // The whole message is compared, path and cause included.
    QCOMPARE(rig.messages.events,
             QStringList{QStringLiteral("E:Nie udało się zapisać pliku %1:\nTo jest potok nazwany "
                                        "(FIFO), nie plik. Pozostawiono go bez zmian.")
                             .arg(path)});
    struct stat st {};
    // stat shows the pipe is still a FIFO, not replaced by a file.
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
    // The saved note must not claim the report went to this path.
    QVERIFY(!rig.window->linkDialog()
                 .findChild<QLabel *>(QStringLiteral("SavedNote"))
                 ->text()
                 .contains(path));
}

void TestLinkDetails::traceSavedAlone() {
    Rig rig;
    // One exchange, with no clock step, so the trace holds exactly one TX and one RX line.
    rig.click(QStringLiteral("Button_polacz"));
    rig.port.inject(kVersionAnswer);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("slad.txt"));
    QString caption;
    rig.window->setPathChooser([&](const QString &c, const QString &) {
        caption = c;
        return path;
    });
    rig.openDetails();
    QTest::mouseClick(
        rig.window->linkDialog().findChild<QPushButton *>(QStringLiteral("ButtonSaveTrace")),
        Qt::LeftButton);
    QCOMPARE(caption, QStringLiteral("Zapisz ślad"));
    // SkipEmptyParts drops the empty part left after the file's final newline.
    const QStringList lines = readFile(path).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The file matches the trace's last lines up to its default capacity, in the same order.
    QCOMPARE(lines, rig.window->session().trace().lastLines(TraceLog::kDefaultCapacity));
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].endsWith(QStringLiteral(" TX: 01,03,00,64,00,01,C5,D5,")));
    QVERIFY(lines[1].endsWith(QStringLiteral(" RX: ") + traceBytes(kVersionAnswer)));
}

void TestLinkDetails::verdictTextsFit_data() {
    // One row per verdict in the list below, eleven in all, each row named by verdictCode.
    QTest::addColumn<int>("verdict");
    for (const LinkVerdict v :
         {LinkVerdict::Unknown, LinkVerdict::Ok, LinkVerdict::NoAnswer, LinkVerdict::OtherAddress,
          LinkVerdict::LateAnswers, LinkVerdict::DamagedAnswers, LinkVerdict::AnswersLost,
          LinkVerdict::Echo, LinkVerdict::Permission, LinkVerdict::PortBusy,
          LinkVerdict::PortMissing})
        QTest::newRow(verdictCode(v)) << int(v);
}

void TestLinkDetails::verdictTextsFit() {
    // The longest time-out beside the verdict in the status bar, and every
    // label of the details whole, in the window's fonts.
    QFETCH(int, verdict);
    Rig rig;
    // Widths are only real once the window is shown and exposed.
    QVERIFY(QTest::qWaitForWindowExposed(rig.window.get()));
    // The largest time-out the details allow gives the longest time-out text in the status bar.
    rig.window->setResponseTimeoutMs(LinkDialog::kMaxTimeoutMs);
    auto *status = rig.get<StatusLine>(QStringLiteral("LinkStatus"));
    LinkFigures f;
    f.verdict = static_cast<LinkVerdict>(verdict);
    // Every figure is pushed to a large value so each text is at its longest: 9999 ms, address
    // 247, a full window of exchanges.
    f.exchanges = LinkDiagnosis::kWindow;
    f.answered = f.timedOut = f.late = f.damaged = 10;
    f.medianAnswerMs = f.lateAnswerMs = f.suggestedTimeoutMs = 9999;
    f.otherAddress = 247;
    f.holderPid = 4194304; // the largest process number Linux gives
    // The verdict's short text joined with the status bar's own time-out part, as the status bar
    // would show them.
    const QString line = verdictShortText(f.verdict) + StatusLine::kGap +
                         rig.statusShown().section(StatusLine::kGap, 1);
    QVERIFY2(status->fontMetrics().horizontalAdvance(line) <= status->contentsRect().width(),
             qPrintable(line));
    // The status widget is exactly two lines of its font high.
    QCOMPARE(status->height(), 2 * status->fontMetrics().height());

    LinkDialog &details = rig.window->linkDialog();
    details.showFigures(
        f, linkAdvice(
               f, QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
               247));
    details.show();
    QVERIFY(QTest::qWaitForWindowExposed(&details));
    for (const QLabel *label : details.findChildren<QLabel *>()) {
        // Hidden labels, and wrapping ones that may break their text over lines, are not measured.
        if (!label->isVisible() || label->wordWrap())
            continue;
        QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <=
                     label->contentsRect().width(),
                 qPrintable(label->objectName() + QStringLiteral(": ") + label->text()));
    }
    for (const QAbstractButton *button : details.findChildren<QAbstractButton *>()) {
        // Each visible button's text must be strictly narrower than the button.
        if (button->isVisible())
            QVERIFY2(button->fontMetrics().horizontalAdvance(button->text()) < button->width(),
                     qPrintable(button->text()));
    }
}

void TestLinkDetails::portPickedAfterStopIsTheOneStartOpens() {
    // STOP, another port picked while the first still closes, START: the port
    // picked is the one opened, and the first is let go.
    Rig rig({QStringLiteral("COM1"), QStringLiteral("COM3")});
    // START on COM1, then STOP: right after STOP the session still has its close pending.
    rig.click(QStringLiteral("Button_polacz"));
    QCOMPARE(rig.port.portName(), QStringLiteral("COM1"));
    rig.click(QStringLiteral("Button_rozlacz"));
    QVERIFY(rig.window->session().closePending());
    QTest::keyClick(rig.get<QComboBox>(QStringLiteral("ComCombo")), Qt::Key_Down);
    QCOMPARE(rig.window->ComPortName(), QStringLiteral("COM3"));
    // Picking COM3 only changes the choice; the fake port still names COM1.
    QCOMPARE(rig.port.portName(), QStringLiteral("COM1")); // nothing opened by the pick
    rig.click(QStringLiteral("Button_polacz"));
    QCOMPARE(rig.port.portName(), QStringLiteral("COM3"));
    // START opens COM3 and the pending close is over.
    QVERIFY(rig.port.isOpen());
    QVERIFY(!rig.window->session().closePending());
}
void TestLinkDetails::adviceAfterAddressChange_data() {
    // Each row sets the language, the address the window asks and texts that must or must not
    // appear; in every row the board was moved from 5 to 9.
    QTest::addColumn<bool>("english");
    QTest::addColumn<int>("asked"); // the address the window asks
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("neverSays");

    // The board at 5 was given 9.
    QTest::newRow("asked at the old address")
        << false << 5
        << "Z adresu 5 na porcie COM4 nic nie wraca: tablica dostała przed chwilą nowy adres 9"
        << "Wpisz adres 9 w polu „Adres”"
        << "okablowanie";
    QTest::newRow("asked at the old address, in English")
        << true << 5
        << "Nothing comes back from address 5 on port COM4: the board has just been given the "
           "new address 9"
        << "Enter address 9 in the “Address” box"
        << "wiring";
    // Asked at the new address, the advice names the old one, 5, to return to.
    QTest::newRow("asked at the new address")
        << false << 9 << "choć tablica dostała przed chwilą ten adres (wcześniej miała adres 5)"
        << "Wpisz z powrotem adres 5"
        << "nowy adres";
    QTest::newRow("asked at the new address, in English")
        << true << 9 << "although the board has just been given this address (it had address 5"
        << "Enter the old address 5"
        << "new address";
    // Asked at an unrelated address, the usual wiring advice applies and the change is not named.
    QTest::newRow("asked elsewhere: the line's advice")
        << false << 3 << "Z adresu 3 na porcie COM4 nic nie wraca."
        << "okablowanie"
        << "Zmiana adresu";
}

void TestLinkDetails::adviceAfterAddressChange() {
    QFETCH(bool, english);
    QFETCH(int, asked);
    QFETCH(QString, says);
    QFETCH(QString, next);
    QFETCH(QString, neverSays);

    WindowTranslations translations;
    QVERIFY(translations.use(english ? Language::English : Language::Polish));
    LinkFigures f;
    f.verdict = LinkVerdict::NoAnswer;
    f.exchanges = 3;
    f.answered = 1;
    f.timedOut = 2;
    // The address change from 5 to 9, as the session records it.
    f.changedFromAddress = 5;
    f.changedToAddress = 9;
    // The port COM4 and the asked address are passed separately from the figures.
    const LinkAdvice advice = linkAdvice(f, QStringLiteral("COM4"), asked);
    QVERIFY2(advice.sentence.contains(says), qPrintable(advice.sentence));
    QVERIFY2(advice.nextStep.contains(next), qPrintable(advice.nextStep));
    const QString both = advice.sentence + QLatin1Char(' ') + advice.nextStep;
    // The row's neverSays text must appear in neither part.
    QVERIFY2(!both.contains(neverSays), qPrintable(both));
    QVERIFY(translations.use(Language::Polish));
}

// "Zmiana adresu" gives the board a new address while the window keeps
// asking at the old one: the details name the change and the new address,
// not the wiring, until the board is reached again.
void TestLinkDetails::silenceAfterAddressChangeNamesTheNewAddress() {
    // The link is first seen working at address 1, verdict OK.
    Rig rig;
    rig.click(QStringLiteral("Button_polacz"));
    rig.clock.advance(14);
    rig.port.inject(kVersionAnswer);
    QTRY_COMPARE(rig.verdictShown(), QStringLiteral("Łącze: OK"));

    bool changed = false;
    // Queued with a 0 ms delay, it runs once the modal address dialog has opened its own event
    // loop: it enters 9, clicks Button1 and checks the dialog closed, rejecting it otherwise so
    // the test cannot hang.
    QTimer::singleShot(0, rig.window.get(), [&] {
        auto *dialog = qobject_cast<TFAdres *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialog->findChild<QLineEdit *>(QStringLiteral("EditNAdres"))->setText(QStringLiteral("9"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("Button1")),
                          Qt::LeftButton);
        changed = !dialog->isVisible();
        if (dialog->isVisible())
            dialog->reject();
    });
    // Button4 opens the modal dialog; the click returns only after that dialog is closed.
    rig.click(QStringLiteral("Button4"));
    QVERIFY(changed);
    QVERIFY(!rig.port.written.isEmpty());
    // The last frame written is the address change, compared whole with its checksum.
    QCOMPARE(rig.port.written.last(), withCrc(hex("01 10 00 64 00 01 02 09 02")));
    // The board takes it, answering from its old address, and listens at 9 from now on.
    rig.clock.advance(10);
    rig.port.inject(withCrc(hex("01 10 00 64 00 01")));

    rig.click(QStringLiteral("Button13")); // the version, at the old address
    rig.timeOut();
    // The version request still goes to the old address, and nothing answers it.
    QTRY_COMPARE(rig.verdictShown(), QStringLiteral("Łącze: brak odpowiedzi"));
    rig.openDetails();
    QVERIFY2(rig.detail("VerdictSentence").contains(QStringLiteral("nowy adres 9")),
             qPrintable(rig.detail("VerdictSentence")));
    // The next step starts with the new address and does not send the user to the wiring.
    QVERIFY2(rig.detail("VerdictNextStep").startsWith(QStringLiteral("Wpisz adres 9")),
             qPrintable(rig.detail("VerdictNextStep")));
    QVERIFY2(!rig.detail("VerdictNextStep").contains(QStringLiteral("okablowanie")),
             qPrintable(rig.detail("VerdictNextStep")));

    // Reconnected on the same port, the board still has its new address.
    rig.click(QStringLiteral("Button_polacz")); // STOP
    // STOP, then 1000 ms and a session poll so the close finishes before START.
    rig.clock.advance(1000);
    rig.window->session().poll();
    rig.click(QStringLiteral("Button_polacz")); // START: reads the version at 1
    rig.timeOut();
    // After reconnecting, the details still name the new address 9.
    QTRY_VERIFY2(rig.detail("VerdictSentence").contains(QStringLiteral("nowy adres 9")),
                 qPrintable(rig.detail("VerdictSentence")));

    // Asked at 9, the board answers: the change is done with.
    rig.window->session().setAddress(9);
    rig.click(QStringLiteral("Button13"));
    rig.clock.advance(12);
    rig.port.inject(withCrc(hex("09 03 02 7B 01")));
    QTRY_COMPARE(rig.window->session().diagnosis().changedToAddress, -1);
}

// Expands to main() for this test class; the .moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QVD_GUI_TEST_MAIN(TestLinkDetails)
#include "tst_linkdetails.moc"
