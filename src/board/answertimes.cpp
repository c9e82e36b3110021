/*
 * Keeps a deque of timed exchange outcomes, oldest first, and draws counts and medians from it.
 * Each event method prunes what has left the ten-minute span, keeps the deque at kMaxEntries at
 * most, and bumps m_changes so readers can tell when something changed. requestSent only records
 * when the request left, so that damaged can time its bytes. figures sorts the entries of (now -
 * span, now] into per-minute buckets and overall lists of answer times, then takes the median and
 * the 95th percentile from them.
 */
#include "board/answertimes.h"

#include <algorithm>
#include <cmath>

namespace qvd {

void AnswerTimes::requestSent(std::int64_t atMs) { m_sentAtMs = atMs; }

void AnswerTimes::answered(std::int64_t atMs, std::int64_t answerMs) {
    m_sentAtMs = -1;
    append(atMs, answerMs, AnswerTime::Kind::Answered);
}

void AnswerTimes::timedOut(std::int64_t atMs) {
    m_sentAtMs = -1;
    append(atMs, -1, AnswerTime::Kind::TimedOut);
}

// Searches back from the newest entry, passing only damaged ones. With [TimedOut, Damaged], the
// TimedOut entry becomes Late. With [TimedOut, Answered], the search stops at the answer and a new
// Late entry is appended.
void AnswerTimes::lateAnswer(std::int64_t atMs, std::int64_t answerMs) {
    prune(atMs);
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (it->kind == AnswerTime::Kind::TimedOut) {
            it->kind = AnswerTime::Kind::Late;
            it->answerMs = answerMs;
            ++m_changes;
            return;
        }
        // Only the most recent time-out can be answered late.
        if (it->kind != AnswerTime::Kind::Damaged)
            break;
    }
    // Its time-out has gone with the span: the late answer stands on its own.
    append(atMs, answerMs, AnswerTime::Kind::Late);
}

void AnswerTimes::damaged(std::int64_t atMs) {
    // Damaged bytes are timed from the last requestSent. After an answer or a time-out, m_sentAtMs
    // is -1, so answerMs is -1 too.
    append(atMs, m_sentAtMs >= 0 ? atMs - m_sentAtMs : -1, AnswerTime::Kind::Damaged);
}

void AnswerTimes::clear() {
    m_entries.clear();
    m_sentAtMs = -1;
    ++m_changes;
}

void AnswerTimes::append(std::int64_t atMs, std::int64_t answerMs, AnswerTime::Kind kind) {
    prune(atMs);
    // At the cap the oldest entry goes, even when it is still inside the span.
    if (m_entries.size() >= kMaxEntries)
        m_entries.pop_front();
    m_entries.push_back(AnswerTime{atMs, answerMs, kind});
    ++m_changes;
}

void AnswerTimes::prune(std::int64_t nowMs) {
    // An entry exactly kSpan old is dropped: with now at 600000, an entry at 0 goes and one at 1
    // stays.
    const std::int64_t oldest = nowMs - kSpan.count();
    while (!m_entries.empty() && m_entries.front().atMs <= oldest) {
        m_entries.pop_front();
        ++m_changes;
    }
}

int AnswerTimes::percentile(std::vector<std::int64_t> &ms, double share) {
    if (ms.empty())
        return -1;
    std::sort(ms.begin(), ms.end());
    // Nearest rank: with 10 values and share 0.95, the rank is ceil(9.5) = 10, the largest value.
    // The clamp turns a rank of 0 into the first value.
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(ms.size())));
    return static_cast<int>(ms[std::clamp<std::size_t>(rank, 1, ms.size()) - 1]);
}

int AnswerTimes::median(std::vector<std::int64_t> &ms) {
    if (ms.empty())
        return -1;
    // The upper middle: for 4 values it is index 2, the third smallest. nth_element only
    // partitions, so ms is left unsorted.
    const auto middle = ms.begin() + static_cast<std::ptrdiff_t>(ms.size() / 2);
    std::nth_element(ms.begin(), middle, ms.end());
    return static_cast<int>(*middle);
}

AnswerTimeFigures AnswerTimes::figures(std::int64_t nowMs) const {
    AnswerTimeFigures f;
    f.minutes.resize(kMinutes);
    std::vector<std::int64_t> all;
    std::vector<std::vector<std::int64_t>> perMinute(kMinutes);
    const std::int64_t start = nowMs - kSpan.count();
    for (const AnswerTime &e : m_entries) {
        // (start, now]: the same span prune() keeps.
        if (e.atMs <= start || e.atMs > nowMs)
            continue;
        // The bucket is counted from the start of the span. With start at 0, an entry from 1 to
        // 60000 lands in minute 0, and one at 600000 (now) lands in minute 9. The -1 makes each
        // minute's end inclusive.
        const auto index = static_cast<std::size_t>((e.atMs - start - 1) / kMinute.count());
        MinuteFigures &minute = f.minutes[index];
        switch (e.kind) {
        case AnswerTime::Kind::Answered:
            ++f.answered;
            ++minute.answered;
            all.push_back(e.answerMs);
            perMinute[index].push_back(e.answerMs);
            f.slowestMs = std::max(f.slowestMs, static_cast<int>(e.answerMs));
            break;
        case AnswerTime::Kind::Late:
            ++f.late;
            ++minute.late;
            f.slowestLateMs = std::max(f.slowestLateMs, static_cast<int>(e.answerMs));
            // A late entry is counted among the time-outs too, and its answer time stays out of
            // the median.
            [[fallthrough]];
        case AnswerTime::Kind::TimedOut:
            ++f.timedOut;
            ++minute.timedOut;
            break;
        case AnswerTime::Kind::Damaged:
            ++f.damaged;
            ++minute.damaged;
            break;
        }
    }
    f.medianMs = median(all);
    f.percentile95Ms = percentile(all, 0.95);
    for (std::size_t i = 0; i < perMinute.size(); ++i)
        f.minutes[i].medianMs = median(perMinute[i]);
    return f;
}

} // namespace qvd
