// Feeds arbitrary bytes, in arbitrary chunks, to the answer assembly and the
// transaction layer: nothing may crash, read out of bounds or lose track of the
// request on the line, and every answer handed over is bytes that came in,
// whole, with their own CRC.
#include "fakeclock.h"
#include "hexbytes.h"
#include "protocol/answerassembler.h"
#include "fakeseriallink.h"
#include "protocol/frames.h"
#include "link/modbuslink.h"

#include <QCoreApplication>
#include <cstdint>
#include <cstdlib>

using namespace qvd;

namespace {
// True when `answer`, written out as a frame with its CRC appended, is a run of
// the bytes that came in: the assembly invents nothing and checks the CRC.
bool cameIn(const Answer &answer, const QByteArray &fed) {
    QByteArray frame;
    frame.append(static_cast<char>(answer.address));
    frame.append(static_cast<char>(answer.function));
    frame.append(answer.data);
    return fed.contains(withCrc(frame));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
    // The transaction layer's time-out timer wants an application object.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2)
        return 0;
    const std::uint8_t address = data[0];
    const std::uint8_t chunking = data[1];
    data += 2;
    size -= 2;

    AnswerAssembler assembler;
    assembler.setAddress(address);
    // The shape of the request on the line: a one-register read, the status
    // read, or a write.
    AnswerAssembler shaped;
    AnswerShape shape;
    shape.address = address;
    switch (chunking % 3U) {
    case 0:
        shape.function = 3;
        shape.byteCount = 2;
        shape.length = 7;
        break;
    case 1:
        shape.function = 3;
        shape.byteCount = 14;
        shape.length = 19;
        break;
    default:
        shape.function = 16;
        shape.length = 8;
        break;
    }

    FakeSerialLink port;
    FakeClock clock;
    ModbusLink link(port, clock);
    port.open(QStringLiteral("fuzz"));
    (void)link.SendRequest(address, 3, 1, readPayload(7), true);
    (void)link.SendRequest(address, 16, 100, writePayload(1));

    QByteArray fed;
    std::size_t pos = 0;
    unsigned step = 0;
    while (pos < size) {
        const std::size_t len =
            std::min<std::size_t>(size - pos, 1 + ((chunking + step * 7U) % 23U));
        const QByteArray chunk(reinterpret_cast<const char *>(data + pos),
                               static_cast<qsizetype>(len));
        fed.append(chunk);
        assembler.append(chunk);
        const auto result = assembler.parse();
        for (const Answer &a : result.answers) {
            if (a.address != address || a.data.isEmpty() || !cameIn(a, fed))
                std::abort();
        }
        if (assembler.buffer().size() > AnswerAssembler::kMaxBuffer)
            std::abort();

        shaped.append(chunk);
        for (const Answer &a : shaped.parseFor(shape).answers) {
            // Only whole answers of the shape asked for: the function code or its
            // exception, the length the request implies, the right byte count.
            const bool exception = a.function == (shape.function | 0x80U);
            if (a.address != address || (!exception && a.function != shape.function))
                std::abort();
            if (a.data.size() != (exception ? 1 : shape.length - 4))
                std::abort();
            if (!exception && shape.byteCount >= 0 &&
                static_cast<std::uint8_t>(a.data[0]) != shape.byteCount)
                std::abort();
            if (!cameIn(a, fed))
                std::abort();
        }
        // Nothing is kept that could not still become an answer of the shape.
        if (shaped.buffer().size() >= shape.length)
            std::abort();

        port.inject(chunk);
        clock.advance(static_cast<std::int64_t>(step % 5U) * 60);
        link.checkTimeout();
        pos += len;
        ++step;
    }
    const LinkCounters &c = link.counters();
    // Every request written is answered, timed out or still on the line.
    const quint64 onLine = link.inFlight() ? 1 : 0;
    if (c.requests != c.answers + c.timeouts + onLine)
        std::abort();
    return 0;
}
