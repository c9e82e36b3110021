// What the jobs of qvdctl share: the parsing of their arguments, the common
// endings of a run and the makers each family of commands offers to the
// command table (commands.cpp).
#pragma once

#include "jobs.h"
#include "session.h"

#include "board/boardsession.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

namespace qvd::ctl {

// --- argument parsing ----------------------------------------------------

// The value that `text` names among `choices` (see valueOfWord); a usage
// error naming `what` and the choices otherwise.
Result<int> parseChoice(const QString &text, const QList<QStringList> &choices,
                        const QString &what);

// A register of the board's register map, in decimal or 0x...
Result<int> parseRegister(const QString &text);

// --- shared endings -----------------------------------------------------

// Ends the run: the answer to `request` is not one the board would give.
void cannotRead(Session &s, const Request &request);

// The board at `address` carried out `what` ("the write of 77 to register
// 1"), but its answer came `answerMs` after the request, in the late window:
// a warning on stderr with the time and a --timeout it fits in. Adds
// "late_answer_ms" and "suggested_timeout_ms" to `json`.
void warnAnsweredLate(Session &s, std::uint8_t address, const QString &what, std::int64_t answerMs,
                      QJsonObject &json);

// The answer that `reply` brought, decoded as the expected kind; nullptr once
// the run has been ended: no answer, refused, port failed, or an answer that
// cannot be read as that kind.
template <class Value> const Value *valueOf(Session &s, const BoardReply &reply) {
    if (s.endOnFailure(reply))
        return nullptr;
    if (const Value *value = std::get_if<Value>(&reply.decoded()))
        return value;
    cannotRead(s, reply.request());
    return nullptr;
}

// --- makers ---------------------------------------------------------------

using MadeJob = Result<std::unique_ptr<Job>>;

// A job of type J made from `args`, as the makers give it back.
template <class J, class... Args> MadeJob made(Args &&...args) {
    return std::unique_ptr<Job>(std::make_unique<J>(std::forward<Args>(args)...));
}

// Reading commands (readjobs.cpp).
MadeJob makePorts();
MadeJob makeInfo();
MadeJob makeModeRead();
MadeJob makeStatus();
MadeJob makeRead(const QString &registerText);
MadeJob makePulseRead(std::uint16_t reg, QString name);

// Writing commands (writejobs.cpp).
MadeJob makeWrite(const QStringList &args);
MadeJob makeDisplay(const QString &number, const std::optional<QString> &modesText);
MadeJob makeLeds(const QStringList &args);
MadeJob makeOutputs(const QStringList &args);
MadeJob makePulse(const QStringList &args);
MadeJob makeMode(const QStringList &args);
MadeJob makeReset();

// The board's address (addressjobs.cpp).
MadeJob makeSetAddress(const QString &addressText);
MadeJob makeScan(int from, int to);

// monitorjob.cpp
MadeJob makeMonitor(int intervalMs);

// flashjob.cpp
// Without `force` flash first reads the board's version at the address and
// sends nothing when no board answers there.
MadeJob makeFlash(const QString &path, bool yes, bool force);

} // namespace qvd::ctl
