// What the link's behaviour says about the line: a verdict with the figures
// behind it, from what was sent, what came back and when. Time and events are
// passed in; the window and qvdctl turn the verdict into their own sentences.
#pragma once

#include <QtGlobal>
#include <cstdint>
#include <deque>
#include <optional>

namespace qvd {

enum class LinkVerdict {
    Unknown,        // nothing asked yet
    Ok,             // (nearly) every request is answered in time, none damaged
    NoAnswer,       // nothing at all comes back
    OtherAddress,   // a board answers, at another address
    LateAnswers,    // answers arrive after the time-out
    DamagedAnswers, // bytes arrive but fail their CRC or shape
    AnswersLost,    // some requests are answered, too many are not
    Echo,           // the tool's own frames come back
    Permission,     // the port exists but may not be opened
    PortBusy,       // another program holds the port
    PortMissing,    // the port is gone or was never there
};

// "ok", "no-answer", "other-address", "late-answers", "damaged-answers",
// "answers-lost", "echo", "permission", "port-busy", "port-missing"; "unknown"
// before anything was asked.
const char *verdictCode(LinkVerdict verdict);

struct LinkFigures {
    LinkVerdict verdict = LinkVerdict::Unknown;
    int exchanges = 0; // requests judged (the most recent kWindow)
    int answered = 0;
    int timedOut = 0;
    int late = 0;                // of the timed-out ones, answered late
    int damaged = 0;             // exchanges with damaged bytes
    int medianAnswerMs = -1;     // of the answers in time
    int slowestAnswerMs = -1;    // of the answers in time
    int lateAnswerMs = -1;       // the slowest late answer
    int suggestedTimeoutMs = -1; // a response time-out the late answers would fit in
    int otherAddress = -1;       // where a board did answer
    // The process that holds the port (PortBusy), where its lock file says;
    // -1 when unknown. Filled in by whoever can read the lock files.
    qint64 holderPid = -1;
    // The last address change, while no request sent after it has been
    // answered: the board at changedFromAddress was told to take
    // changedToAddress, so silence at the old address is likely its doing.
    // -1 when there is none.
    int changedFromAddress = -1;
    int changedToAddress = -1;
    double damagedShare() const { return exchanges > 0 ? double(damaged) / exchanges : 0; }
    // Of the exchanges that have ended (answered or timed out), the share answered in time.
    double answeredShare() const {
        return answered + timedOut > 0 ? double(answered) / (answered + timedOut) : 0;
    }
};

// A response time-out an answer that took `answerMs` fits in: half as long
// again, rounded up to 100 ms.
int suggestedTimeoutMs(std::int64_t answerMs);

class LinkDiagnosis {
public:
    // How many of the most recent requests the verdict is drawn from.
    static constexpr int kWindow = 20;
    // A late answer share at or above this of the time-outs makes the verdict late answers.
    static constexpr double kLateShare = 0.5;
    // Damaged exchanges at or above this share make the verdict damaged answers.
    static constexpr double kDamagedShare = 0.05;
    // The verdict is ok only when at least this share of the exchanges that
    // ended was answered in time and none was damaged: one lost answer in the
    // twenty of the window is tolerated, two are not. Fewer answered, and not
    // late, make it answers lost (or no answer when none came).
    static constexpr double kOkShare = 0.95;

    // Busy: another program holds the port (its lock, or the device opened
    // exclusively); never a question of rights.
    enum class OpenFailure { Permission, Busy, Missing, Other };

    void portOpened();
    void portOpenFailed(OpenFailure failure);
    // A request went out; what follows belongs to its exchange. The calls below
    // name the exchange by the request's id; without one (0) they are about
    // the newest exchange, and a late answer about the newest that timed out.
    // An id no longer among the most recent is ignored.
    void requestSent(std::uint64_t id = 0);
    // The request came straight back from the adapter (its echo).
    void echoed(std::uint64_t id = 0);
    // A CRC failure or bytes that fit no answer, in this exchange.
    void damagedBytes(std::uint64_t id = 0);
    void answered(std::int64_t answerMs, std::uint64_t id = 0);
    void timedOut(std::uint64_t id = 0);
    // The request that timed out was answered after all, this long after it went out.
    void lateAnswer(std::int64_t answerMs, std::uint64_t id = 0);
    // A board answered at `address`, not at the one asked (a scan found it).
    void otherAddressFound(std::uint8_t address);
    // Request `id` (the newest for 0) told the board at `from` to take the
    // address `to`. Kept until a request sent after it is answered, through
    // clear(): the board keeps its address when the port is opened again.
    void addressChanged(std::uint8_t from, std::uint8_t to, std::uint64_t id = 0);
    // Another line: no address change is known on it.
    void forgetAddressChange();
    void clear();

    LinkFigures figures() const;

private:
    struct Exchange {
        std::uint64_t id = 0;
        std::uint64_t sequence = 0; // the order the requests went out in
        bool answered = false;
        bool timedOut = false;
        bool late = false;
        bool damaged = false;
        bool echo = false;
        std::int64_t answerMs = -1;
        std::int64_t lateMs = -1;
    };
    Exchange &current();
    // The exchange of request `id` (the newest for 0); nullptr when not kept.
    Exchange *exchange(std::uint64_t id);
    // An answer to `e`: an address change before it is no longer news.
    void answerCame(const Exchange &e);

    struct AddressChange {
        int from = -1;
        int to = -1;
        std::uint64_t sequence = 0; // of the request that carried it
    };

    std::deque<Exchange> m_exchanges;
    bool m_openFailed = false;
    OpenFailure m_openFailure = OpenFailure::Other;
    int m_otherAddress = -1;
    std::uint64_t m_sequence = 0;
    std::optional<AddressChange> m_addressChange;
};

} // namespace qvd
