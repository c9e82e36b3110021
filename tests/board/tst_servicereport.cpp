// The service report of a short run, and writing it whole or not at all.
#include "fakeclock.h"
#include "board/boardsession.h"
#include "link/modbuslink.h"
#include "board/servicereport.h"
#include "board/wholefile.h"
#include "fakeseriallink.h"
#include "simulatedtime.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace qvd;

class TestServiceReport : public QObject {
    Q_OBJECT
private slots:
    void reportOfAShortRun();
    void firmwareLines_data();
    void firmwareLines();
    void answerTimesAsText();
    void traceKeepsTheNewestLines();
    void traceLineHoldsOnlyItsOwnBytes();
    void writtenWholeOrNotAtAll();
};

// The simulated board answers a version read from firmware byte 123 after a delay of 4, and the
// report is filled from what that one-request session gathered, then checked as text.
void TestServiceReport::reportOfAShortRun() {
    SimSettings settings;
    settings.firmwareVersion = 123;
    settings.answerDelayMs = 4;
    BoardSimulator board(settings);
    FakeSerialLink port;
    FakeClock clock;
    BoardSession session(port, clock);
    QVERIFY(session.open(QStringLiteral("ttySIM")));
    SimulatedLine line(port, clock, board);
    BoardReply *reply = session.readVersion();
    std::optional<FirmwareInfo> firmware;
    // The reply's decoded value is a variant, so the firmware is copied out only when it decoded
    // to a FirmwareInfo; otherwise it stays empty and the QVERIFY after the run fails.
    connect(reply, &BoardReply::finished, this, [&] {
        if (const auto *info = std::get_if<FirmwareInfo>(&reply->decoded()))
            firmware = *info;
    });
    // Simulated time moves the fake clock and serves the line and the link, so the delayed answer
    // can arrive and the reply can finish before the checks.
    SimulatedTime time(clock, &line);
    time.add(session.link());
    time.runFor(20);
    QVERIFY(firmware);
    // The version byte is shown divided by 100 with two decimals: 123 gives 1.23, as 5 gives 0.05
    // and 255 gives 2.55 in firmwareLines.
    QCOMPARE(firmware->version(), QStringLiteral("1.23"));

    ServiceReport report;
    report.toolVersion = QStringLiteral("0.4.0");
    report.port = QStringLiteral("ttySIM");
    report.address = session.address();
    report.firmware = firmware;
    report.modeName = QStringLiteral("modbus");
    report.counters = session.counters();
    report.figures = session.diagnosis();
    report.traceLines = session.trace().lastLines(ServiceReport::kTraceLines);
    // 1500 ms after the epoch at an offset of 3600 s is 01:00:01.500 local time, so the expected
    // 00:00:01.500Z shows the report converted it to UTC.
    report.writtenAt = QDateTime::fromMSecsSinceEpoch(1500, Qt::OffsetFromUTC, 3600);
    const QString text = report.text();
    // In UTC, as the trace lines are.
    QVERIFY2(text.contains(QStringLiteral("\nwritten: 1970-01-01T00:00:01.500Z\n")),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("firmware version: 1.23")));
    QVERIFY(text.contains(QStringLiteral("\nmode: modbus\n")));
    QVERIFY(text.contains(QStringLiteral("verdict: ok")));
    // The newline after the count keeps a larger number such as 10 or 12 from passing.
    QVERIFY(text.contains(QStringLiteral("requests: 1\n")));
    // Two lines: the request sent and the answer received, oldest first, each byte as two
    // upper-case hex digits followed by a comma.
    QCOMPARE(report.traceLines.size(), 2);
    QVERIFY2(report.traceLines[0].endsWith(QStringLiteral(" TX: 01,03,00,64,00,01,C5,D5,")),
             qPrintable(report.traceLines[0]));
    QVERIFY2(report.traceLines[1].contains(QStringLiteral(" RX: 01,03,02,7B,00,")),
             qPrintable(report.traceLines[1]));
    // The trace comes last in the text, so the report ends with the newest trace line and its
    // newline.
    QVERIFY(text.endsWith(report.traceLines[1] + QLatin1Char('\n')));
}

void TestServiceReport::firmwareLines_data() {
    QTest::addColumn<bool>("read");
    QTest::addColumn<int>("versionByte");
    QTest::addColumn<int>("modeByte");
    QTest::addColumn<QString>("modeName");
    QTest::addColumn<QString>("versionLine");
    QTest::addColumn<QString>("modeLine");

    // No firmware read gives dashes on both lines; a name given by the caller is used as it
    // stands; with no name the mode byte is shown in brackets.
    QTest::newRow("not read") << false << 0 << 0 << ""
                              << "firmware version: -"
                              << "mode: -";
    QTest::newRow("the caller's name") << true << 5 << 1 << "Odkurzacz"
                                       << "firmware version: 0.05"
                                       << "mode: Odkurzacz";
    QTest::newRow("a mode without a name keeps its byte") << true << 255 << 7 << ""
                                                          << "firmware version: 2.55"
                                                          << "mode: unknown (7)";
}

void TestServiceReport::firmwareLines() {
    QFETCH(bool, read);
    QFETCH(int, versionByte);
    QFETCH(int, modeByte);
    QFETCH(QString, modeName);
    QFETCH(QString, versionLine);
    QFETCH(QString, modeLine);
    ServiceReport report;
    // The report's firmware is set only for rows that were read; otherwise the optional stays
    // empty, which gives the dash rows.
    if (read)
        report.firmware = FirmwareInfo{static_cast<std::uint8_t>(versionByte),
                                       static_cast<std::uint8_t>(modeByte)};
    report.modeName = modeName;
    // Whole lines are compared, so an expected line cannot match as the middle or start of a
    // longer one.
    const QStringList lines = report.text().split(QLatin1Char('\n'));
    QVERIFY2(lines.contains(versionLine), qPrintable(report.text()));
    QVERIFY2(lines.contains(modeLine), qPrintable(report.text()));
}

void TestServiceReport::answerTimesAsText() {
    // Two answers a minute ago, a time-out answered late and a damaged answer just now.
    AnswerTimes times;
    // Now is 30 minutes in ms, 1,800,000, far enough in for the 10-minute window to lie wholly
    // after zero.
    const std::int64_t now = 30 * 60000;
    // 90 s and 80 s before now both fall in the "2-1 min ago" minute; 1000 ms, 800 ms and 0 ms
    // before now fall in "1-0 min ago".
    times.answered(now - 90000, 12);
    times.answered(now - 80000, 30);
    times.timedOut(now - 1000);
    times.lateAnswer(now - 800, 450);
    times.damaged(now);
    ServiceReport report;
    report.answerTimes = times.figures(now);
    const QString text = report.text();
    // Of the two in-time answers, 12 and 30 ms, the median shows 30, the higher of the pair; the
    // late answer's 450 ms counts only as late, not among answers in time.
    const QString expected = QStringLiteral(
        "\nanswer times of the last 10 min: 2 answered in time, 1 timed out (1 of them answered "
        "late), 1 damaged\n"
        "answer time median: 30 ms\n"
        "answer time 95th percentile: 30 ms\n"
        "slowest answer in time: 30 ms\n"
        "slowest late answer in 10 min: 450 ms\n"
        "per minute (answered in time, median, time-outs, late, damaged):\n"
        "  10-9 min ago: 0, -, 0, 0, 0\n");
    // The oldest of the ten minute rows is empty, so it shows zeros and a dash for the median;
    // labels are right-aligned, hence the extra space before single-digit minutes.
    QVERIFY2(text.contains(expected), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("\n   2-1 min ago: 2, 30 ms, 0, 0, 0\n"
                                          "   1-0 min ago: 0, -, 1, 1, 1\n\n")),
             qPrintable(text));
    // Before anything was measured: dashes, and no minutes.
    const QString empty = ServiceReport{}.text();
    QVERIFY2(empty.contains(QStringLiteral("\nanswer time median: -\n")), qPrintable(empty));
    QVERIFY2(empty.contains(QStringLiteral("\nper minute: -\n")), qPrintable(empty));
}

void TestServiceReport::traceKeepsTheNewestLines() {
    // A log holding three entries is given five, bytes 00 to 04, all at the epoch.
    TraceLog log(3);
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(0, Qt::UTC);
    for (int i = 0; i < 5; ++i)
        log.append(TraceEntry::Direction::Rx, QByteArray(1, char(i)), at);
    // Only the newest three are held, but appended() still counts all five.
    QCOMPARE(log.size(), 3);
    QCOMPARE(log.appended(), 5u);
    // The two newest come oldest first, each as UTC time with milliseconds and Z, the direction,
    // then the bytes.
    QCOMPARE(log.lastLines(2), (QStringList{QStringLiteral("1970-01-01T00:00:00.000Z RX: 03,"),
                                            QStringLiteral("1970-01-01T00:00:00.000Z RX: 04,")}));
    // Asking for more lines than are held gives only those held.
    QCOMPARE(log.lastLines(10).size(), 3);
}

// The receive side logs its whole buffer, which has room for a kilobyte. A
// line that shared that block would keep it alive after the buffer moved on,
// and a full ring of such lines would hold thousands of kilobyte blocks.
void TestServiceReport::traceLineHoldsOnlyItsOwnBytes() {
    TraceLog log(2);
    QByteArray rxBuffer;
    // The buffer has room for 1024 bytes but holds just 2.
    rxBuffer.reserve(1024);
    rxBuffer.append("\x01\x03", 2);
    log.append(TraceEntry::Direction::Rx, rxBuffer, QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
    const QByteArray &kept = log.at(0).bytes;
    QCOMPARE(kept, rxBuffer);
    // A different data pointer shows the entry holds its own copy rather than sharing the buffer's
    // block.
    QVERIFY(kept.constData() != rxBuffer.constData());
    // Capacity equal to size shows the copy has no spare room left over from the kilobyte.
    QCOMPARE(kept.capacity(), kept.size());
}

void TestServiceReport::writtenWholeOrNotAtAll() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.txt"));
    // writeWhole gives an empty optional on success and a failure otherwise, so its negation means
    // written.
    QVERIFY(!writeWhole(path, "first\n"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("first\n"));
    file.close();
    // A place that cannot be written: an error, and the file there before untouched.
    QVERIFY(writeWhole(dir.filePath(QStringLiteral("missing/report.txt")), "x"));
    // With only read and search rights the folder's contents cannot be changed, so writing the
    // report there should fail.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const bool failed = writeWhole(path, "second\n").has_value();
    // The rights are given back before the result is checked, so a failed check cannot leave a
    // folder that can no longer be removed.
    QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A process with root rights ignores the folder's rights, so the write may succeed; each case
    // checks its own content.
    if (!failed)
        QCOMPARE(file.readAll(), QByteArray("second\n")); // as root, rights do not stop a write
    else
        QCOMPARE(file.readAll(), QByteArray("first\n"));
}

QTEST_GUILESS_MAIN(TestServiceReport)
#include "tst_servicereport.moc"
