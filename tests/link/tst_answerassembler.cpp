#include "goldenframes.h"
#include "hexbytes.h"
#include "protocol/answerassembler.h"

#include <QtTest>

using namespace qvd;

namespace {
// "3|02 00 05" per answer: function code, then the data bytes.
QStringList describe(const QList<Answer> &answers) {
    QStringList out;
    for (const Answer &a : answers)
        out << QString::number(a.function) + "|" + spacedHex(a.data);
    return out;
}
} // namespace

class TestAnswerAssembler : public QObject {
    Q_OBJECT
private slots:
    void assembly_data();
    void assembly();
    void bufferIsCapped();
    void expectedLengths_data();
    void expectedLengths();
};

void TestAnswerAssembler::assembly_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<int>("crcErrors");
    QTest::addColumn<QByteArray>("leftOver");

    const QByteArray reg1 = golden::kHolds5;
    const QStringList reg1Answer{"3|02 00 05"};
    QTest::newRow("one event") << 1 << QList<QByteArray>{reg1} << reg1Answer << 0 << QByteArray();
    QTest::newRow("3 + 4 split") << 1 << QList<QByteArray>{reg1.first(3), reg1.sliced(3)}
                                 << reg1Answer << 0 << QByteArray();
    QTest::newRow("4 + 3 split") << 1 << QList<QByteArray>{reg1.first(4), reg1.sliced(4)}
                                 << reg1Answer << 0 << QByteArray();
    // Lost when the check ran on whatever had arrived; kept now that the length is known.
    QTest::newRow("5 + 2 split") << 1 << QList<QByteArray>{reg1.first(5), reg1.sliced(5)}
                                 << reg1Answer << 0 << QByteArray();
    QList<QByteArray> bytewise;
    for (char c : reg1)
        bytewise << QByteArray(1, c);
    QTest::newRow("one byte at a time") << 1 << bytewise << reg1Answer << 0 << QByteArray();
    QTest::newRow("leading garbage")
        << 1 << QList<QByteArray>{hex("FF") + reg1} << reg1Answer << 0 << QByteArray();
    QTest::newRow("stray address byte")
        << 1 << QList<QByteArray>{hex("01 FF") + reg1} << reg1Answer << 1 << QByteArray();
    QTest::newRow("stray address byte, answer split")
        << 1 << QList<QByteArray>{hex("01 FF 01 03"), hex("02 00 05 78 47")} << reg1Answer << 1
        << QByteArray();
    QTest::newRow("two answers in one event")
        << 1 << QList<QByteArray>{reg1 + golden::kWrote100}
        << QStringList{"3|02 00 05", "16|00 64 00 01"} << 0 << QByteArray();
    QTest::newRow("exception answer") << 1 << QList<QByteArray>{golden::kIllegalAddress}
                                      << QStringList{"131|02"} << 0 << QByteArray();
    QTest::newRow("write answer") << 1 << QList<QByteArray>{golden::kWrote100}
                                  << QStringList{"16|00 64 00 01"} << 0 << QByteArray();
    QTest::newRow("status block")
        << 1
        << QList<QByteArray>{hex("01 03 0E 00 05 00 00 00 00 00 00 00 00 00 00 00 00"),
                             hex("E3 10")}
        << QStringList{"3|0E 00 05 00 00 00 00 00 00 00 00 00 00 00 00"} << 0 << QByteArray();
    QTest::newRow("lone ! at address 1")
        << 1 << QList<QByteArray>{QByteArray("!")} << QStringList{} << 0 << QByteArray();
    // With address 33 the "!" could start an answer, so it waits for more.
    QTest::newRow("lone ! at address 33")
        << 33 << QList<QByteArray>{QByteArray("!")} << QStringList{} << 0 << QByteArray("!");
    QTest::newRow("other address") << 1 << QList<QByteArray>{hex("02 03 02 00 05 3C 47")}
                                   << QStringList{} << 0 << QByteArray();
    QTest::newRow("bad CRC") << 1 << QList<QByteArray>{hex("01 03 02 00 05 78 48")} << QStringList{}
                             << 1 << QByteArray();
    QTest::newRow("incomplete waits")
        << 1 << QList<QByteArray>{hex("01 03 02 00")} << QStringList{} << 0 << hex("01 03 02 00");
}

void TestAnswerAssembler::assembly() {
    QFETCH(int, address);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, answers);
    QFETCH(int, crcErrors);
    QFETCH(QByteArray, leftOver);

    AnswerAssembler assembler;
    assembler.setAddress(static_cast<std::uint8_t>(address));
    QList<Answer> got;
    int errors = 0;
    for (const QByteArray &chunk : chunks) {
        assembler.append(chunk);
        const auto result = assembler.parse();
        got += result.answers;
        errors += result.crcErrors;
    }
    QCOMPARE(describe(got), answers);
    QCOMPARE(errors, crcErrors);
    QCOMPARE(spacedHex(assembler.buffer()), spacedHex(leftOver));
}

void TestAnswerAssembler::bufferIsCapped() {
    AnswerAssembler assembler;
    // An address byte followed by a byte count that never completes: the buffer
    // must not grow past its cap, and a real answer afterwards is still found.
    for (int i = 0; i < 100; ++i) {
        assembler.append(hex("01 03 FF") + QByteArray(50, '\x00'));
        assembler.parse();
        QVERIFY(assembler.buffer().size() <= AnswerAssembler::kMaxBuffer);
    }
    assembler.append(golden::kHolds5);
    const auto result = assembler.parse();
    QCOMPARE(describe(result.answers), QStringList{"3|02 00 05"});
}

void TestAnswerAssembler::expectedLengths_data() {
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<int>("length");
    QTest::newRow("read, count unknown yet") << hex("01 03") << 0;
    QTest::newRow("read of 7") << hex("01 03 0E") << 19;
    QTest::newRow("write") << hex("01 10") << 8;
    QTest::newRow("exception") << hex("01 90") << 5;
    QTest::newRow("other function, CRC matches at 5") << hex("01 2B 00 3E F0") << 5;
    QTest::newRow("other function, no match") << hex("01 2B 00 00 00") << 0;
}

void TestAnswerAssembler::expectedLengths() {
    QFETCH(QByteArray, start);
    QFETCH(int, length);
    QCOMPARE(AnswerAssembler::expectedLength(start), length);
}

QTEST_APPLESS_MAIN(TestAnswerAssembler)
#include "tst_answerassembler.moc"
