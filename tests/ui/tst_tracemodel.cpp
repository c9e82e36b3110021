// The trace's rows over the session's ring: they follow the ring as it grows
// and wraps, never outnumber it, pause while the trace is hidden and start
// afresh on "CLR"; in the window, the list view shows them in the trace's
// colours and follows the newest line without taking the focus.
#include "guitestmain.h"
#include "hexbytes.h"
#include "windowonfakes.h"

#include "windows/tracemodel.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QLineEdit>
#include <QListView>
#include <QTest>

using namespace qvd;

namespace {

const QDateTime kAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);

// Line i of a test: sent when even, received when odd, its number in two bytes.
void appendLine(TraceLog &log, int i) {
    QByteArray bytes;
    bytes.append(static_cast<char>(i >> 8));
    bytes.append(static_cast<char>(i & 0xFF));
    log.append(i % 2 == 0 ? TraceEntry::Direction::Tx : TraceEntry::Direction::Rx, bytes,
               kAt.addMSecs(i));
}

QStringList rowTexts(const QAbstractItemModel &model) {
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out.append(model.index(row, 0).data().toString());
    return out;
}

// The ring's newest `count` lines as the rows show them.
QStringList ringTexts(const TraceLog &log, qsizetype count) {
    QStringList out;
    for (qsizetype i = std::max<qsizetype>(0, log.size() - count); i < log.size(); ++i)
        out.append(log.at(i).text());
    return out;
}

// The window connected on a fake port.
struct Rig : WindowOnFakes {
    Rig() : WindowOnFakes({QStringLiteral("COM1")}, {QStringLiteral("adapter")}) {
        QTest::mouseClick(window->findChild<QAbstractButton *>(QStringLiteral("Button_polacz")),
                          Qt::LeftButton);
        port.inject(withCrc(hex("01 03 02 7B 01")));
    }
    QListView *trm() const { return window->findChild<QListView *>(QStringLiteral("trm")); }
    void showTrace() const {
        QTest::mouseClick(window->findChild<QCheckBox *>(QStringLiteral("BoxSerwis")),
                          Qt::LeftButton);
    }
    // One display write and its answer: a sent and a received line.
    void exchange(std::uint16_t value) {
        window->session().writeRegister(Register::Display, value);
        const QByteArray request = port.written.last();
        // A multiple-register write is answered by its address, register and count.
        port.inject(request.at(1) == 0x10 ? withCrc(request.left(6)) : request);
    }
};

} // namespace

class TestTraceModel : public QObject {
    Q_OBJECT
private slots:
    void rowsFollowTheRing_data();
    void rowsFollowTheRing();
    void pausedAndCleared();
    void windowShowsTheSessionsTrace();
    void windowTraceStaysBounded();
    void longLinesWrapWhole();
};

void TestTraceModel::rowsFollowTheRing_data() {
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("refreshEvery"); // lines between two refreshes

    QTest::newRow("fewer lines than room") << 8 << 5 << 1;
    QTest::newRow("exactly full") << 8 << 8 << 1;
    QTest::newRow("wrapped, line by line") << 8 << 21 << 1;
    QTest::newRow("wrapped, three at a time") << 8 << 23 << 3;
    QTest::newRow("wrapped more than once between refreshes") << 8 << 40 << 19;
    QTest::newRow("the window's ring")
        << int(TraceLog::kDefaultCapacity) << int(TraceLog::kDefaultCapacity) + 37 << 500;
}

void TestTraceModel::rowsFollowTheRing() {
    QFETCH(int, capacity);
    QFETCH(int, lines);
    QFETCH(int, refreshEvery);

    TraceLog log(capacity);
    TraceModel model(log);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (int i = 0; i < lines; ++i) {
        appendLine(log, i);
        if ((i + 1) % refreshEvery == 0 || i + 1 == lines) {
            model.refresh();
            QVERIFY(model.rowCount() <= capacity);
            QCOMPARE(model.rowCount(), log.size());
        }
    }
    QCOMPARE(model.rowCount(), std::min(lines, capacity));
    QCOMPARE(rowTexts(model), ringTexts(log, capacity));
    // The newest line is the last row, in the colour of its direction.
    const QModelIndex last = model.index(model.rowCount() - 1, 0);
    QCOMPARE(last.data().toString(), log.at(log.size() - 1).text());
    QCOMPARE(last.data(Qt::ForegroundRole).value<QColor>(),
             (lines - 1) % 2 == 0 ? QColor(255, 0, 0) : QColor(0, 0, 255));
    QCOMPARE(last.data(Qt::ToolTipRole).toString(), log.at(log.size() - 1).stampedText());
    QCOMPARE(model.index(0, 0).data(Qt::ForegroundRole).value<QColor>(),
             TraceModel::colour(log.at(0).direction));
}

void TestTraceModel::pausedAndCleared() {
    TraceLog log(6);
    TraceModel model(log);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    for (int i = 0; i < 4; ++i)
        appendLine(log, i);
    model.refresh();
    QCOMPARE(model.rowCount(), 4);

    model.clear(); // "CLR": the ring keeps its lines, the view starts afresh
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(log.size(), 4);
    appendLine(log, 4);
    model.refresh();
    QCOMPARE(rowTexts(model), ringTexts(log, 1));

    // Paused: nothing new shown; the rows shown go as the ring drops them.
    model.setPaused(true);
    appendLine(log, 5);
    model.refresh();
    QCOMPARE(rowTexts(model), QStringList{log.at(4).text()});
    for (int i = 6; i < 12; ++i)
        appendLine(log, i);
    model.refresh();
    QCOMPARE(model.rowCount(), 0);

    // Shown again from a fresh start, as the window does it.
    model.clear();
    model.setPaused(false);
    QCOMPARE(model.rowCount(), 0);
    appendLine(log, 12);
    model.refresh();
    QCOMPARE(rowTexts(model), ringTexts(log, 1));

    // Emptied ring: no rows point into it.
    log.clear();
    model.refresh();
    QCOMPARE(model.rowCount(), 0);
}

void TestTraceModel::windowShowsTheSessionsTrace() {
    Rig rig;
    QListView *trm = rig.trm();
    QVERIFY(trm);
    QCOMPARE(trm->focusPolicy(), Qt::NoFocus);
    rig.showTrace();
    QCOMPARE(trm->model()->rowCount(), 0); // what came before the trace was shown is not in it

    rig.window->session().readVersion();
    rig.port.inject(hex("01 03 02"));
    rig.port.inject(hex("00 05 78 47"));
    const QStringList expected{"TX: 01,03,00,64,00,01,C5,D5,", "RX: 01,03,02,",
                               "RX: 01,03,02,00,05,78,47,"};
    QCOMPARE(rowTexts(*trm->model()), expected);
    QCOMPARE(rowTexts(*trm->model()), ringTexts(rig.window->session().trace(), 3));
    const QList<QColor> colours{QColor(255, 0, 0), QColor(0, 0, 255), QColor(0, 0, 255)};
    for (int row = 0; row < 3; ++row)
        QCOMPARE(trm->model()->index(row, 0).data(Qt::ForegroundRole).value<QColor>(),
                 colours[row]);

    // A long run: the newest line stays in view.
    for (std::uint16_t i = 0; i < 200; ++i)
        rig.exchange(i);
    const QModelIndex last = trm->model()->index(trm->model()->rowCount() - 1, 0);
    QTRY_VERIFY(trm->viewport()->rect().intersects(trm->visualRect(last)));
    QVERIFY(!trm->viewport()->rect().intersects(trm->visualRect(trm->model()->index(0, 0))));

    // "CLR" empties the view, not the session's trace.
    const qsizetype kept = rig.window->session().trace().size();
    QTest::mouseClick(rig.window->findChild<QAbstractButton *>(QStringLiteral("Button2")),
                      Qt::LeftButton);
    QCOMPARE(trm->model()->rowCount(), 0);
    QCOMPARE(rig.window->session().trace().size(), kept);
}

void TestTraceModel::windowTraceStaysBounded() {
    Rig rig;
    rig.showTrace();
    const TraceLog &ring = rig.window->session().trace();
    const int exchanges = TMain::kTraceLineLimit / 2 + 30;
    for (int i = 0; i < exchanges; ++i)
        rig.exchange(static_cast<std::uint16_t>(i));
    QCOMPARE(rig.window->session().counters().answers, quint64(exchanges) + 1);
    QVERIFY(ring.appended() > static_cast<quint64>(TMain::kTraceLineLimit));
    QAbstractItemModel *rows = rig.trm()->model();
    QCOMPARE(rows->rowCount(), TMain::kTraceLineLimit);
    QCOMPARE(ring.size(), TMain::kTraceLineLimit);
    QCOMPARE(rowTexts(*rows), ringTexts(ring, TMain::kTraceLineLimit));
}

void TestTraceModel::longLinesWrapWhole() {
    Rig rig;
    rig.showTrace();
    QListView *trm = rig.trm();
    rig.window->session().readVersion();
    rig.port.inject(QByteArray(60, '\x5A')); // bytes that fit no answer, one long line
    QCOMPARE(trm->model()->rowCount(), 2);
    auto *delegate = qobject_cast<TraceDelegate *>(trm->itemDelegate());
    QVERIFY(delegate);
    const int perLine = delegate->bytesPerLine(trm->font());
    const QFontMetrics metrics(trm->font());
    // Whole bytes per line, the widest of them within the view beside the prefix.
    QVERIFY(perLine < 60);
    QVERIFY(metrics.horizontalAdvance(QStringLiteral("RX: ")) +
                perLine * metrics.horizontalAdvance(QStringLiteral("DD,")) <=
            trm->viewport()->width());
    QTRY_COMPARE(trm->visualRect(trm->model()->index(0, 0)).height(), metrics.height());
    QCOMPARE(trm->visualRect(trm->model()->index(1, 0)).height(),
             (60 + perLine - 1) / perLine * metrics.height());
}

QVD_GUI_TEST_MAIN(TestTraceModel)
#include "tst_tracemodel.moc"
