/*
 * Keeps one exchange per request, for the latest kWindow requests, and turns them into LinkFigures
 * with a verdict. requestSent() opens an exchange with the caller's id and a rising sequence
 * number. Later events find that exchange by id, or take the newest one for id 0, and set its
 * flags. figures() counts the flags, takes the median and slowest in-time answers, and suggests a
 * time-out from the slowest late answer. It picks the verdict in a fixed order: open failure,
 * nothing ended, echo, silence after an address change, late, damaged, ok, lost, other address.
 */
#include "board/linkdiagnosis.h"

#include <algorithm>
#include <vector>

namespace qvd {

const char *verdictCode(LinkVerdict verdict) {
    switch (verdict) {
    case LinkVerdict::Unknown: return "unknown";
    case LinkVerdict::Ok: return "ok";
    case LinkVerdict::NoAnswer: return "no-answer";
    case LinkVerdict::OtherAddress: return "other-address";
    case LinkVerdict::LateAnswers: return "late-answers";
    case LinkVerdict::DamagedAnswers: return "damaged-answers";
    case LinkVerdict::AnswersLost: return "answers-lost";
    case LinkVerdict::Echo: return "echo";
    case LinkVerdict::Permission: return "permission";
    case LinkVerdict::PortBusy: return "port-busy";
    case LinkVerdict::PortMissing: return "port-missing";
    }
    // Reached only for a value that matches none of the enumerators.
    return "unknown";
}

void LinkDiagnosis::portOpened() { m_openFailed = false; }

void LinkDiagnosis::portOpenFailed(OpenFailure failure) {
    m_openFailed = true;
    m_openFailure = failure;
}

// Creates an exchange when none is kept, so an id-0 event that comes before any requestSent()
// still has an exchange to mark.
LinkDiagnosis::Exchange &LinkDiagnosis::current() {
    if (m_exchanges.empty())
        m_exchanges.emplace_back();
    return m_exchanges.back();
}

// Searches from the newest, so when ids repeat the newest exchange wins. An id already dropped
// from the window gives nullptr, and the caller ignores the event.
LinkDiagnosis::Exchange *LinkDiagnosis::exchange(std::uint64_t id) {
    if (id == 0)
        return &current();
    for (auto it = m_exchanges.rbegin(); it != m_exchanges.rend(); ++it) {
        if (it->id == id)
            return &*it;
    }
    return nullptr;
}

void LinkDiagnosis::requestSent(std::uint64_t id) {
    Exchange &e = m_exchanges.emplace_back();
    e.id = id;
    e.sequence = ++m_sequence;
    // Drops the oldest exchanges beyond kWindow; figures() is drawn only from what remains.
    while (m_exchanges.size() > static_cast<std::size_t>(kWindow))
        m_exchanges.pop_front();
}

void LinkDiagnosis::echoed(std::uint64_t id) {
    if (Exchange *e = exchange(id))
        e->echo = true;
}

void LinkDiagnosis::damagedBytes(std::uint64_t id) {
    if (Exchange *e = exchange(id))
        e->damaged = true;
}

void LinkDiagnosis::answered(std::int64_t answerMs, std::uint64_t id) {
    if (Exchange *e = exchange(id)) {
        e->answered = true;
        e->answerMs = answerMs;
        answerCame(*e);
    }
}

// Only an answer to a request sent strictly after the change clears it; the answer to the request
// that carried the change keeps it.
void LinkDiagnosis::answerCame(const Exchange &e) {
    if (m_addressChange && e.sequence > m_addressChange->sequence)
        m_addressChange.reset();
}

void LinkDiagnosis::timedOut(std::uint64_t id) {
    if (Exchange *e = exchange(id))
        e->timedOut = true;
}

void LinkDiagnosis::lateAnswer(std::int64_t answerMs, std::uint64_t id) {
    auto mark = [this, answerMs](Exchange &e) {
        e.late = true;
        e.lateMs = answerMs;
        answerCame(e);
    };
    if (id != 0) {
        // Marks only an exchange that timed out and is not yet marked late, so a second late
        // answer for the same exchange is dropped.
        if (Exchange *e = exchange(id); e && e->timedOut && !e->late)
            mark(*e);
        return;
    }
    // The exchange that timed out is the newest one that did.
    for (auto it = m_exchanges.rbegin(); it != m_exchanges.rend(); ++it) {
        if (it->timedOut && !it->late) {
            mark(*it);
            return;
        }
    }
}

void LinkDiagnosis::otherAddressFound(std::uint8_t address) { m_otherAddress = address; }

void LinkDiagnosis::addressChanged(std::uint8_t from, std::uint8_t to, std::uint64_t id) {
    const Exchange *e = exchange(id);
    // For an id no longer kept, the change takes the latest sequence, that of the newest request
    // sent.
    m_addressChange = AddressChange{from, to, e ? e->sequence : m_sequence};
}

void LinkDiagnosis::forgetAddressChange() { m_addressChange.reset(); }

// Leaves m_addressChange and m_sequence as they are, so a known address change survives a reopen
// and sequences keep rising.
void LinkDiagnosis::clear() {
    m_exchanges.clear();
    m_otherAddress = -1;
}

namespace {
// Rounds up to a multiple of 100, for example 101 becomes 200 and 100 stays 100.
int roundUpTo100(std::int64_t ms) { return static_cast<int>((ms + 99) / 100 * 100); }
} // namespace

// Integer division comes before rounding; for example 130 ms gives 195, which rounds up to 200.
int suggestedTimeoutMs(std::int64_t answerMs) { return roundUpTo100(answerMs * 3 / 2); }

LinkFigures LinkDiagnosis::figures() const {
    LinkFigures f;
    f.otherAddress = m_otherAddress;
    if (m_addressChange) {
        f.changedFromAddress = m_addressChange->from;
        f.changedToAddress = m_addressChange->to;
    }
    std::vector<std::int64_t> times;
    bool echo = false;
    for (const Exchange &e : m_exchanges) {
        ++f.exchanges;
        f.answered += e.answered ? 1 : 0;
        f.timedOut += e.timedOut ? 1 : 0;
        f.late += e.late ? 1 : 0;
        f.damaged += e.damaged ? 1 : 0;
        echo = echo || e.echo;
        if (e.answered)
            times.push_back(e.answerMs);
        if (e.late)
            f.lateAnswerMs = static_cast<int>(std::max<std::int64_t>(f.lateAnswerMs, e.lateMs));
    }
    if (!times.empty()) {
        // Takes the upper median: for {100, 200, 300, 400}, index 2 gives 300.
        std::nth_element(times.begin(),
                         times.begin() + static_cast<std::ptrdiff_t>(times.size() / 2),
                         times.end());
        f.medianAnswerMs = static_cast<int>(times[times.size() / 2]);
        f.slowestAnswerMs = static_cast<int>(*std::max_element(times.begin(), times.end()));
    }
    if (f.lateAnswerMs >= 0)
        f.suggestedTimeoutMs = suggestedTimeoutMs(f.lateAnswerMs);

    if (m_openFailed) {
        // A port that cannot be had for another reason is no port to this tool either.
        switch (m_openFailure) {
        case OpenFailure::Permission: f.verdict = LinkVerdict::Permission; break;
        case OpenFailure::Busy: f.verdict = LinkVerdict::PortBusy; break;
        default: f.verdict = LinkVerdict::PortMissing; break;
        }
        return f;
    }
    // Exchanges still pending, neither answered nor timed out, give no verdict unless a scan found
    // another address.
    if (f.exchanges == 0 || (f.answered == 0 && f.timedOut == 0)) {
        f.verdict = m_otherAddress >= 0 ? LinkVerdict::OtherAddress : LinkVerdict::Unknown;
        return f;
    }
    // Since an address change nothing has been answered (else it would be
    // forgotten): once a request after it has timed out, the board is silent.
    const bool silentSinceAddressChange =
        m_addressChange &&
        std::any_of(m_exchanges.cbegin(), m_exchanges.cend(), [this](const Exchange &e) {
            return e.sequence > m_addressChange->sequence && e.timedOut;
        });
    if (echo)
        f.verdict = LinkVerdict::Echo;
    else if (silentSinceAddressChange)
        f.verdict = LinkVerdict::NoAnswer;
    else if (f.late > 0 && f.late >= kLateShare * f.timedOut)
        f.verdict = LinkVerdict::LateAnswers;
    else if (f.damaged > 0 && f.damagedShare() >= kDamagedShare)
        f.verdict = LinkVerdict::DamagedAnswers;
    else if (f.answered > 0 && f.answeredShare() >= kOkShare)
        // Nearly all answered: ok unless damage came with them (below the share above).
        f.verdict = f.damaged == 0 ? LinkVerdict::Ok : LinkVerdict::DamagedAnswers;
    else if (f.answered > 0)
        f.verdict = LinkVerdict::AnswersLost;
    else if (m_otherAddress >= 0)
        f.verdict = LinkVerdict::OtherAddress;
    else
        f.verdict = LinkVerdict::NoAnswer;
    return f;
}

} // namespace qvd
