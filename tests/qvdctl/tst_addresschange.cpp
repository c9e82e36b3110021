// qvdctl set-address leaves a note that a later diagnose reads: silence at
// the old address is put down to the change, and the board is looked for at
// its new address.
#include "addresschangenote.h"
#include "qvdctlrun.h"
#include "sim/simulatorhost.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QtTest>

using namespace qvd;

class TestAddressChange : public QObject {
    Q_OBJECT
private slots:
    void addressChangeIsNamed_data();
    void addressChangeIsNamed();
    void addressChangeNoteIsOnlyForItsDevice();
};

namespace {
struct Run {
    int code = -1;
    QJsonObject json;
};

Run diagnose(const QStringList &args) {
    const QvdctlRun run = runQvdctl(args + QStringList{"--json", "diagnose"});
    return Run{run.code, QJsonDocument::fromJson(run.out.toUtf8()).object()};
}
} // namespace

void TestAddressChange::addressChangeIsNamed_data() {
    QTest::addColumn<QString>("before"); // "set-address" (1 -> 9) or "note" (1 -> 9, not made)
    QTest::addColumn<bool>("silent");    // the board stops answering after it
    QTest::addColumn<int>("asked");      // the --address of diagnose
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QStringList>("says"); // parts of the sentence
    QTest::addColumn<bool>("noteKept");

    QTest::newRow("asked at the old address: found at the new one")
        << "set-address" << false << 1 << "other-address"
        << QStringList{"No board answers at address 1: it was recently given address 9 (qvdctl "
                       "set-address) and answers there. Use --address 9."}
        << true;
    QTest::newRow("asked at the new address: it answers, the change is done with")
        << "set-address" << false << 9 << "ok" << QStringList{"The board at address 9 answers"}
        << false;
    QTest::newRow("silent since the change, asked at the old address")
        << "set-address" << true << 1 << "no-answer"
        << QStringList{"Nothing comes back from address 1",
                       "recently given address 9 (qvdctl set-address), but nothing comes back "
                       "from address 9 either"}
        << true;
    QTest::newRow("the board did not take the change")
        << "note" << false << 9 << "other-address"
        << QStringList{"No board answers at address 9, which the board was recently given",
                       "it answers at its old address 1: it did not take the change. Use "
                       "--address 1"}
        << true;
    QTest::newRow("asked where it was: the board answers, the change is done with")
        << "note" << false << 1 << "ok" << QStringList{"The board at address 1 answers"} << false;
}

// After qvdctl set-address a later diagnose looks for the board at the new
// address and names the change, not the wiring, as the cause of the silence.
void TestAddressChange::addressChangeIsNamed() {
    QFETCH(QString, before);
    QFETCH(bool, silent);
    QFETCH(int, asked);
    QFETCH(QString, verdict);
    QFETCH(QStringList, says);
    QFETCH(bool, noteKept);

    SimulatorHost host(SimSettings{});
    QVERIFY2(host.startPty(), qPrintable(host.errorString()));
    const QString port = host.portPath();
    const auto cleanup = qScopeGuard([&] { ctl::dropAddressChangeNote(port); });
    if (before == QLatin1String("set-address")) {
        const QvdctlRun change = runQvdctl({"--port", port, "set-address", "9"});
        QCOMPARE(change.code, 0);
        QCOMPARE(host.board().address(), 9);
    } else {
        ctl::noteAddressChange(port, 1, 9, QDateTime::currentDateTime());
    }
    if (silent) {
        SimSettings quiet;
        quiet.silent = true;
        host.setSettings(quiet);
    }
    const Run r = diagnose({"--port", port, "--address", QString::number(asked)});
    const QString sentence = r.json.value("sentence").toString();
    QCOMPARE(r.json.value("verdict").toString(), verdict);
    for (const QString &part : says)
        QVERIFY2(sentence.contains(part), qPrintable(sentence));
    QVERIFY2(verdict == QLatin1String("no-answer") || !sentence.contains(QLatin1String("wiring")),
             qPrintable(sentence));
    QCOMPARE(ctl::addressChangeNote(port, QDateTime::currentDateTime()).has_value(), noteKept);
}

// A pseudo-terminal's number is handed out again: the note of an earlier
// device by that number, or an old one, is not taken.
void TestAddressChange::addressChangeNoteIsOnlyForItsDevice() {
    SimulatorHost host(SimSettings{});
    QVERIFY2(host.startPty(), qPrintable(host.errorString()));
    const QString port = host.portPath();
    const auto cleanup = qScopeGuard([&] { ctl::dropAddressChangeNote(port); });
    const QDateTime now = QDateTime::currentDateTime();
    ctl::noteAddressChange(port, 1, 9, now);
    const std::optional<ctl::AddressChangeNote> note = ctl::addressChangeNote(port, now);
    QVERIFY(note);
    QCOMPARE(note->from, 1);
    QCOMPARE(note->to, 9);
    QVERIFY(!ctl::addressChangeNote(port, now.addSecs(ctl::kAddressChangeNoteHours * 3600 + 1)));

    // The same line with another device's stamp (the pty before this one).
    QFile file(ctl::addressChangeNotePath(port));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QList<QByteArray> fields = file.readAll().trimmed().split(' ');
    file.close();
    QCOMPARE(fields.size(), 4);
    fields[3] = QByteArray::number(fields[3].toLongLong() - 1);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(fields.join(' ') + '\n');
    file.close();
    QVERIFY(!ctl::addressChangeNote(port, now));
}

QTEST_GUILESS_MAIN(TestAddressChange)
#include "tst_addresschange.moc"
