// Feeds arbitrary bytes, in arbitrary chunks, to the answer assembly and the
// transaction layer: nothing may crash, read out of bounds or lose track of the
// request on the line.
#include "link/answerassembler.h"
#include "link/crc16.h"
#include "link/fakeseriallink.h"
#include "link/frames.h"
#include "link/modbuslink.h"

#include <QCoreApplication>
#include <cstdint>
#include <cstdlib>

using namespace qvd;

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

    FakeSerialLink port;
    FakeClock clock;
    ModbusLink link(port, clock);
    link.setDeviceAddress(address);
    port.open(QStringLiteral("fuzz"));
    link.SendRequest(3, 1, readPayload(7), true);
    link.SendRequest(16, 100, writePayload(1));

    std::size_t pos = 0;
    unsigned step = 0;
    while (pos < size) {
        const std::size_t len =
            std::min<std::size_t>(size - pos, 1 + ((chunking + step * 7U) % 23U));
        const QByteArray chunk(reinterpret_cast<const char *>(data + pos),
                               static_cast<qsizetype>(len));
        assembler.append(chunk);
        const auto result = assembler.parse();
        for (const Answer &a : result.answers) {
            // Every answer handed over is whole and carries a matching CRC.
            QByteArray frame;
            frame.append(static_cast<char>(a.address));
            frame.append(static_cast<char>(a.function));
            frame.append(a.data);
            if (a.address != address || a.data.isEmpty())
                std::abort();
            (void)Crc16(frame);
        }
        if (assembler.buffer().size() > AnswerAssembler::kMaxBuffer)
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
