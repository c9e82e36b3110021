// The line check: asks the board on purpose and says what is wrong with the
// line, as a verdict with the figures behind it. Slow answers are told from
// damaged ones: before each attempt the line is drained (the session idle and
// no byte for the late window), attempts alternate between two requests whose
// answers differ in length (register 100 alone, the seven-register status
// block), and an answer is paired with the attempt it can belong to, however
// late within the check's reach. Time comes from the session's clock; a timer
// only wakes the check.
#pragma once

#include "board/boardsession.h"
#include "board/decoding.h"
#include "board/linkdiagnosis.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace qvd {

struct LineCheckResult {
    LinkFigures figures; // the verdict and the figures behind it
    int address = 1;     // the address asked
    // The port failed during the check (figures.verdict is PortMissing); its text.
    bool portLost = false;
    QString portError;
    // Register 100 as the board at `address` answered it (in time or late).
    std::optional<FirmwareInfo> firmware;
};

class LineCheck : public QObject {
    Q_OBJECT
public:
    // The time-out the figures are judged by when the user names none: the window's.
    static constexpr int kDefaultTimeoutMs =
        static_cast<int>(BoardSession::kResponseTimeout.count());
    // Register 100 with these time-outs (or the user's, when longer), one after
    // the other until one is answered in time.
    static constexpr std::array<int, 3> kProbeTimeoutsMs{200, 600, 3000};
    // How long after its request an answer is still paired with it: the
    // longest probe. Boards slower than this are beyond the check.
    static constexpr int kReachMs = kProbeTimeoutsMs.back();
    // Reads with the user's time-out once the board has answered, for the figures.
    static constexpr int kFigureReads = 10;
    // ... fewer when this many of them were answered late: the verdict is clear.
    static constexpr int kEnoughLateReads = 3;
    // When nothing answers: addresses 1 to kScanReach and within kScanReach of
    // the one asked, each given kScanTimeoutMs; once more with kSlowScanTimeoutMs
    // when bytes came that fit none of them (a slow board at another address).
    static constexpr int kScanTimeoutMs = 100;
    static constexpr int kSlowScanTimeoutMs = 2000;
    static constexpr int kScanReach = 5;

    // On `session`, open, at its address; `userTimeoutMs` is the response
    // time-out the figures are judged by (the one the user works with).
    LineCheck(BoardSession &session, int userTimeoutMs, QObject *parent = nullptr);
    ~LineCheck() override;

    // Runs the check; finished() follows (possibly before start() returns when
    // the port is not open). The board at the session's address is asked, and
    // the addresses around it through BoardSession::at(): the session's own
    // address stays as it is. Its time-out is given back as it was.
    void start();
    bool isFinished() const { return m_finished; }
    const LineCheckResult &result() const { return m_result; }

    // Lets the check catch up with the clock (and the session with it). Runs on
    // the check's wake-up timer; tests with a fake clock call it directly.
    void poll();
    // When poll() next has work to do; -1 when the check waits for no time.
    std::int64_t nextWakeMs() const;

    // An address to ask first when nothing answers at the session's: where a
    // board was just told to move (or moved from). Call before start().
    void askFirstWhenSilent(int address) { m_askFirst = address; }

    // The result for a port that `session` could not open: its verdict.
    static LineCheckResult openFailed(const BoardSession &session);

signals:
    void finished();

private:
    enum class Phase { Idle, Probe, Figures, Scan, Drain, Done };
    enum class Shape { Version, StatusBlock };
    struct Attempt {
        Shape shape = Shape::Version;
        int timeoutMs = 0;
        std::int64_t sentMs = 0;
        QByteArray frame;
        bool figures = false; // a figure read (else a probe)
        bool replied = false; // the session has given its reply
        bool inTime = false;  // answered within its time-out (or refused)
        bool timedOut = false;
        std::int64_t answerMs = -1; // in time, as the session measured it
        std::int64_t pairedMs = -1; // when its answer came, however late, after the request
        bool damaged = false;
    };

    void advance();
    bool sendNext(int timeoutMs, bool figures);
    void send(Shape shape, int timeoutMs, bool figures);
    void onReply(std::size_t index, const BoardReply &reply);
    void onBytes(const QByteArray &chunk);
    void pairBytes(bool flush);
    std::optional<std::size_t> owedAttempt(std::optional<Shape> shape, std::int64_t atMs) const;
    std::size_t attemptAt(std::int64_t atMs) const;
    bool owes(const Attempt &a, std::int64_t nowMs) const;
    std::optional<Shape> freeShape(std::int64_t nowMs) const;
    // When the line counts as drained: the session idle is checked apart.
    std::int64_t quietAtMs() const;
    std::int64_t shapeFreeAtMs() const;
    std::int64_t allResolvedAtMs() const;
    void scanNext();
    void onScanReply(int address, const BoardReply &reply);
    void portLost(const QString &text);
    void finish();
    LinkFigures judge() const;
    void arm();

    BoardSession &m_session;
    const int m_userTimeoutMs;
    QTimer m_wake{this};
    Phase m_phase = Phase::Idle;
    std::uint8_t m_address = 1;
    std::chrono::milliseconds m_originalTimeout{0};
    bool m_awaiting = false; // a reply is due
    std::vector<Attempt> m_attempts;
    std::size_t m_probes = 0;
    int m_figureReads = 0;
    std::int64_t m_lastByteMs = -1;
    std::int64_t m_lastTimeoutMs = -1;
    bool m_lastClean = true; // the last attempt was answered in time with nothing stray
    // Bytes not yet paired, with when each came.
    QByteArray m_rx;
    std::vector<std::int64_t> m_rxAt;
    // The scan of nearby addresses.
    std::vector<int> m_candidates;
    int m_askFirst = -1;
    std::size_t m_nextCandidate = 0;
    bool m_scanBytes = false;
    bool m_slowScan = false;
    int m_otherAddress = -1;
    bool m_finished = false;
    LineCheckResult m_result;
};

} // namespace qvd
