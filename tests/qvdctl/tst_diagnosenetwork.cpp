// qvdctl diagnose on a network port, in-process and in simulated time: the
// converter refuses the connection, cannot be reached, never answers the
// connection request, or drops the connection during the check; or it works,
// and the time-out to use is suggested from the round trips measured.
#include "caughtstream.h"
#include "commandline.h"
#include "diagnosejob.h"
#include "jobs.h"
#include "session.h"
#include "simulatednetwork.h"

#include "board/linecheck.h"
#include "board/requests.h"
#include "protocol/frames.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <memory>

using namespace qvd;
using namespace qvd::ctl;

// Registering the enum lets it serve as a QTest column type.
Q_DECLARE_METATYPE(qvd::NetworkSettings::Connect)

namespace {

// The sentence checks quote this string through arg(kPort), and the "unreachable" row expects its
// host part to be named in the sentence.
const QString kPort = QStringLiteral("tcp:192.0.2.10:502");

// code stays -1 when the command line does not parse, no job is made, or the session never ends.
// endedAtMs is the simulated clock at the end, not wall time.
struct Outcome {
    int code = -1;
    QJsonObject json;
    QString out;
    QString err;
    std::int64_t endedAtMs = -1;
};

// Runs `qvdctl --port tcp:... --json [options] diagnose` against `board`
// behind `network`; the connection is dropped once the board has taken
// `dropAfterFrames` requests (-1: never). A second client of the bridge reads
// register 100 at each of `otherClientAtMs`.
Outcome diagnose(const NetworkSettings &network, const SimSettings &board,
                 const QStringList &options = {}, int dropAfterFrames = -1,
                 QList<int> otherClientAtMs = {}) {
    // On a parse or makeJob failure the default Outcome is returned, with code -1 and empty JSON,
    // and the tests' comparisons then fail.
    Outcome o;
    const Result<ParsedCommandLine> parsed = parseCommandLine(
        QStringList{"qvdctl", "--port", kPort, "--json"} + options + QStringList{"diagnose"});
    if (!parsed.ok())
        return o;
    Result<std::unique_ptr<Job>> made = makeJob(parsed.value().invocation);
    if (!made.ok())
        return o;
    const std::unique_ptr<Job> job = std::move(made.value());
    BoardSimulator simulator(board);
    FakeClock clock;
    // The network is moved into the Session below, so from then on it is driven through the
    // reference port.
    auto link = std::make_unique<SimulatedNetwork>(clock, simulator, network);
    SimulatedNetwork &port = *link;
    QList<int> codes;
    {
        CaughtStream out(STDOUT_FILENO);
        CaughtStream err(STDERR_FILENO);
        Console console(true);
        Session session(parsed.value().invocation.global, console, std::move(link), clock);
        // The lambda records the exit code when the session ends. It is bound to session as its
        // context, so the connection goes away with the session.
        QObject::connect(&session, &Session::ended, &session,
                         [&codes](int code) { codes.append(code); });
        job->run(session);
        bool dropped = false;
        // The loop runs until an exit code arrives or 600000 ms of simulated time have passed; if
        // time runs out, codes stays empty and code stays -1.
        while (codes.isEmpty() && clock.nowMs() < 600000) {
            // Every other-client time already reached sends one request: address 1, function 3,
            // register 100. Several times that fall within one step all fire in that step.
            while (!otherClientAtMs.isEmpty() && clock.nowMs() >= otherClientAtMs.first()) {
                otherClientAtMs.removeFirst();
                port.writeFromAnotherClient(buildRequest(1, 3, 100, readPayload(1)));
            }
            port.exchange();
            // The drop is checked after exchange, so it happens as soon as the board has taken
            // dropAfterFrames requests, and dropped makes it happen only once.
            if (!dropped && dropAfterFrames >= 0 && simulator.framesReceived() >= dropAfterFrames) {
                dropped = true;
                port.drop();
            }
            session.board().poll();
            // The LineCheck is looked up again on each pass, as a child of the session, because it
            // may exist only for part of the run; while it is absent it is neither polled nor
            // asked for a wake time.
            auto *check = session.findChild<LineCheck *>();
            if (check)
                check->poll();
            QCoreApplication::sendPostedEvents();
            // The loop breaks before the clock is advanced, so endedAtMs is the moment the session
            // ended.
            if (!codes.isEmpty())
                break;
            // The wake times of the network, the board, the line check and the next other-client
            // read (-1 where there is none) are gathered, along with now + 100 ms, so the clock
            // never jumps more than 100 ms.
            const std::int64_t next = earliestWake(
                {port.nextEventMs(), session.board().nextWakeMs(), check ? check->nextWakeMs() : -1,
                 otherClientAtMs.isEmpty() ? -1 : otherClientAtMs.first(), clock.nowMs() + 100});
            // The clock moves at least 1 ms, so the loop progresses even when a wake time is
            // already due. For example, at 1000 ms with the next wake at 1040 it advances 40 ms,
            // and with a wake at 1000 it advances 1 ms.
            clock.advance(std::max<std::int64_t>(1, next - clock.nowMs()));
        }
        o.endedAtMs = clock.nowMs();
        o.out = out.text();
        o.err = err.text();
    }
    if (!codes.isEmpty())
        o.code = codes.first();
    o.json = QJsonDocument::fromJson(o.out.toUtf8()).object();
    return o;
}

// Every test uses a 30 ms connect delay; connectionNotMade's time bound relies on that value.
NetworkSettings network(NetworkSettings::Connect connect, int latencyMs = 0, int jitterMs = 0) {
    NetworkSettings n;
    n.connect = connect;
    n.connectDelayMs = 30;
    n.latencyMs = latencyMs;
    n.jitterMs = jitterMs;
    n.maxSegment = 3;
    return n;
}

} // namespace

class TestDiagnoseNetwork : public QObject {
    Q_OBJECT
private slots:
    void connectionNotMade_data();
    void connectionNotMade();
    void droppedConnection();
    void timeoutFromRoundTrips_data();
    void timeoutFromRoundTrips();
    void roundTripRule_data();
    void roundTripRule();
    void secondClientOnTheBridge_data();
    void secondClientOnTheBridge();
};

void TestDiagnoseNetwork::connectionNotMade_data() {
    QTest::addColumn<NetworkSettings::Connect>("connect");
    QTest::addColumn<QString>("words");
    QTest::newRow("refused") << NetworkSettings::Connect::Refuse
                             << "the connection was refused (the host is there, but nothing "
                                "listens on that port)";
    QTest::newRow("unreachable") << NetworkSettings::Connect::Unreachable
                                 << "host 192.0.2.10 cannot be reached (no route to it, or the "
                                    "network is down)";
    QTest::newRow("no answer to the connection request")
        << NetworkSettings::Connect::NoAnswer << "no answer to the connection request within 5 s";
}

void TestDiagnoseNetwork::connectionNotMade() {
    QFETCH(NetworkSettings::Connect, connect);
    QFETCH(QString, words);
    // All three failures give exit code 3 and the verdict port-missing, with the same sentence
    // opening and different words after it.
    const Outcome o = diagnose(network(connect), SimSettings{});
    QCOMPARE(o.code, 3);
    QCOMPARE(o.json.value(QLatin1String("verdict")).toString(), QStringLiteral("port-missing"));
    const QString sentence = o.json.value(QLatin1String("sentence")).toString();
    QVERIFY2(sentence.startsWith(QStringLiteral("Cannot connect to %1: ").arg(kPort)),
             qPrintable(o.out));
    QVERIFY2(sentence.contains(words), qPrintable(o.out));
    // Nothing was ever sent: no figures to suggest anything from.
    QVERIFY(!o.json.contains(QLatin1String("suggested_timeout_ms")));
    // The connection attempt's time only: no request time-outs waited out.
    const std::int64_t attempt =
        connect == NetworkSettings::Connect::NoAnswer ? SimulatedNetwork::kConnectTimeoutMs : 30;
    QVERIFY2(o.endedAtMs <= attempt + 200, qPrintable(QString::number(o.endedAtMs)));
}

void TestDiagnoseNetwork::droppedConnection() {
    // The connection gets 40 ms latency with up to 10 ms jitter and is dropped once the board has
    // received 3 requests.
    const Outcome o = diagnose(network(NetworkSettings::Connect::Accept, 40, 10), SimSettings{}, {},
                               /*dropAfterFrames=*/3);
    // The drop during the check exits with code 3 and no verdict, and the JSON carries an error
    // object and exit_code instead.
    QCOMPARE(o.code, 3);
    QVERIFY2(
        o.err.contains(QStringLiteral("the connection to %1 was dropped while in use").arg(kPort)),
        qPrintable(o.err));
    QVERIFY2(!o.json.contains(QLatin1String("verdict")), qPrintable(o.out));
    // No verdict, so the failure itself on stdout, as every other failure.
    const QJsonObject error = o.json.value(QLatin1String("error")).toObject();
    QCOMPARE(error.value(QLatin1String("kind")).toString(), QStringLiteral("port"));
    QVERIFY2(error.value(QLatin1String("message"))
                 .toString()
                 .contains(QStringLiteral("the connection to %1 was dropped").arg(kPort)),
             qPrintable(o.out));
    QCOMPARE(o.json.value(QLatin1String("exit_code")).toInt(), 3);
}

void TestDiagnoseNetwork::timeoutFromRoundTrips_data() {
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<int>("jitterMs");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("verdict");
    // Round trips of 2 x (latency + 0..jitter).
    QTest::newRow("near converter") << 2 << 3 << QStringList{} << "ok";
    QTest::newRow("across a city") << 60 << 20 << QStringList{} << "ok";
    QTest::newRow("slow link, long time-out")
        << 180 << 60 << QStringList{"--timeout", "1500"} << "ok";
    // Round trips of 300 to 380 ms fit in qvdctl's default time-out, as in
    // every other command's.
    QTest::newRow("slow link, the default time-out") << 150 << 40 << QStringList{} << "ok";
    QTest::newRow("answers in 400 ms, the default time-out") << 200 << 0 << QStringList{} << "ok";
    // Slower than a 200 ms time-out: the late answers give the suggestion.
    QTest::newRow("slow link, a 200 ms time-out")
        << 150 << 40 << QStringList{"--timeout", "200"} << "late-answers";
}

void TestDiagnoseNetwork::timeoutFromRoundTrips() {
    QFETCH(int, latencyMs);
    QFETCH(int, jitterMs);
    QFETCH(QStringList, options);
    QFETCH(QString, verdict);
    const Outcome o = diagnose(network(NetworkSettings::Connect::Accept, latencyMs, jitterMs),
                               SimSettings{}, options);
    QCOMPARE(o.json.value(QLatin1String("verdict")).toString(), verdict);
    QCOMPARE(o.code, verdict == QLatin1String("ok") ? 0 : 1);
    const int suggested = o.json.value(QLatin1String("suggested_timeout_ms")).toInt(-1);
    // The slowest possible round trip is both ways at full jitter: 150 ms latency and 40 ms jitter
    // give 2 x 190 = 380 ms.
    const int slowestTrip = 2 * (latencyMs + jitterMs);
    const int timeoutIndex = options.indexOf(QStringLiteral("--timeout"));
    // For the 180/60 row with --timeout 1500, slowestTrip is 480. The suggestion must then be at
    // least 1500, a multiple of 100 and at most max(1500, 820), so it must be exactly 1500.
    const int timeout =
        timeoutIndex < 0 ? kDefaultTimeoutMs : options.value(timeoutIndex + 1).toInt();
    // Room for the slowest round trip the network can give, half of it again
    // at most besides, in steps of 100 ms; never less than the time-out given.
    QVERIFY2(suggested >= slowestTrip && suggested >= timeout && suggested % 100 == 0 &&
                 suggested <= std::max(timeout, slowestTrip * 3 / 2 + 100),
             qPrintable(o.out));
    if (verdict == QLatin1String("ok")) {
        const int slowest = o.json.value(QLatin1String("slowest_answer_ms")).toInt(-1);
        // The slowest answer measured lies between the bare latency both ways and the slowest trip
        // plus 2 ms. For the 2/3 row that means 4 to 12 ms.
        QVERIFY2(slowest >= 2 * latencyMs && slowest <= slowestTrip + 2, qPrintable(o.out));
        QVERIFY2(o.json.value(QLatin1String("sentence"))
                     .toString()
                     .contains(QStringLiteral("use --timeout %1").arg(suggested)),
                 qPrintable(o.out));
    }
}

void TestDiagnoseNetwork::roundTripRule_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<int>("slowestMs");
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<int>("suggested");
    // LinkVerdict is stored as an int because the column type is int; roundTripRule casts it back.
    const int ok = int(LinkVerdict::Ok);
    QTest::newRow("quick: the time-out given") << kPort << ok << 12 << -1 << 200 << 200;
    QTest::newRow("quick: never below the default")
        << kPort << ok << 12 << -1 << kDefaultTimeoutMs << kDefaultTimeoutMs;
    // 240 ms times 1.5 is 360, which rounds up to the next 100 step, 400; that is above the 200 ms
    // time-out, so 400 is suggested.
    QTest::newRow("half again, rounded up") << kPort << ok << 240 << -1 << 200 << 400;
    QTest::newRow("half again, below the default")
        << kPort << ok << 240 << -1 << kDefaultTimeoutMs << kDefaultTimeoutMs;
    // 400 times 1.5 is 600, already on a step, so it stays 600.
    QTest::newRow("exactly on a step") << kPort << ok << 400 << -1 << 200 << 600;
    // The late answer of 700 ms is larger than the slowest in-time answer of 90 ms, so the rule
    // uses it: 700 times 1.5 is 1050, which rounds up to 1100.
    QTest::newRow("a late answer counts too") << kPort << ok << 90 << 700 << 200 << 1100;
    // 900 times 1.5 is 1350, which rounds up to 1400; that is above the default time-out, so 1400
    // is suggested.
    QTest::newRow("above the default") << kPort << ok << 900 << -1 << kDefaultTimeoutMs << 1400;
    // Each of these rows gets -1: no answer was measured, the port is serial, or the verdict is
    // not Ok.
    QTest::newRow("no answer measured") << kPort << ok << -1 << -1 << 200 << -1;
    QTest::newRow("a serial port keeps its figures")
        << "/dev/ttyUSB0" << ok << 240 << -1 << 200 << -1;
    QTest::newRow("only for a board that answers in time")
        << kPort << int(LinkVerdict::AnswersLost) << 240 << -1 << 200 << -1;
}

void TestDiagnoseNetwork::roundTripRule() {
    QFETCH(QString, port);
    QFETCH(int, verdict);
    QFETCH(int, slowestMs);
    QFETCH(int, lateMs);
    QFETCH(int, timeout);
    QFETCH(int, suggested);
    // The other LinkFigures fields keep their defaults; only the verdict and the two times come
    // from the row.
    LinkFigures f;
    f.verdict = static_cast<LinkVerdict>(verdict);
    f.slowestAnswerMs = slowestMs;
    f.lateAnswerMs = lateMs;
    QCOMPARE(diagnoseFigures(f, port, timeout).suggestedTimeoutMs, suggested);
    // Figures that already suggest one keep it, unless it is shorter than the
    // time-out the user has.
    f.suggestedTimeoutMs = 3000;
    QCOMPARE(diagnoseFigures(f, port, timeout).suggestedTimeoutMs, 3000);
    // 700 is kept against a 200 ms time-out, but is raised to the time-out when the time-out is
    // longer. This holds for every row, including those whose own rule gives -1.
    f.suggestedTimeoutMs = 700;
    QCOMPARE(diagnoseFigures(f, port, timeout).suggestedTimeoutMs, std::max(700, timeout));
}

// The times are simulated milliseconds. 35 falls just after the 30 ms connect delay, before any
// request of the check is sent.
void TestDiagnoseNetwork::secondClientOnTheBridge_data() {
    QTest::addColumn<QList<int>>("otherClientAtMs");
    QTest::addColumn<bool>("named");
    QTest::newRow("alone on the bridge") << QList<int>{} << false;
    QTest::newRow("another client reads now and then")
        << QList<int>{100, 2500, 6000, 9000, 15000} << true;
    QTest::newRow("another client, once before anything is asked") << QList<int>{35} << true;
}

void TestDiagnoseNetwork::secondClientOnTheBridge() {
    // The bridge hands the board's answers to every client: answers to the
    // other client's requests come to this one unasked.
    QFETCH(QList<int>, otherClientAtMs);
    QFETCH(bool, named);
    // The link has 20 ms latency and up to 5 ms jitter and is never dropped.
    const Outcome o = diagnose(network(NetworkSettings::Connect::Accept, 20, 5), SimSettings{}, {},
                               -1, otherClientAtMs);
    // A code of 0 or more means the session ended within the simulated time limit.
    QVERIFY2(o.code >= 0, qPrintable(o.err));
    const QString sentence = o.json.value(QLatin1String("sentence")).toString();
    // toInt(0) counts a missing unasked_answers field as zero, so a run alone on the bridge passes
    // without it.
    const int unasked = o.json.value(QLatin1String("unasked_answers")).toInt(0);
    // The sentence names another client exactly when unasked answers were counted.
    QCOMPARE(sentence.contains(QLatin1String("another client")), named);
    QCOMPARE(unasked > 0, named);
    if (named)
        QVERIFY2(sentence.contains(QLatin1String("one client")), qPrintable(sentence));
}

// QTEST_GUILESS_MAIN provides the QCoreApplication that sendPostedEvents in diagnose relies on to
// deliver queued events.
QTEST_GUILESS_MAIN(TestDiagnoseNetwork)
#include "tst_diagnosenetwork.moc"
