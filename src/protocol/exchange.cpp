/*
 * Derives from a Request its wire frame, its register quantity and the shape of its expected
 * answer, and checks a parsed Answer against it. answerShape() tells AnswerAssembler::parseFor()
 * what to cut. answerFits() then checks the cut answer's content. ExchangeRecord's helpers search
 * its event list by kind.
 */
#include "protocol/exchange.h"

#include "protocol/codes.h"
#include "protocol/frames.h"

#include <algorithm>

namespace qvd {

std::uint16_t Request::quantity() const {
    // The quantity is the first two payload bytes, big-endian: readPayload(7) gives 00 07, so 7. A
    // payload shorter than two bytes gives 0.
    if (payload.size() < 2)
        return 0;
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                      static_cast<std::uint8_t>(payload[1]));
}

QByteArray Request::frame() const { return buildRequest(address, function, reg, payload); }

AnswerShape Request::answerShape() const {
    AnswerShape shape;
    shape.address = address;
    shape.function = function;
    if (function == Function::ReadHolding) {
        // Quantity 7 gives byteCount 14 and length 19.
        shape.byteCount = 2 * quantity();
        shape.length = 5 + shape.byteCount;
    } else {
        // A write is answered by its register and quantity echoed.
        shape.length = 8;
    }
    return shape;
}

bool answerFits(const Request &request, const Answer &answer) {
    // The data of an exception answer is only the exception code.
    if (answer.function == (request.function | Function::ExceptionFlag))
        return answer.data.size() == 1;
    if (answer.function != request.function)
        return false;
    const auto q = request.quantity();
    if (request.function == Function::ReadHolding) {
        // The data is the byte count, then the registers. For q = 1 that is 3 bytes, the first one
        // 2.
        return answer.data.size() == 1 + 2 * q &&
               static_cast<std::uint8_t>(answer.data[0]) == 2 * q;
    }
    if (request.function == Function::WriteMultiple) {
        return answer.data.size() == 4 &&
               static_cast<std::uint8_t>(answer.data[0]) == (request.reg >> 8) &&
               static_cast<std::uint8_t>(answer.data[1]) == (request.reg & 0xFF) &&
               static_cast<std::uint8_t>(answer.data[2]) == (q >> 8) &&
               static_cast<std::uint8_t>(answer.data[3]) == (q & 0xFF);
    }
    // Any other function code fits on its function code alone.
    return true;
}

int ExchangeRecord::count(ExchangeEvent::Kind kind) const {
    return static_cast<int>(std::count_if(
        events.cbegin(), events.cend(), [kind](const ExchangeEvent &e) { return e.kind == kind; }));
}

const ExchangeEvent *ExchangeRecord::find(ExchangeEvent::Kind kind) const {
    // The pointer points into events, so it holds only while events is unchanged.
    for (const ExchangeEvent &e : events) {
        if (e.kind == kind)
            return &e;
    }
    return nullptr;
}

} // namespace qvd
