/*
 * Tests ExchangeRecords, which keeps one record per request plus an outside record for events that
 * belong to none. It also adds every noted event into LinkCounters. start() opens the current
 * request's record, note() appends an event to a chosen record and raises the counter for its
 * kind, and late() picks the record a late answer belongs to. The tests pin down which kind raises
 * which counter and how a timed-out request keeps its own record while a later one is current.
 * They also cover the once-per-request unmatched flag and the caps on outside events and on kept
 * received bytes.
 */
#include "link/exchangerecords.h"

#include <QtTest>

using namespace qvd;
using Kind = ExchangeEvent::Kind;

namespace {
// The counters side by side, so that one comparison shows which moved.
QList<quint64> asList(const LinkCounters &c) {
    // The rows of eventsCountInTheirCounter_data depend on this order. Changing it means changing
    // every expected list.
    return {c.requests, c.answers, c.crcErrors, c.unmatched,
            c.timeouts, c.late,    c.dropped,   c.echoes};
}
} // namespace

class TestExchangeRecords : public QObject {
    Q_OBJECT
private slots:
    void eventsCountInTheirCounter_data();
    void eventsCountInTheirCounter();
    void lateAnswerKeepsItsOwnRecord();
    void unmatchedOncePerRequest();
    void outsideKeepsTheMostRecent();
    void receivedBytesAreCapped();
};

void TestExchangeRecords::eventsCountInTheirCounter_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QList<quint64>>("counters");
    QTest::newRow("echo") << Kind::Echo << QList<quint64>{0, 0, 0, 0, 0, 0, 0, 1};
    QTest::newRow("crc") << Kind::CrcError << QList<quint64>{0, 0, 1, 0, 0, 0, 0, 0};
    // Unfit and Unmatched share the unmatched counter, CutShort and NotSent share dropped, and
    // PortError moves no counter.
    QTest::newRow("unfit") << Kind::Unfit << QList<quint64>{0, 0, 0, 1, 0, 0, 0, 0};
    QTest::newRow("unmatched") << Kind::Unmatched << QList<quint64>{0, 0, 0, 1, 0, 0, 0, 0};
    QTest::newRow("timeout") << Kind::Timeout << QList<quint64>{0, 0, 0, 0, 1, 0, 0, 0};
    QTest::newRow("late") << Kind::Late << QList<quint64>{0, 0, 0, 0, 0, 1, 0, 0};
    QTest::newRow("cut short") << Kind::CutShort << QList<quint64>{0, 0, 0, 0, 0, 0, 1, 0};
    QTest::newRow("not sent") << Kind::NotSent << QList<quint64>{0, 0, 0, 0, 0, 0, 1, 0};
    QTest::newRow("port error") << Kind::PortError << QList<quint64>{0, 0, 0, 0, 0, 0, 0, 0};
}

void TestExchangeRecords::eventsCountInTheirCounter() {
    QFETCH(Kind, kind);
    QFETCH(QList<quint64>, counters);
    ExchangeRecords records;
    // start() alone moves no counter, so each row's list shows only the noted event and requests
    // stays 0.
    records.start(1, 100, 0);
    const ExchangeEvent event =
        records.note(records.current(), kind, 130, QByteArray("\x01\x03", 2), 30, "text");
    QCOMPARE(asList(records.counters()), counters);
    QCOMPARE(event.kind, kind);
    QCOMPARE(event.atMs, 130);
    QCOMPARE(event.ms, 30);
    // The event is stored in the current record and nothing goes to outside().
    QCOMPARE(records.current().events.size(), 1);
    QCOMPARE(records.current().events[0].bytes, event.bytes);
    QCOMPARE(records.current().events[0].text, QStringLiteral("text"));
    QVERIFY(records.outside().events.isEmpty());
}

void TestExchangeRecords::lateAnswerKeepsItsOwnRecord() {
    ExchangeRecords records;
    QCOMPARE(&records.owner(), &records.outside());
    records.start(1, 0, 0);
    QCOMPARE(&records.owner(), &records.current());
    records.note(records.current(), Kind::Timeout, 200);
    // Its window runs, nothing else went out: its record is the one sent last.
    QCOMPARE(&records.late(1), &records.current());
    // A request to another address goes out in the window.
    records.start(2, 250, 1);
    QCOMPARE(records.current().id, 2u);
    QCOMPARE(records.current().sentAtMs, 250);
    // Request 2 is now current. late(1) must still reach request 1's record, Timeout included.
    ExchangeRecord &late = records.late(1);
    QCOMPARE(late.id, 1u);
    QVERIFY(late.has(Kind::Timeout));
    // Noting Late on request 1's record leaves request 2's record untouched.
    records.note(late, Kind::Late, 300, {}, 300);
    QVERIFY(records.late(1).has(Kind::Late));
    QVERIFY(!records.current().has(Kind::Late));
    // After endLate(), late() for any id, 0 included, gives outside().
    records.endLate();
    // No window runs: nothing is any request's late answer.
    QCOMPARE(&records.late(1), &records.outside());
    QCOMPARE(&records.late(0), &records.outside());
    // A request that went out with no window running starts afresh.
    records.start(3, 400, 0);
    QCOMPARE(records.current().id, 3u);
    QVERIFY(records.current().events.isEmpty());
    // forgetCurrent() leaves a current record with id 0 and makes outside() the owner again.
    records.forgetCurrent();
    QCOMPARE(records.current().id, 0u);
    QCOMPARE(&records.owner(), &records.outside());
}

void TestExchangeRecords::unmatchedOncePerRequest() {
    ExchangeRecords records;
    // With no request started the flag works once, against the outside record. start() and
    // forgetCurrent() each make it true again.
    QVERIFY(records.firstUnmatched());
    QVERIFY(!records.firstUnmatched());
    records.start(1, 0, 0);
    QVERIFY(records.firstUnmatched());
    QVERIFY(!records.firstUnmatched());
    records.forgetCurrent();
    QVERIFY(records.firstUnmatched());
}

void TestExchangeRecords::outsideKeepsTheMostRecent() {
    ExchangeRecords records;
    const int noted = ExchangeRecords::kOutsideKept + 10;
    for (int i = 0; i < noted; ++i)
        records.note(records.outside(), Kind::Echo, i);
    QCOMPARE(records.outside().events.size(), ExchangeRecords::kOutsideKept);
    // kOutsideKept + 10 events were noted at times 0, 1, 2 and so on. The oldest ten are gone, so
    // the first kept is at 10 ms. The counter still counts all of them.
    QCOMPARE(records.outside().events.first().atMs, 10);
    QCOMPARE(records.outside().events.last().atMs, noted - 1);
    QCOMPARE(records.counters().echoes, quint64(noted));
    // A request's own record keeps them all.
    records.start(1, 0, 0);
    for (int i = 0; i < noted; ++i)
        records.note(records.current(), Kind::CrcError, i);
    QCOMPARE(records.current().events.size(), noted);
}

void TestExchangeRecords::receivedBytesAreCapped() {
    ExchangeRecord record;
    // With a cap of N, N - 2 bytes plus "bcd" make N + 1 bytes. The last byte, "d", is dropped, so
    // the earliest bytes are the ones kept. A later "e" is dropped entirely.
    ExchangeRecords::keepReceived(record, QByteArray(ExchangeRecord::kKeptBytes - 2, 'a'));
    ExchangeRecords::keepReceived(record, QByteArray("bcd"));
    QCOMPARE(record.received.size(), ExchangeRecord::kKeptBytes);
    QVERIFY(record.received.endsWith("bc"));
    ExchangeRecords::keepReceived(record, QByteArray("e"));
    QVERIFY(record.received.endsWith("bc"));
}

QTEST_GUILESS_MAIN(TestExchangeRecords)
#include "tst_exchangerecords.moc"
