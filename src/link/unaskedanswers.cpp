#include "link/unaskedanswers.h"

namespace qvd {

void UnaskedAnswers::take(const QByteArray &chunk, const Request *onLine, const Request *late) {
    // Every whole answer from the board asked last, owed or not, as it completes.
    if (m_address == 0)
        return;
    m_assembler.setAddress(m_address);
    m_assembler.append(chunk);
    for (const Answer &answer : m_assembler.parse().answers) {
        const bool owed =
            (onLine && answerFits(*onLine, answer)) || (late && answerFits(*late, answer));
        if (!owed)
            ++m_count;
    }
}

void UnaskedAnswers::restart() {
    m_count = 0;
    m_assembler.clear();
}

} // namespace qvd
