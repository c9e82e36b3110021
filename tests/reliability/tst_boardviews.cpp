// Every view of the board says what its model says: the main window's LED
// panels and display group, and qvdctl status, after reads, writes the board
// took, writes it refused and writes that never got an answer, with the
// simulated board on a fake line in simulated time.
#include "caughtstream.h"
#include "fakeclock.h"
#include "fakeportsource.h"
#include "fakeseriallink.h"
#include "hexbytes.h"
#include "recordingmessagesink.h"
#include "simulatedline.h"
#include "simulatedtime.h"

#include "commandline.h"
#include "jobs.h"
#include "reports.h"
#include "session.h"

#include "board/boardstate.h"
#include "board/registers.h"
#include "windows/devicegroups.h"
#include "windows/panelcolour.h"
#include "windows/tmain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

using namespace qvd;
using namespace qvd::ctl;

namespace {

// The window on a fake port whose far end is the simulated board.
struct Bench {
    Bench() {
        board.setReg(Register::Display, 0x49C8); // 456, modes 2, 0, 1
        board.setReg(Register::Leds, 0x8009);    // P1 green, P2 red, P8 red
        board.setReg(Register::Outputs, 2);
        board.setReg(Register::Inputs, 0x0181);
        board.setReg(Register::Acceptor, 7);
        board.setReg(Register::KeyPayment, 8);
        board.setReg(Register::BillReader, 9);
        ports.set({QStringLiteral("COM1")}, {QStringLiteral("\\Device\\Serial0")});
        window = std::make_unique<TMain>(port, ports, messages, clock);
        time.add(window->session());
        click("Button_polacz");
        settle();
        // Ticks come from the test only.
        window->findChild<QTimer *>(QStringLiteral("Timer"))->stop();
    }

    template <class T = QWidget> T *get(const char *name) const {
        T *widget = window->findChild<T *>(QLatin1String(name));
        if (!widget)
            qFatal("no control %s", name);
        return widget;
    }
    void click(const char *name) const { get<QAbstractButton>(name)->click(); }
    void clickPanel(const char *name) const { QTest::mouseClick(get(name), Qt::LeftButton); }
    // Until every request asked has ended, its late window included.
    void settle() {
        time.runUntil([this] { return window->session().isIdle(); }, 10000);
        QCoreApplication::sendPostedEvents();
    }

    // One step of the user's, by name; false for a name no step has.
    bool step(const QString &name) {
        if (name == QLatin1String("status read")) {
            get<QCheckBox>("AutoBox")->setChecked(true);
            window->tick();
            window->tick();
            get<QCheckBox>("AutoBox")->setChecked(false);
        } else if (name == QLatin1String("display read")) {
            click("ButtonCoLed");
        } else if (name.startsWith(QLatin1String("LED write"))) {
            clickPanel("P1");
            clickPanel("P3");
            clickPanel("P3");
            return send("Button7", name);
        } else if (name.startsWith(QLatin1String("display write"))) {
            get<QLineEdit>("EditCyfra")->setText(QStringLiteral("77"));
            get<QComboBox>("Combo1cyfra")->setCurrentIndex(1);
            get<QComboBox>("Combo3cyfra")->setCurrentIndex(3);
            return send("ButtonUstawCyfra", name);
        } else if (name.startsWith(QLatin1String("outputs write"))) {
            clickPanel("PanelPK1");
            return send("Button8", name);
        } else {
            return false;
        }
        settle();
        return true;
    }

    // A write, which the board takes, or which never reaches it: refused in
    // its place, or left without an answer.
    bool send(const char *button, const QString &name) {
        const bool refused = name.endsWith(QLatin1String("refused"));
        const bool unanswered = name.endsWith(QLatin1String("unanswered"));
        click(button);
        if (refused || unanswered)
            line.cut();
        if (refused)
            port.inject(withCrc(hex("01 90 04")));
        settle();
        return true;
    }

    FakeClock clock;
    FakeSerialLink port;
    FakePortSource ports;
    RecordingMessageSink messages;
    BoardSimulator board;
    SimulatedLine line{port, clock, board};
    SimulatedTime time{clock, &line};
    std::unique_ptr<TMain> window;
};

// What qvdctl --json status prints, run in-process on its own fake port to
// the same board.
QJsonObject qvdctlStatus(Bench &bench) {
    const Result<ParsedCommandLine> parsed = parseCommandLine(
        {QStringLiteral("qvdctl"), QStringLiteral("--port"), QStringLiteral("fake"),
         QStringLiteral("--json"), QStringLiteral("status")});
    if (!parsed.ok())
        return {};
    Result<std::unique_ptr<Job>> job = makeJob(parsed.value().invocation);
    if (!job.ok())
        return {};
    auto link = std::make_unique<FakeSerialLink>();
    SimulatedLine line(*link, bench.clock, bench.board);
    QString out;
    {
        CaughtStream caught(STDOUT_FILENO);
        Console console(true);
        Session session(parsed.value().invocation.global, console, std::move(link), bench.clock);
        bool ended = false;
        QObject::connect(&session, &Session::ended, [&ended] { ended = true; });
        SimulatedTime time(bench.clock, &line);
        time.add(session.board());
        time.add([] { QCoreApplication::sendPostedEvents(); }, [] { return -1; });
        job.value()->run(session);
        QCoreApplication::sendPostedEvents();
        time.runUntil([&ended] { return ended; }, 60000);
        out = caught.text();
    }
    QJsonObject json = QJsonDocument::fromJson(out.toUtf8()).object();
    json.remove(QStringLiteral("counters"));
    return json;
}

} // namespace

class TestBoardViews : public QObject {
    Q_OBJECT
private slots:
    void viewsAgreeWithTheModel_data();
    void viewsAgreeWithTheModel();
};

void TestBoardViews::viewsAgreeWithTheModel_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("written"); // the fields the model has from writes

    QTest::newRow("status read") << QStringList{"status read"} << QStringList{};
    QTest::newRow("display read") << QStringList{"status read", "display read"} << QStringList{};
    QTest::newRow("LED write taken")
        << QStringList{"status read", "LED write"} << QStringList{"leds"};
    QTest::newRow("LED write refused")
        << QStringList{"status read", "LED write refused"} << QStringList{};
    QTest::newRow("LED write unanswered")
        << QStringList{"status read", "LED write unanswered"} << QStringList{};
    QTest::newRow("display write taken")
        << QStringList{"status read", "display write"} << QStringList{"display"};
    QTest::newRow("display write refused")
        << QStringList{"status read", "display write refused"} << QStringList{};
    QTest::newRow("display write unanswered")
        << QStringList{"status read", "display write unanswered"} << QStringList{};
    QTest::newRow("outputs write taken, then refused")
        << QStringList{"status read", "outputs write", "outputs write refused"}
        << QStringList{"outputs"};
    QTest::newRow("writes taken and not, then read again")
        << QStringList{"status read",          "LED write",     "display write refused",
                       "LED write unanswered", "display write", "outputs write unanswered",
                       "status read"}
        << QStringList{};
    QTest::newRow("writes taken and not")
        << QStringList{"status read",          "LED write",     "display write refused",
                       "LED write unanswered", "display write", "outputs write unanswered"}
        << QStringList{"display", "leds"};
}

void TestBoardViews::viewsAgreeWithTheModel() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, written);
    Bench bench;
    QVERIFY(bench.window->isConnected());
    for (const QString &step : steps)
        QVERIFY2(bench.step(step), qPrintable(step));
    const BoardState &model = bench.window->session().state();
    QVERIFY(model.statusBlock());
    QStringList fromWrites;
    for (const auto &[name, field] :
         {std::pair{"display", BoardField::Display}, std::pair{"leds", BoardField::Leds},
          std::pair{"outputs", BoardField::Outputs}}) {
        if (model.origin(field) == FieldOrigin::Written)
            fromWrites << QLatin1String(name);
    }
    QCOMPARE(fromWrites, written);

    // The LED panels: the colour of each LED's value (a field the board left
    // unchanged shows no value).
    for (std::size_t i = 0; i < kLedCount; ++i) {
        const LedLight light = model.leds().value[i];
        const QByteArray panel = "P" + QByteArray::number(int(i) + 1);
        if (light != LedLight::Unchanged)
            QCOMPARE(panelColour(bench.get(panel.constData())), ledColour(light, kGrey));
    }
    QCOMPARE(bench.window->devices().ledsToWrite(), model.leds().value);
    for (std::size_t k = 0; k < kOutputCount; ++k)
        QCOMPARE(panelColour(bench.get(k == 0 ? "PanelPK1" : "PanelPK2")),
                 activeColour(model.outputs().value[k]));

    // The display group: the number's parts and the digit modes.
    QCOMPARE(bench.get<QLineEdit>("EditCyfra")->text(), model.display().value.digits());
    for (int d = 0; d < kDigitCount; ++d) {
        const QByteArray combo = "Combo" + QByteArray::number(d + 1) + "cyfra";
        QCOMPARE(bench.get<QComboBox>(combo.constData())->currentIndex(),
                 static_cast<int>(model.display().value.modes[std::size_t(d)]));
    }

    // The board holds what the model says, so qvdctl status reads it back.
    const QJsonObject printed = qvdctlStatus(bench);
    QCOMPARE(printed, statusReport(1, *model.statusBlock()).json);
}

QTEST_MAIN(TestBoardViews)
#include "tst_boardviews.moc"
