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

// The shape of the answer to the request on the line: "read N" (N registers)
// or "write" (one register), at `address`.
AnswerShape shapeOf(const QString &request, int address) {
    AnswerShape shape;
    shape.address = static_cast<std::uint8_t>(address);
    if (request == u"write") {
        shape.function = 0x10;
        shape.length = 8;
    } else {
        const int registers = request.section(u' ', 1).toInt();
        shape.function = 0x03;
        shape.byteCount = 2 * registers;
        shape.length = 5 + shape.byteCount;
    }
    return shape;
}

} // namespace

class TestAnswerAssembler : public QObject {
    Q_OBJECT
private slots:
    void assembly_data();
    void assembly();
    // The same rows on the parser the link uses, which knows the request.
    void assemblyForTheRequest_data() { assembly_data(); }
    void assemblyForTheRequest();
    void bufferIsCapped();
    void bufferIsCappedForTheRequest();
    void expectedLengths_data();
    void expectedLengths();
};

void TestAnswerAssembler::assembly_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<int>("crcErrors");
    QTest::addColumn<QByteArray>("leftOver");
    // For parseFor: the request on the line, and what it finds where that
    // differs from the generic parse (else the same answers and CRC errors).
    QTest::addColumn<QString>("request");
    QTest::addColumn<QStringList>("answersForTheRequest");
    QTest::addColumn<int>("crcErrorsForTheRequest");

    const QByteArray reg1 = golden::kHolds5;
    const QStringList reg1Answer{"3|02 00 05"};
    const QString read1 = QStringLiteral("read 1");
    QTest::newRow("one event") << 1 << QList<QByteArray>{reg1} << reg1Answer << 0 << QByteArray()
                               << read1 << reg1Answer << 0;
    QTest::newRow("3 + 4 split") << 1 << QList<QByteArray>{reg1.first(3), reg1.sliced(3)}
                                 << reg1Answer << 0 << QByteArray() << read1 << reg1Answer << 0;
    QTest::newRow("4 + 3 split") << 1 << QList<QByteArray>{reg1.first(4), reg1.sliced(4)}
                                 << reg1Answer << 0 << QByteArray() << read1 << reg1Answer << 0;
    // Lost when the check ran on whatever had arrived; kept now that the length is known.
    QTest::newRow("5 + 2 split") << 1 << QList<QByteArray>{reg1.first(5), reg1.sliced(5)}
                                 << reg1Answer << 0 << QByteArray() << read1 << reg1Answer << 0;
    QList<QByteArray> bytewise;
    for (char c : reg1)
        bytewise << QByteArray(1, c);
    QTest::newRow("one byte at a time")
        << 1 << bytewise << reg1Answer << 0 << QByteArray() << read1 << reg1Answer << 0;
    QTest::newRow("leading garbage") << 1 << QList<QByteArray>{hex("FF") + reg1} << reg1Answer << 0
                                     << QByteArray() << read1 << reg1Answer << 0;
    // Knowing the function code, the stray byte is no candidate: no CRC is tried on it.
    QTest::newRow("stray address byte") << 1 << QList<QByteArray>{hex("01 FF") + reg1} << reg1Answer
                                        << 1 << QByteArray() << read1 << reg1Answer << 0;
    QTest::newRow("stray address byte, answer split")
        << 1 << QList<QByteArray>{hex("01 FF 01 03"), hex("02 00 05 78 47")} << reg1Answer << 1
        << QByteArray() << read1 << reg1Answer << 0;
    // Only the answer to the request on the line counts; the other one is dropped.
    QTest::newRow("two answers in one event") << 1 << QList<QByteArray>{reg1 + golden::kWrote100}
                                              << QStringList{"3|02 00 05", "16|00 64 00 01"} << 0
                                              << QByteArray() << read1 << reg1Answer << 0;
    QTest::newRow("exception answer")
        << 1 << QList<QByteArray>{golden::kIllegalAddress} << QStringList{"131|02"} << 0
        << QByteArray() << read1 << QStringList{"131|02"} << 0;
    QTest::newRow("write answer") << 1 << QList<QByteArray>{golden::kWrote100}
                                  << QStringList{"16|00 64 00 01"} << 0 << QByteArray()
                                  << QStringLiteral("write") << QStringList{"16|00 64 00 01"} << 0;
    const QStringList statusBlock{"3|0E 00 05 00 00 00 00 00 00 00 00 00 00 00 00"};
    QTest::newRow("status block")
        << 1
        << QList<QByteArray>{hex("01 03 0E 00 05 00 00 00 00 00 00 00 00 00 00 00 00"),
                             hex("E3 10")}
        << statusBlock << 0 << QByteArray() << QStringLiteral("read 7") << statusBlock << 0;
    QTest::newRow("lone ! at address 1") << 1 << QList<QByteArray>{QByteArray("!")} << QStringList{}
                                         << 0 << QByteArray() << read1 << QStringList{} << 0;
    // With address 33 the "!" could start an answer, so it waits for more.
    QTest::newRow("lone ! at address 33")
        << 33 << QList<QByteArray>{QByteArray("!")} << QStringList{} << 0 << QByteArray("!")
        << read1 << QStringList{} << 0;
    QTest::newRow("other address")
        << 1 << QList<QByteArray>{hex("02 03 02 00 05 3C 47")} << QStringList{} << 0 << QByteArray()
        << read1 << QStringList{} << 0;
    QTest::newRow("bad CRC") << 1 << QList<QByteArray>{hex("01 03 02 00 05 78 48")} << QStringList{}
                             << 1 << QByteArray() << read1 << QStringList{} << 1;
    QTest::newRow("incomplete waits") << 1 << QList<QByteArray>{hex("01 03 02 00")} << QStringList{}
                                      << 0 << hex("01 03 02 00") << read1 << QStringList{} << 0;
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

void TestAnswerAssembler::assemblyForTheRequest() {
    QFETCH(int, address);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QByteArray, leftOver);
    QFETCH(QString, request);
    QFETCH(QStringList, answersForTheRequest);
    QFETCH(int, crcErrorsForTheRequest);

    const AnswerShape shape = shapeOf(request, address);
    AnswerAssembler assembler;
    assembler.setAddress(static_cast<std::uint8_t>(address));
    QList<Answer> got;
    int errors = 0;
    for (const QByteArray &chunk : chunks) {
        assembler.append(chunk);
        const auto result = assembler.parseFor(shape);
        got += result.answers;
        errors += result.crcErrors;
    }
    QCOMPARE(describe(got), answersForTheRequest);
    QCOMPARE(errors, crcErrorsForTheRequest);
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

void TestAnswerAssembler::bufferIsCappedForTheRequest() {
    // A read of 125 registers, the longest answer: starts of it that never
    // complete with a good CRC keep no more than one answer's worth, and the
    // real answer behind them is still found.
    const AnswerShape shape = shapeOf(QStringLiteral("read 125"), 1);
    AnswerAssembler assembler;
    for (int i = 0; i < 100; ++i) {
        assembler.append(hex("01 03 FA") + QByteArray(50, '\x00'));
        assembler.parseFor(shape);
        // Less than a whole answer: what stays can still become one.
        QVERIFY(assembler.buffer().size() < shape.length);
    }
    QVERIFY(!assembler.buffer().isEmpty()); // a start still waits for its end
    const QByteArray data = hex("FA") + QByteArray(250, '\x07');
    assembler.append(withCrc(hex("01 03") + data));
    const auto result = assembler.parseFor(shape);
    QCOMPARE(describe(result.answers), QStringList{"3|" + spacedHex(data)});
    QVERIFY(assembler.buffer().isEmpty());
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
