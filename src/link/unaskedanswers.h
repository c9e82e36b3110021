// Counts the answers nobody asked for: whole answers with a good CRC from the
// board asked last that answer no request of this link owed one (the request
// on the line, or the one whose late window runs), such as another master's
// on the same network bridge. Plain values in, a count out: the link tells
// which requests are owed an answer.
#pragma once

#include "protocol/answerassembler.h"
#include "protocol/exchange.h"

#include <QByteArray>
#include <QtGlobal>
#include <cstdint>

namespace qvd {

class UnaskedAnswers {
public:
    // A request to `address` went out: answers from that board are counted
    // from now on (none before the first request).
    void asked(std::uint8_t address) { m_address = address; }
    // Received bytes: every whole answer they complete from the board asked
    // last that fits neither `onLine` nor `late` (nullptr: none) is counted.
    void take(const QByteArray &chunk, const Request *onLine, const Request *late);
    // An unfinished answer is of no use any more (a request goes out, the port closed).
    void dropPartial() { m_assembler.clear(); }
    // The port has been opened (again): the count starts from 0.
    void restart();

    quint64 count() const { return m_count; }

private:
    AnswerAssembler m_assembler;
    std::uint8_t m_address = 0; // of the request sent last; 0 before any
    quint64 m_count = 0;
};

} // namespace qvd
