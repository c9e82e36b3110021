// Decodes arbitrary answers against every request the tool sends: no decoding
// may read past the end of an answer, whatever its length.
#include "board/decoding.h"
#include "protocol/frames.h"

#include <QCoreApplication>
#include <array>
#include <cstdint>

using namespace qvd;

namespace {
// Every request goes to address 1; the status flag is set only for the seven-register read of
// register 1 in the table below.
Request request(std::uint8_t function, std::uint16_t reg, QByteArray payload, bool status = false) {
    return Request{1, function, reg, std::move(payload), status};
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // An empty input has no byte for the function code, so it returns before data[0] is read.
    if (size < 1)
        return 0;
    // Static, so the twelve requests are built once for the whole run rather than for every input.
    static const std::array<Request, 12> requests{
        request(3, 1, readPayload(7), true), request(3, 1, readPayload(1)),
        request(3, 4, readPayload(1)),       request(3, 8, readPayload(1)),
        request(3, 9, readPayload(1)),       request(3, 100, readPayload(1)),
        request(16, 1, writePayload(5)),     request(16, 2, writePayload(0)),
        request(16, 100, writePayload(1)),   request(3, 2, readPayload(1)),
        request(3, 5, readPayload(1)),       request(16, 100, writePayload(0x0902)),
    };
    Answer answer;
    answer.address = 1;
    // The first byte becomes the function code and the rest the data, so every function code and
    // any data length, zero included, reach each request.
    answer.function = data[0];
    answer.data =
        QByteArray(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    for (const Request &r : requests)
        (void)decodeAnswer(r, answer);
    // The decoders on their own, on the raw bytes.
    const QByteArrayView raw(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    // These decoders get the whole input, the first byte included; the display's digits and shown
    // text are read only when it decodes.
    if (const auto display = decodeDisplay(raw)) {
        (void)display->digits();
        (void)display->shown();
    }
    (void)decodeStatusBlock(raw);
    (void)decodeInputs(raw);
    (void)decodePulse(raw);
    if (const auto info = decodeFirmwareInfo(raw))
        (void)info->version();
    return 0;
}
