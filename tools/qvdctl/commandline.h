// The command line of qvdctl: global options, the command and its arguments,
// and the help texts.
#pragma once

#include "protocol/error.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <utility>

namespace qvd::ctl {

// A command line that cannot be carried out; the text says why (exit 2).
inline Error usageError(QString text) { return Error{Error::Kind::Usage, std::move(text)}; }

inline constexpr int kDefaultTimeoutMs = 1000;
inline constexpr int kDefaultScanTimeoutMs = 100;
inline constexpr int kMaxTimeoutMs = 60000;
inline constexpr int kDefaultMonitorIntervalMs = 200; // the window's automatic reading
inline constexpr int kMinMonitorIntervalMs = 10;
inline constexpr int kScanFirstAddress = 1;
inline constexpr int kScanLastAddress = 247;

struct GlobalOptions {
    QString port;
    std::uint8_t address = 1;
    int timeoutMs = kDefaultTimeoutMs;
    bool timeoutGiven = false;
    bool json = false;
    bool trace = false;
};

struct Invocation {
    GlobalOptions global;
    QString command;
    QStringList arguments; // after the command name
    // Options of single commands.
    std::optional<QString> modes;               // display --modes
    int intervalMs = kDefaultMonitorIntervalMs; // monitor --interval
    int scanFrom = kScanFirstAddress;           // scan --from
    int scanTo = kScanLastAddress;              // scan --to
    bool yes = false;                           // flash --yes
    bool force = false;                         // flash --force
    // flash on several boards: every --port given (in order) and every address
    // of --address 1,5,9; a single port and address leave them empty.
    QStringList flashPorts;
    QList<int> flashAddresses;
    QString reportPath; // flash --report
};

struct ParsedCommandLine {
    enum class Action { Run, ShowHelp, ShowVersion };
    Action action = Action::Run;
    Invocation invocation;
    QString helpText; // for ShowHelp
};

// A usage error for unknown commands or options, missing or surplus
// arguments and option values out of range.
Result<ParsedCommandLine> parseCommandLine(const QStringList &arguments);

// The overview of all commands, or one command's page; a usage error for an
// unknown command.
Result<QString> helpText(const QString &command = {});
bool isCommand(const QString &name);

// A whole number from min to max, decimal or with 0x hexadecimal; `what`
// names it in the usage error.
Result<int> parseNumber(const QString &text, int min, int max, const QString &what);
// The whole number `text` writes in decimal or with 0x; nothing when it is none.
std::optional<qlonglong> wholeNumber(const QString &text);

QString versionText();

} // namespace qvd::ctl
