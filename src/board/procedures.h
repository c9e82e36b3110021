// The board's procedures of more than one request: the scan of an address
// range, the address change with its check at the new address, and the wait
// for the board to answer again after a firmware upload. Each runs on a
// BoardSession, takes its time from the session's clock (a timer only wakes
// it) and gives back what came of it as values; the words are the front end's.
// None sends anything once the session has begun a delayed close: it ends as
// stopped instead.
#pragma once

#include "board/boardsession.h"
#include "board/decoding.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace qvd {

// What one request of a procedure came to: the request as it went out and how
// its reply ended.
struct RequestOutcome {
    Request request;
    BoardReply::Error error = BoardReply::Error::None;
    QString errorText;              // the port's text, for Error::Port and Error::NotSent
    std::uint8_t exceptionCode = 0; // for Error::Exception
    ExchangeRecord record;          // what the link saw of the request on the line
    bool answeredLate = false;      // answered after the time-out, in the late window
    std::int64_t answerMs = -1;     // from the request on the line to its answer

    static RequestOutcome of(const BoardReply &reply);
    // The port failed or closed: the procedure cannot go on.
    bool lineFailed() const {
        return error == BoardReply::Error::Port || error == BoardReply::Error::NotSent;
    }
};

// Register 100 as a board answered it: its version byte and operating mode
// byte, or the exception it refused the read with.
struct VersionAnswer {
    std::uint8_t address = 0;
    bool refused = false;
    std::uint8_t exceptionCode = 0;       // when refused
    std::uint16_t value = 0;              // the register (high byte version, low byte mode)
    std::optional<FirmwareInfo> firmware; // decoded, when the answer could be read as one
};

// Asks register 100 at each address of a range, one after the other. A
// time-out holds the line only for its own address: the next address is asked
// at once, and an answer that comes late is never taken for the next
// address's (the link pairs answers with the address they come from). The
// session's response time-out is the time each address is given.
class AddressScan : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        None,       // still running
        Done,       // every address asked; found() holds those that answered
        LineFailed, // the port failed or closed: failure() says which request and how
        Stopped,    // stop() was called, or the session began to close
    };
    struct Result {
        Outcome outcome = Outcome::None;
        int from = 0;
        int to = 0;
        std::vector<VersionAnswer> found; // in address order
        RequestOutcome failure;           // for LineFailed
    };

    // Addresses `from` to `to` (1-247 on the bus; 0-255 taken as given).
    AddressScan(BoardSession &session, int from, int to, QObject *parent = nullptr);

    // Starts with `from`; finished() follows. Each address is asked through
    // BoardSession::at(): the session's own address stays as it is, and what
    // the session is asked meanwhile goes there.
    void start();
    // Asks nothing more; finished() follows with Outcome::Stopped.
    void stop();
    bool isFinished() const { return m_result.outcome != Outcome::None; }
    const Result &result() const { return m_result; }

    // Lets the scan catch up with the clock (the session's time-outs). Tests
    // with a fake clock call it directly.
    void poll() { m_session.poll(); }
    std::int64_t nextWakeMs() const { return isFinished() ? -1 : m_session.nextWakeMs(); }

signals:
    // About to ask `address`.
    void asking(int address);
    // A board answered at this address (or refused the read: it is there).
    void found(const qvd::VersionAnswer &answer);
    void finished();

private:
    void askNext();
    void onReply(const BoardReply &reply);
    void finish(Outcome outcome);

    BoardSession &m_session;
    int m_next;
    bool m_started = false;
    Result m_result;
};

// Gives the board at the session's address a new address and checks that it
// answers there: the address command from the old address, then a read of
// register 100 at the new one (an exception answer counts as answering).
class AddressChange : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        None,              // still running
        Verified,          // the board answers at the new address
        SilentAtNew,       // took the command, no answer at the new address
        CommandRefused,    // refused the command: command().exceptionCode
        CommandUnanswered, // no answer to the command at the old address
        CommandUnreadable, // the answer to the command is no write acknowledgement
        LineFailed,        // the port failed or closed: failure says which request and how
        Stopped,           // stop() was called, or the session began to close
    };
    struct Result {
        Outcome outcome = Outcome::None;
        std::uint8_t oldAddress = 0;
        std::uint8_t newAddress = 0;
        // The board took the command: it lives at newAddress from now on.
        bool moved = false;
        RequestOutcome command;               // the address command's
        std::optional<RequestOutcome> verify; // the read at the new address, once made
        std::optional<VersionAnswer> answer;  // what answered there, for Verified
        RequestOutcome failure;               // for LineFailed
    };

    AddressChange(BoardSession &session, std::uint8_t newAddress, QObject *parent = nullptr);

    // Sends the command to the session's address; finished() follows. The
    // session's address stays as it is: whoever owns it follows the board
    // when the result says it moved.
    void start();
    void stop();
    bool isFinished() const { return m_result.outcome != Outcome::None; }
    const Result &result() const { return m_result; }

    void poll() { m_session.poll(); }
    std::int64_t nextWakeMs() const { return isFinished() ? -1 : m_session.nextWakeMs(); }

signals:
    void finished();

private:
    void onCommand(const BoardReply &reply);
    void onVerify(const BoardReply &reply);
    void finish(Outcome outcome);

    BoardSession &m_session;
    bool m_started = false;
    Result m_result;
};

// After a firmware upload the board starts its application again; until it
// has, it does not answer. Reads register 100 every kPollInterval after a
// time-out until the board answers, for kWait at most.
class BoardComeBack : public QObject {
    Q_OBJECT
public:
    // How long the board may take to answer again.
    static constexpr std::chrono::milliseconds kWait{15000};
    // How long after a read timed out the next goes.
    static constexpr std::chrono::milliseconds kPollInterval{250};

    enum class Outcome {
        None,         // still waiting
        Answered,     // answer() holds the version (or the board refused the read)
        Unreadable,   // an answer came that is no version: last() says to what
        Silent,       // nothing for kWait
        AnsweredLate, // for kWait only answers later than the time-out came
        LineFailed,   // the port failed or closed: last() says which request and how
        Stopped,      // stop() was called, or the session began to close
    };
    struct Result {
        Outcome outcome = Outcome::None;
        std::optional<VersionAnswer> answer; // for Answered
        RequestOutcome last;                 // the last read's
        int reads = 0;                       // reads sent
        std::int64_t waitedMs = 0;           // from start() to the end
        // For AnsweredLate, from the session's diagnosis: the slowest late
        // answer and a response time-out they would fit in.
        int lateAnswerMs = -1;
        int suggestedTimeoutMs = -1;
    };

    explicit BoardComeBack(BoardSession &session, QObject *parent = nullptr);

    // Sends the first read at once; finished() follows.
    void start();
    void stop();
    bool isFinished() const { return m_result.outcome != Outcome::None; }
    const Result &result() const { return m_result; }

    // Lets the wait catch up with the clock: the session's time-outs, then the
    // next read once its moment has come. Runs on the wake-up timer; tests with
    // a fake clock call it directly.
    void poll();
    // When poll() next has work to do; -1 when it waits for no time.
    std::int64_t nextWakeMs() const;

signals:
    void finished();

private:
    void ask();
    void onReply(const BoardReply &reply);
    void arm();
    void finish(Outcome outcome);

    BoardSession &m_session;
    QTimer m_wake{this};
    std::int64_t m_startMs = -1;
    std::int64_t m_nextAskMs = -1; // when the next read is due; -1 while one is out
    quint64 m_lateAtStart = 0;
    Result m_result;
};

} // namespace qvd
