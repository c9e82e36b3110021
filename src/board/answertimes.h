// The answer times of the last ten minutes: for every exchange when it ended
// (on the session's clock), how long the answer took and how it ended, and the
// figures drawn from them. Events and times are passed in; the window draws
// the entries and the report writes the figures.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

namespace qvd {

struct AnswerTime {
    enum class Kind {
        Answered, // answered in time; answerMs is its answer time
        TimedOut, // no answer within the time-out; answerMs is -1
        Late,     // timed out, then answered after all; answerMs is when, after the request
        Damaged,  // bytes that failed their CRC or fit no answer; answerMs is how long
                  // after the request on the line they came, -1 with none on the line
    };
    std::int64_t atMs = 0; // when it happened, on the session's clock
    std::int64_t answerMs = -1;
    Kind kind = Kind::Answered;
};

// One minute of the span, the oldest first.
struct MinuteFigures {
    int answered = 0;  // answers in time
    int medianMs = -1; // of the answers in time; -1 without any
    int timedOut = 0;  // time-outs, the late ones among them
    int late = 0;      // of the time-outs, answered late
    int damaged = 0;
};

struct AnswerTimeFigures {
    int answered = 0;
    int timedOut = 0; // the late ones among them
    int late = 0;
    int damaged = 0;
    // Of the answers in time; -1 without any.
    int medianMs = -1;
    int percentile95Ms = -1;
    int slowestMs = -1;
    int slowestLateMs = -1;
    // kMinutes entries, the oldest first; the last ends now.
    std::vector<MinuteFigures> minutes;
};

class AnswerTimes {
public:
    // How far back the entries reach.
    static constexpr std::chrono::milliseconds kSpan{std::chrono::minutes(10)};
    static constexpr std::chrono::milliseconds kMinute{std::chrono::minutes(1)};
    static constexpr int kMinutes = static_cast<int>(kSpan / kMinute);
    // However fast the line, no more are kept (the oldest go first): 100
    // exchanges a second for the whole span.
    static constexpr std::size_t kMaxEntries = 60000;

    // A request went on the line at `atMs`.
    void requestSent(std::int64_t atMs);
    void answered(std::int64_t atMs, std::int64_t answerMs);
    void timedOut(std::int64_t atMs);
    // The request that timed out last was answered after all, `answerMs` after
    // it went out: its entry becomes a late one.
    void lateAnswer(std::int64_t atMs, std::int64_t answerMs);
    void damaged(std::int64_t atMs);
    void clear();

    // Drops what is older than the span before `nowMs`.
    void prune(std::int64_t nowMs);
    // Oldest first; may still hold entries older than the span until prune()
    // or the next event.
    const std::deque<AnswerTime> &entries() const { return m_entries; }
    // Counts every change; the same number means nothing new.
    std::uint64_t changes() const { return m_changes; }

    // The figures of the span that ends at `nowMs`.
    AnswerTimeFigures figures(std::int64_t nowMs) const;

    // The nearest-rank percentile (0 < share <= 1) of `ms`, which it sorts; -1 when empty.
    static int percentile(std::vector<std::int64_t> &ms, double share);
    // The middle value (the upper of the two for an even count); -1 when empty.
    static int median(std::vector<std::int64_t> &ms);

private:
    void append(std::int64_t atMs, std::int64_t answerMs, AnswerTime::Kind kind);

    std::deque<AnswerTime> m_entries;
    std::int64_t m_sentAtMs = -1; // the request on the line, until it ends
    std::uint64_t m_changes = 0;
};

} // namespace qvd
