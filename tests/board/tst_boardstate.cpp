// The model of what the board holds: what each answer, as the session decodes
// it, makes known, where from and when; and at the session, that only
// acknowledged writes count, that another line or address forgets it, and that
// the board's silence makes what it told stale until it answers again.
#include "fakeclock.h"
#include "fakeseriallink.h"
#include "hexbytes.h"

#include "board/boardsession.h"
#include "board/boardstate.h"
#include "board/decoding.h"
#include "protocol/frames.h"

#include <QSignalSpy>
#include <QTest>

using namespace qvd;

namespace {

// One answer as the session hands it to the model: the request, the answer's
// function and data bytes (hex), and the clock's time.
struct Step {
    // The request the answer belongs to; the model reads the register and count from it, since the
    // answer's data bytes do not name the register.
    Request request;
    // The answer's function byte. It is the request's function for a normal answer, or that
    // function with the exception flag set for a refusal, as in refused().
    std::uint8_t function = 0;
    // The bytes after the function byte. For a read the first byte is the byte count, so "02 29
    // C8" is two bytes holding 0x29C8.
    QByteArray data;
    // The clock time passed to noteAnswer; known() shows it after the '@'.
    std::int64_t atMs = 0;
};
using Steps = QList<Step>;

// One holding register at address 1. The last field is false here and in writeOne, and true only
// in statusRead.
Request readOne(std::uint16_t reg) {
    return {1, Function::ReadHolding, reg, readPayload(1), false};
}
// The status block read: kStatusBlockRegisters registers starting at the display register, in one
// request.
Request statusRead() {
    return {1, Function::ReadHolding, Register::Display, readPayload(kStatusBlockRegisters), true};
}
// A write of one value to one register with the write-multiple function.
Request writeOne(std::uint16_t reg, std::uint16_t value) {
    return {1, Function::WriteMultiple, reg, writePayload(value), false};
}

// A read answer for one register. dataHex includes the leading byte count, as the board sends it.
Step read(std::uint16_t reg, const char *dataHex, std::int64_t atMs) {
    return {readOne(reg), Function::ReadHolding, hex(dataHex), atMs};
}
// A status block: display 456 (modes 2, 2, 0), P1 green, P2 unchanged, P5
// red, PK2 on, FAB and IN1 active, counts 7, 8, 9.
Step statusBlock(std::int64_t atMs) {
    // 0E is the byte count, 14 bytes for seven registers: display, LEDs, outputs, inputs and the
    // three counts 7, 8 and 9. This is why kStatusFields holds seven entries and no version or
    // mode.
    return {statusRead(), Function::ReadHolding,
            hex("0E 29 C8 02 0D 00 02 01 01 00 07 00 08 00 09"), atMs};
}
// Builds the write-multiple acknowledgement: the start register and a quantity of 1, each
// big-endian. Register 2 gives "00 02 00 01", the same bytes sessionTakesOnlyAcknowledgedWrites
// gets from the port after "01 10".
Step acknowledged(std::uint16_t reg, std::uint16_t value, std::int64_t atMs) {
    QByteArray echo;
    echo.append(char(reg >> 8)).append(char(reg)).append(char(0)).append(char(1));
    return {writeOne(reg, value), Function::WriteMultiple, echo, atMs};
}
// A refusal of the write: exception function byte and exception code 3 as the only data byte.
Step refused(std::uint16_t reg, std::uint16_t value, std::int64_t atMs) {
    return {writeOne(reg, value),
            static_cast<std::uint8_t>(Function::WriteMultiple | Function::ExceptionFlag), hex("03"),
            atMs};
}

// The switch covers all three origins; the empty return after it is reached only for a value
// outside them.
QString originText(FieldOrigin origin) {
    switch (origin) {
    case FieldOrigin::Unknown: return QStringLiteral("unknown");
    case FieldOrigin::Read: return QStringLiteral("read");
    case FieldOrigin::Written: return QStringLiteral("written");
    }
    return {};
}

// Renders a held field as "value origin@ms", for example "456/2,2,0 read@5". Any field not known
// becomes "unknown", which known() then leaves out.
template <class T> QString heldText(const Held<T> &held, const QString &value) {
    if (!held.known())
        return QStringLiteral("unknown");
    return QStringLiteral("%1 %2@%3").arg(value, originText(held.origin)).arg(held.atMs);
}

// "name=value origin@ms" for every known field, in the register map's order.
QStringList known(const BoardState &state) {
    QStringList fields;
    // Skips fields whose text is "unknown", so the list holds known fields only and stays empty
    // for a fresh state.
    const auto add = [&fields](const char *name, const QString &text) {
        if (text != QLatin1String("unknown"))
            fields << QLatin1String(name) + u'=' + text;
    };
    QStringList modes;
    for (const DigitMode mode : state.display().value.modes)
        modes << QString::number(static_cast<int>(mode));
    // Display as number, then the digit modes joined by commas.
    add("display",
        heldText(state.display(),
                 QStringLiteral("%1/%2").arg(state.display().value.number).arg(modes.join(u','))));
    // One digit per LED light value, concatenated with no separator.
    QString leds;
    for (const LedLight light : state.leds().value)
        leds += QString::number(static_cast<int>(light));
    add("leds", heldText(state.leds(), leds));
    add("outputs", heldText(state.outputs(), QStringLiteral("%1%2")
                                                 .arg(int(state.outputs().value[0]))
                                                 .arg(int(state.outputs().value[1]))));
    // 'F' when the FAB flag is set, '-' when not, followed by one 0/1 per input in order.
    QString inputs = state.inputs().value.fab ? QStringLiteral("F") : QStringLiteral("-");
    for (const bool input : state.inputs().value.inputs)
        inputs += input ? u'1' : u'0';
    add("inputs", heldText(state.inputs(), inputs));
    // The single-byte fields all render as their plain number.
    const auto byte = [](const Held<std::uint8_t> &held) {
        return heldText(held, QString::number(held.value));
    };
    add("acceptor", byte(state.acceptor()));
    add("keyPayment", byte(state.keyPayment()));
    add("billReader", byte(state.billReader()));
    add("vacuum", byte(state.vacuumPulse()));
    add("dispenser", byte(state.dispenserPulse()));
    add("version", byte(state.version()));
    add("mode", byte(state.mode()));
    return fields;
}

// What statusBlock(5) makes known, in known()'s order. Rows that keep all but some fields index
// into this list.
const QStringList kStatusFields{"display=456/2,2,0 read@5", "leds=13002000 read@5",
                                "outputs=01 read@5",        "inputs=F10000000 read@5",
                                "acceptor=7 read@5",        "keyPayment=8 read@5",
                                "billReader=9 read@5"};

} // namespace

// Lets Steps be stored in a QVariant, which QTest::addColumn and QFETCH need for the "steps"
// column.
Q_DECLARE_METATYPE(Steps)

class TestBoardState : public QObject {
    Q_OBJECT
private slots:
    // QtTest runs each private slot as a test; a slot ending in _data fills the rows for the slot
    // of the same name.
    void answersMakeFieldsKnown_data();
    void answersMakeFieldsKnown();
    void changesAreSignalledPerField();
    void composedValues();
    void sessionTakesOnlyAcknowledgedWrites_data();
    void sessionTakesOnlyAcknowledgedWrites();
    void sessionForgetsOnAnotherLineOrAddress();
    void silenceMakesKnownFieldsStale();
    void sessionNotesSilence_data();
    void sessionNotesSilence();
};

void TestBoardState::answersMakeFieldsKnown_data() {
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QStringList>("fields"); // every known field; the others unknown

    QTest::newRow("nothing answered") << Steps{} << QStringList{};
    QTest::newRow("display read alone")
        << Steps{read(1, "02 29 C8", 5)} << QStringList{"display=456/2,2,0 read@5"};
    QTest::newRow("status block") << Steps{statusBlock(5)} << kStatusFields;
    // 0x0381 has a high byte of 3, so FAB stays '-', and a low byte of 0x81, bits 0 and 7, gives
    // inputs 1 and 8 on: "-10000001".
    QTest::newRow("inputs alone: FAB only for a high byte of 1")
        << Steps{read(4, "02 03 81", 5)} << QStringList{"inputs=-10000001 read@5"};
    // 0x012A is held as 42 = 0x2A: the pulse field is a single byte and keeps only the low byte.
    QTest::newRow("vacuum pulse") << Steps{read(8, "02 01 2A", 5)}
                                  << QStringList{"vacuum=42 read@5"};
    QTest::newRow("dispenser pulse")
        << Steps{read(9, "02 00 07", 5)} << QStringList{"dispenser=7 read@5"};
    // Register 100 carries both fields: 0x7B02 gives version 0x7B = 123 and mode 2.
    QTest::newRow("version and mode")
        << Steps{read(100, "02 7B 02", 5)} << QStringList{"version=123 read@5", "mode=2 read@5"};
    QTest::newRow("mode byte the tool does not know")
        << Steps{read(100, "02 05 07", 5)} << QStringList{"version=5 read@5", "mode=7 read@5"};
    QTest::newRow("display written")
        << Steps{acknowledged(1, 0x49C8, 9)} << QStringList{"display=456/2,0,1 written@9"};
    QTest::newRow("LEDs written") << Steps{acknowledged(2, 0x8009, 9)}
                                  << QStringList{"leds=12000002 written@9"};
    QTest::newRow("outputs written")
        << Steps{acknowledged(3, 1, 9)} << QStringList{"outputs=10 written@9"};
    QTest::newRow("pulse written")
        << Steps{acknowledged(9, 30, 9)} << QStringList{"dispenser=30 written@9"};
    // The version read at 5 survives the write at 9; only mode takes the written origin and time.
    QTest::newRow("mode written keeps the version read")
        << Steps{read(100, "02 7B 00", 5), acknowledged(100, 8, 9)}
        << QStringList{"version=123 read@5", "mode=2 written@9"};
    QTest::newRow("a read after a write is newer")
        << Steps{acknowledged(8, 30, 5), read(8, "02 00 2D", 9)} << QStringList{"vacuum=45 read@9"};
    QTest::newRow("a status block after a LED write")
        << Steps{acknowledged(2, 0x8009, 1), statusBlock(5)} << kStatusFields;
    // A refusal changes no value, so the vacuum keeps its read value and time.
    QTest::newRow("refused write leaves the field as read")
        << Steps{read(8, "02 00 2D", 5), refused(8, 30, 9)} << QStringList{"vacuum=45 read@5"};
    // 0x83 is the read-holding function with the exception flag, written as a raw byte; 02 is its
    // exception code.
    QTest::newRow("refused read leaves the field")
        << Steps{read(9, "02 00 07", 5), {readOne(9), 0x83, hex("02"), 9}}
        << QStringList{"dispenser=7 read@5"};
    // The byte count promises 14 bytes but only 3 follow, so even the display, whose bytes are
    // present, is not taken.
    QTest::newRow("status block cut short says nothing")
        << Steps{{statusRead(), Function::ReadHolding, hex("0E 29 C8 02"), 5}} << QStringList{};
    // Writing 1 to register 100 forgets everything, including the version read at 6.
    QTest::newRow("reset forgets the board")
        << Steps{statusBlock(5), read(100, "02 7B 02", 6), acknowledged(100, 1, 9)}
        << QStringList{};
    QTest::newRow("address command forgets the board")
        << Steps{statusBlock(5), acknowledged(100, 0x0702, 9)} << QStringList{};
    QTest::newRow("a command the tool does not know forgets the board")
        << Steps{statusBlock(5), acknowledged(100, 0x0003, 9)} << QStringList{};
    // Writing register 5 drops only the acceptor, kStatusFields[4]; the other six status fields
    // stay as read.
    QTest::newRow("a count written forgets that count only")
        << Steps{statusBlock(5), acknowledged(5, 3, 9)}
        << QStringList{kStatusFields[0], kStatusFields[1], kStatusFields[2],
                       kStatusFields[3], kStatusFields[5], kStatusFields[6]};
    // Register 10 is not in the map, so the acknowledged write leaves all seven status fields as
    // they were.
    QTest::newRow("a register outside the map changes nothing")
        << Steps{statusBlock(5), acknowledged(10, 3, 9)} << kStatusFields;
}

// Replays each step the way the session would: decodeAnswer on the raw function and data, then
// noteAnswer with the step's time.
void TestBoardState::answersMakeFieldsKnown() {
    QFETCH(Steps, steps);
    QFETCH(QStringList, fields);
    BoardState state;
    for (const Step &step : steps) {
        // The answer's address is taken from the request, so every step answers from the address
        // that was asked.
        const Answer answer{step.request.address, step.function, step.data};
        state.noteAnswer(step.request, decodeAnswer(step.request, answer), step.atMs);
    }
    QCOMPARE(known(state), fields);
}

void TestBoardState::changesAreSignalledPerField() {
    BoardState state;
    QSignalSpy changed(&state, &BoardState::changed);
    const Step block = statusBlock(5);
    // Address 1 and function 3, the read-holding code, as the board answers the status read.
    state.noteAnswer(block.request, decodeAnswer(block.request, {1, 3, block.data}), 5);
    QList<BoardField> fields;
    for (const QList<QVariant> &args : std::as_const(changed))
        fields << args.at(0).value<BoardField>();
    // One changed signal per field, in the register map's order; version and mode are absent
    // because the block does not carry them.
    QCOMPARE(fields, (QList<BoardField>{BoardField::Display, BoardField::Leds, BoardField::Outputs,
                                        BoardField::Inputs, BoardField::Acceptor,
                                        BoardField::KeyPayment, BoardField::BillReader}));
    // Forgetting tells of the known fields only.
    changed.clear();
    state.forget();
    QCOMPARE(changed.size(), 7);
    changed.clear();
    // A second forget finds nothing known, so it emits no changed signals.
    state.forget();
    QCOMPARE(changed.size(), 0);
}

void TestBoardState::composedValues() {
    BoardState state;
    // Both composed values are empty until their fields are known.
    QVERIFY(!state.statusBlock());
    QVERIFY(!state.firmware());
    const Step block = statusBlock(5);
    const DecodedAnswer decoded = decodeAnswer(block.request, {1, 3, block.data});
    state.noteAnswer(block.request, decoded, 5);
    QVERIFY(state.statusBlock() == std::get<StatusBlock>(decoded));
    // A mode written alone is no firmware read.
    const Step mode = acknowledged(100, 4, 6);
    // Passes the acknowledgement directly instead of decoding an echo; the model only needs the
    // request to know what was written.
    state.noteAnswer(mode.request, WriteAcknowledged{}, 6);
    QVERIFY(!state.firmware());
    const Step version = read(100, "02 7B 01", 7);
    state.noteAnswer(version.request, decodeAnswer(version.request, {1, 3, version.data}), 7);
    // 0x7B01 gives version 123 and mode 1. Mode is now Read, because the read at 7 is newer than
    // the write at 6.
    QVERIFY(state.firmware() == (FirmwareInfo{123, 1}));
    QCOMPARE(state.origin(BoardField::Mode), FieldOrigin::Read);
    QCOMPARE(state.atMs(BoardField::Version), 7);
}

void TestBoardState::sessionTakesOnlyAcknowledgedWrites_data() {
    QTest::addColumn<QByteArray>("answer"); // to the LED write; empty: none comes
    QTest::addColumn<QString>("leds");      // what the model then holds

    const QString asRead = QStringLiteral("leds=13002000 read@0");
    // The acknowledgement is injected at 50 ms, so the LEDs show written@50 with the value 0x8009
    // gives.
    QTest::newRow("acknowledged") << withCrc(hex("01 10 00 02 00 01"))
                                  << QStringLiteral("leds=12000002 written@50");
    QTest::newRow("refused") << withCrc(hex("01 90 04")) << asRead;
    QTest::newRow("timed out") << QByteArray() << asRead;
    // Address 2 answers a request made to address 1, so the write stays unacknowledged and the
    // LEDs keep their read value.
    QTest::newRow("answered by another address") << withCrc(hex("02 10 00 02 00 01")) << asRead;
}

void TestBoardState::sessionTakesOnlyAcknowledgedWrites() {
    QFETCH(QByteArray, answer);
    QFETCH(QString, leds);
    FakeSerialLink port;
    FakeClock clock;
    BoardSession session(port, clock);
    QVERIFY(session.open(QStringLiteral("ttyTEST")));
    session.readStatus();
    port.inject(withCrc(hex("01 03") + statusBlock(0).data));
    // Entry 1 of known() is the LEDs, because the display comes first in the list.
    QCOMPARE(known(session.state()).value(1), QStringLiteral("leds=13002000 read@0"));

    session.writeLeds(ledsOfRegister(0x8009));
    clock.advance(50);
    if (!answer.isEmpty())
        port.inject(answer);
    // Past the time-out and the late window.
    for (int i = 0; i < 40; ++i) {
        clock.advance(100);
        session.poll();
    }
    QVERIFY(session.isIdle());
    QCOMPARE(known(session.state()).value(1), leds);
}

void TestBoardState::sessionForgetsOnAnotherLineOrAddress() {
    FakeSerialLink port;
    FakeClock clock;
    BoardSession session(port, clock);
    QVERIFY(session.open(QStringLiteral("ttyTEST")));
    const auto readVersion = [&] {
        session.readVersion();
        port.inject(withCrc(hex("01 03 02 7B 02")));
    };
    readVersion();
    QVERIFY(session.state().firmware() == (FirmwareInfo{123, 2}));
    // Setting the address the session already uses keeps what it knows; only a change of address
    // forgets.
    session.setAddress(1); // the same board
    QVERIFY(session.state().firmware() == (FirmwareInfo{123, 2}));
    session.setAddress(2);
    QVERIFY(!session.state().firmware());
    session.setAddress(1);
    readVersion();
    // Closing forgets too, so nothing read on ttyTEST remains when ttyOTHER is opened.
    session.close();
    QVERIFY(!session.state().firmware());
    QVERIFY(session.open(QStringLiteral("ttyOTHER")));
    QCOMPARE(session.state().origin(BoardField::Version), FieldOrigin::Unknown);
}

void TestBoardState::silenceMakesKnownFieldsStale() {
    BoardState state;
    QSignalSpy answering(&state, &BoardState::answeringChanged);
    const Step block = statusBlock(5);
    state.noteAnswer(block.request, decodeAnswer(block.request, {1, 3, block.data}), 5);
    QVERIFY(state.answering());
    QCOMPARE(state.silentSinceMs(), -1);
    QVERIFY(!state.stale(BoardField::Display));
    QCOMPARE(answering.size(), 0);

    // The values stay, but every known field is now stale; a field never known cannot go stale.
    state.noteSilence(7);
    QVERIFY(!state.answering());
    QCOMPARE(state.silentSinceMs(), 7);
    for (const BoardField field : kBoardFields)
        QCOMPARE(state.stale(field), state.origin(field) != FieldOrigin::Unknown);
    QVERIFY(state.stale(BoardField::Display));
    QVERIFY(!state.stale(BoardField::Version)); // never known: nothing to go stale
    // The values stay as the board last told them.
    QCOMPARE(known(state), kStatusFields);
    QCOMPARE(answering.size(), 1);
    QCOMPARE(answering.at(0).at(0).toBool(), false);

    // Still silent: it has been since the first request unanswered.
    state.noteSilence(9);
    QCOMPARE(state.silentSinceMs(), 7);
    QCOMPARE(answering.size(), 1);

    // A refusal is an answer too: the board is there and answers.
    const Step refusal = refused(8, 30, 11);
    // A refusal is handled as an answer: answering comes back and the fields turn current.
    state.noteAnswer(refusal.request,
                     decodeAnswer(refusal.request, {1, refusal.function, refusal.data}), 11);
    QVERIFY(state.answering());
    QVERIFY(!state.stale(BoardField::Display));
    QCOMPARE(answering.size(), 2);
    QCOMPARE(answering.at(1).at(0).toBool(), true);

    // Forgotten, nothing is known of the board: not its silence either.
    state.noteSilence(13);
    // noteSilence(13) emits false, the third signal; forget then resets answering and emits true,
    // the fourth.
    state.forget();
    QVERIFY(state.answering());
    QCOMPARE(answering.size(), 4);
}

void TestBoardState::sessionNotesSilence_data() {
    // After a status read of the board at 1 was answered, what happens next;
    // then whether the board counts as answering, and since when it is silent.
    QTest::addColumn<QString>("event");
    QTest::addColumn<bool>("answering");
    QTest::addColumn<qint64>("silentSinceMs");

    // The read goes out at 50 ms and its 200 ms time-out ends at 250, which is when silence is
    // noted.
    QTest::newRow("status read unanswered") << "status read unanswered" << false << qint64(250);
    QTest::newRow("write unanswered") << "write unanswered" << false << qint64(250);
    QTest::newRow("write answered late") << "write answered late" << true << qint64(-1);
    QTest::newRow("status read refused") << "status read refused" << true << qint64(-1);
    // A request that goes unanswered at another address leaves the board at 1 counted as
    // answering.
    QTest::newRow("another address unanswered")
        << "another address unanswered" << true << qint64(-1);
    // Losing the port or failing to write counts as silence at once, at 50 ms, with no time-out to
    // wait for.
    QTest::newRow("port lost") << "port lost" << false << qint64(50);
    QTest::newRow("write to the port failed") << "write failed" << false << qint64(50);
}

void TestBoardState::sessionNotesSilence() {
    QFETCH(QString, event);
    QFETCH(bool, answering);
    QFETCH(qint64, silentSinceMs);
    FakeSerialLink port;
    FakeClock clock;
    BoardSession session(port, clock);
    QVERIFY(session.open(QStringLiteral("ttyTEST")));
    session.readStatus();
    port.inject(withCrc(hex("01 03") + statusBlock(0).data));
    QVERIFY(session.state().answering());
    QVERIFY(!session.state().stale(BoardField::Display));
    // Advances the clock in 10 ms steps and polls after each, so time-outs fire within 10 ms of
    // when they are due.
    const auto runOn = [&](std::int64_t ms) {
        for (std::int64_t left = ms; left > 0; left -= 10) {
            clock.advance(10);
            session.poll();
        }
    };

    // Every event starts at 50 ms; the expected silentSinceMs values of 50 and 250 count from
    // here.
    clock.advance(50);
    if (event == QLatin1String("status read unanswered")) {
        session.readStatus();
        runOn(200);
        QVERIFY(!session.state().answering()); // at the time-out
        runOn(40 * 100);
    } else if (event == QLatin1String("write unanswered")) {
        session.writeLeds(ledsOfRegister(0x8009));
        runOn(200);
        // Silence is noted at the time-out, even though the write's late window is still open.
        QVERIFY(!session.state().answering()); // at the time-out, before the late window ends
        runOn(40 * 100);
    } else if (event == QLatin1String("write answered late")) {
        session.writeLeds(ledsOfRegister(0x8009));
        // 300 ms lies past the 200 ms time-out but inside the 400 ms late window, so the late
        // acknowledgement still counts as an answer.
        runOn(300);
        port.inject(withCrc(hex("01 10 00 02 00 01")));
        runOn(40 * 100);
    } else if (event == QLatin1String("status read refused")) {
        session.readStatus();
        port.inject(withCrc(hex("01 83 02")));
    } else if (event == QLatin1String("another address unanswered")) {
        session.at(5).readStatus();
        runOn(40 * 100);
    } else if (event == QLatin1String("port lost")) {
        port.vanish(QStringLiteral("Device removed"));
    } else if (event == QLatin1String("write failed")) {
        port.failWrites(QStringLiteral("Write refused"));
        session.readStatus();
    }
    QCOMPARE(session.state().answering(), answering);
    QCOMPARE(session.state().silentSinceMs(), silentSinceMs);
    // What the board told stays, current or stale.
    QVERIFY(session.state().display().known());
    QCOMPARE(session.state().stale(BoardField::Display), !answering);

    // The lost-port and failed-write rows end here; the other rows go on to check that the next
    // answer clears the silence.
    if (event == QLatin1String("port lost") || event == QLatin1String("write failed"))
        return;
    // Its next answer makes it current again.
    QVERIFY(session.isIdle());
    session.readStatus();
    port.inject(withCrc(hex("01 03") + statusBlock(0).data));
    QVERIFY(session.state().answering());
    QVERIFY(!session.state().stale(BoardField::Display));
}

QTEST_MAIN(TestBoardState)
#include "tst_boardstate.moc"
