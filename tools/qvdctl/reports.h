// The text and JSON forms of what the board answered.
#pragma once

#include "board/boardsession.h"
#include "board/decoding.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace qvd::ctl {

struct Report {
    QString text;
    QJsonObject json;
};

// Register 100: firmware version and operating mode (the raw mode byte, with
// its name when it names one).
Report versionReport(std::uint8_t address, const VersionView &view, std::uint16_t rawValue);

// The status block. `plain` is register 1 decoded without the status block's
// dash and blank digits, for the number itself.
Report statusReport(std::uint8_t address, const StatusBlockView &status, const DisplayView &plain);

// One line of monitor output (without the time).
QString statusLine(const StatusBlockView &status, const DisplayView &plain);

// The status block as status, monitor and report show it: the block decoded,
// and register 1 decoded without the block's dash and blank digits, for the number.
struct StatusReading {
    StatusBlockView status;
    DisplayView plain;

    Report report(std::uint8_t address) const { return statusReport(address, status, plain); }
    QString line() const { return statusLine(status, plain); }
};

// The reading of a status read that the board answered; nothing when the
// answer is not a status block.
std::optional<StatusReading> statusReading(const BoardReply &reply);

// The value an indicator stands for: 0 grey, 1 lime, 2 red, 3 for an LED field
// of 3, which has no colour of its own.
int indicatorValue(Indicator indicator);

} // namespace qvd::ctl
