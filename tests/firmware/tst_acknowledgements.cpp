// The acknowledgement table: which bursts of received bytes are "!", glitch or
// noise, whatever reads the port cut them into, and what separates bursts.
#include "firmware/acknowledgements.h"

#include <QtTest>

using namespace qvd;

// Both types are used as data columns below, so they need meta-type registration.
Q_DECLARE_METATYPE(qvd::AckBurst::Kind)
Q_DECLARE_METATYPE(qvd::LineTiming)

namespace {

// Every way of cutting `bytes` into consecutive non-empty reads.
QList<QList<QByteArray>> allSplits(const QByteArray &bytes) {
    // For n bytes there are n-1 places to cut, and each set bit of mask cuts after that byte,
    // giving 2^(n-1) splits; for "F021E0", mask 0 keeps one read, mask 1 gives F0 | 21 E0, mask 2
    // gives F0 21 | E0 and mask 3 three single bytes. The 11-byte row yields 1024 splits.
    QList<QList<QByteArray>> splits;
    const int cuts = static_cast<int>(bytes.size()) - 1;
    for (int mask = 0; mask < (1 << cuts); ++mask) {
        QList<QByteArray> reads;
        qsizetype from = 0;
        for (int i = 0; i < cuts; ++i) {
            if (mask & (1 << i)) {
                // Takes the bytes from the previous cut through byte i.
                reads.append(bytes.mid(from, i + 1 - from));
                from = i + 1;
            }
        }
        // The tail after the last cut is always a read of its own, so no split has an empty part.
        reads.append(bytes.mid(from));
        splits.append(reads);
    }
    return splits;
}

// Joins each read's hex with " | " so a failing check names the split that broke it.
QString hexOf(const QList<QByteArray> &reads) {
    QStringList parts;
    for (const QByteArray &r : reads)
        parts.append(QString::fromLatin1(r.toHex(' ')));
    return parts.join(QStringLiteral(" | "));
}

} // namespace

class TestAcknowledgements : public QObject {
    Q_OBJECT
private slots:
    void glitchBytesAreTheNineOfAnIdleHighLine();
    void oneBurst_data();
    void oneBurst();
    void quietTimeSeparatesBursts_data();
    void quietTimeSeparatesBursts();
    void quietTimeFromTheLine_data();
    void quietTimeFromTheLine();
};

void TestAcknowledgements::glitchBytesAreTheNineOfAnIdleHighLine() {
    // The nine values are 0xFF with its lowest 0 to 8 bits cleared; checking all 256 bytes also
    // proves that no other byte counts as a glitch.
    const QList<int> expected{0xFF, 0xFE, 0xFC, 0xF8, 0xF0, 0xE0, 0xC0, 0x80, 0x00};
    for (int byte = 0; byte < 256; ++byte)
        QCOMPARE(isGlitchByte(static_cast<std::uint8_t>(byte)), expected.contains(byte));
}

void TestAcknowledgements::oneBurst_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<AckBurst::Kind>("kind");
    QTest::addColumn<int>("acks");
    using K = AckBurst::Kind;
    auto row = [](const char *name, const char *hex, K kind, int acks) {
        QTest::newRow(name) << QByteArray::fromHex(hex) << kind << acks;
    };
    // Glitch bytes next to a "!" leave the burst an acknowledgement; any other byte turns it into
    // Noise, yet acks still counts the "!" inside it.
    row("a \"!\"", "21", K::Acknowledgements, 1);
    row("two \"!\"", "2121", K::Acknowledgements, 2);
    row("glitch 00 after a \"!\"", "2100", K::Acknowledgements, 1);
    row("glitch FF after a \"!\"", "21FF", K::Acknowledgements, 1);
    row("glitch before a \"!\"", "8021", K::Acknowledgements, 1);
    row("glitches on both sides", "F021E0", K::Acknowledgements, 1);
    row("every glitch byte around two \"!\"", "FFFEFC21F8F0E021C08000", K::Acknowledgements, 2);
    row("a glitch alone", "00", K::Glitch, 0);
    row("glitches alone", "FFFE00", K::Glitch, 0);
    row("noise holding a \"!\"", "A62135", K::Noise, 1);
    row("noise after a \"!\"", "2135", K::Noise, 1);
    row("noise before a \"!\"", "A621", K::Noise, 1);
    row("noise beside glitch bytes", "0021FF35", K::Noise, 1);
    // 0xFD is not in the glitch set, so this one byte is enough to make the burst Noise.
    row("one byte short of a glitch (0xFD)", "21FD", K::Noise, 1);
    row("noise without \"!\"", "A635", K::Noise, 0);
}

void TestAcknowledgements::oneBurst() {
    // However the port hands the bytes on, each read within the quiet time of
    // the one before, they are one burst and its kind is the table's.
    QFETCH(QByteArray, bytes);
    QFETCH(AckBurst::Kind, kind);
    QFETCH(int, acks);
    constexpr std::int64_t quiet = 261;
    for (const QList<QByteArray> &reads : allSplits(bytes)) {
        // Step 0 delivers every read at the same instant; quiet - 1 spaces the reads as far apart
        // as still keeps them in one burst.
        for (const std::int64_t step : {std::int64_t{0}, quiet - 1}) {
            AckReader reader(quiet);
            std::int64_t now = 1'000'000;
            for (const QByteArray &read : reads) {
                // No read ends a burst, since each arrives within the quiet time of the one
                // before.
                QVERIFY2(!reader.received(read, now), qPrintable(hexOf(reads)));
                now += step;
            }
            // The loop moved now once past the final read, so stepping back gives the time of the
            // last byte.
            const std::int64_t last = now - step;
            QCOMPARE(reader.burstEndUs(), last + quiet);
            // The burst closes exactly when the quiet time has passed since the last byte: with
            // quiet 261, advancing to 260 after it gives nothing and 261 gives the burst.
            QVERIFY(!reader.advance(last + quiet - 1));
            const std::optional<AckBurst> burst = reader.advance(last + quiet);
            QVERIFY2(burst, qPrintable(hexOf(reads)));
            QCOMPARE(burst->kind, kind);
            QCOMPARE(burst->acks, acks);
            QCOMPARE(burst->lastByteUs, last);
            // Once the burst is handed over the reader holds none open, so the next bytes start a
            // new one.
            QVERIFY(!reader.burstOpen());
        }
    }
}

void TestAcknowledgements::quietTimeSeparatesBursts_data() {
    // Two reads `gapUs` apart on a line with a quiet time of 20 ms.
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<int>("gapUs");
    QTest::addColumn<QList<AckBurst::Kind>>("kinds");
    using K = AckBurst::Kind;
    const QByteArray ack = QByteArray::fromHex("21");
    const QByteArray glitch = QByteArray::fromHex("00");
    const QByteArray noise = QByteArray::fromHex("35");
    // 19'999 is one short of the 20'000 quiet time, so the noise joins the "!" burst and spoils
    // it; at 20'000 the first burst is already over.
    QTest::newRow("noise just inside the quiet time spoils the \"!\"")
        << ack << noise << 19'999 << QList<K>{K::Noise};
    QTest::newRow("noise after the quiet time leaves the \"!\"")
        << ack << noise << 20'000 << QList<K>{K::Acknowledgements, K::Noise};
    // A glitch within the quiet time joins the burst without changing its kind; after it, the
    // glitch forms a Glitch burst of its own.
    QTest::newRow("a glitch inside the quiet time")
        << ack << glitch << 5'000 << QList<K>{K::Acknowledgements};
    QTest::newRow("a glitch after the quiet time")
        << ack << glitch << 25'000 << QList<K>{K::Acknowledgements, K::Glitch};
    QTest::newRow("a \"!\" after noise and the quiet time counts")
        << noise << ack << 20'000 << QList<K>{K::Noise, K::Acknowledgements};
}

void TestAcknowledgements::quietTimeSeparatesBursts() {
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(int, gapUs);
    QFETCH(QList<AckBurst::Kind>, kinds);
    AckReader reader(20'000);
    QList<AckBurst::Kind> seen;
    // The first read of a fresh reader never returns a burst.
    QVERIFY(!reader.received(first, 0));
    // The reader is not woken in between: a burst whose quiet spell is over
    // ends when the next bytes come, before they count.
    if (const auto burst = reader.received(second, gapUs))
        seen.append(burst->kind);
    // Closes whatever burst the second read left open, its quiet time counted from gapUs.
    if (const auto burst = reader.advance(gapUs + 20'000))
        seen.append(burst->kind);
    QCOMPARE(seen, kinds);
}

void TestAcknowledgements::quietTimeFromTheLine_data() {
    QTest::addColumn<LineTiming>("line");
    QTest::addColumn<qint64>("quietUs");
    using K = LineTiming::Kind;
    // Pseudo-terminal and built-in UART both wait three character times; a USB adapter adds its
    // timer in milliseconds on top, 16 becoming 16'000 µs.
    QTest::newRow("pseudo-terminal: three characters")
        << LineTiming{K::PseudoTerminal, -1, {}} << qint64{3 * kCharacterUs};
    QTest::newRow("UART of the machine")
        << LineTiming{K::BuiltInUart, -1, {}} << qint64{3 * kCharacterUs};
    QTest::newRow("USB adapter at 16 ms")
        << LineTiming{K::UsbAdapter, 16, {}} << qint64{16'000 + 3 * kCharacterUs};
    QTest::newRow("USB adapter at 1 ms")
        << LineTiming{K::UsbAdapter, 1, {}} << qint64{1'000 + 3 * kCharacterUs};
    // A timer of -1 falls back to kUnknownLineQuietUs, the same value a default LineTiming gets.
    QTest::newRow("USB adapter, timer unknown")
        << LineTiming{K::UsbAdapter, -1, {}} << qint64{kUnknownLineQuietUs};
    QTest::newRow("network bridge") << LineTiming{K::Network, -1, {}} << qint64{kNetworkQuietUs};
    QTest::newRow("nothing known") << LineTiming{} << qint64{kUnknownLineQuietUs};
}

void TestAcknowledgements::quietTimeFromTheLine() {
    QFETCH(LineTiming, line);
    QFETCH(qint64, quietUs);
    QCOMPARE(ackQuietTimeUs(line), quietUs);
}

// Only a core application is built; the reader needs no widgets.
QTEST_GUILESS_MAIN(TestAcknowledgements)
#include "tst_acknowledgements.moc"
