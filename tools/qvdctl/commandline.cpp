#include "commandline.h"

#include <array>
#include <map>
#include <optional>

namespace qvd::ctl {

namespace {

struct CommandInfo {
    const char *name;
    const char *synopsis;
    const char *summary;
    int minArgs;
    int maxArgs;
    const char *page; // description, options and examples
};

// clang-format off
constexpr std::array kCommands{
    CommandInfo{"ports", "ports", "list the serial ports and the devices behind them", 0, 0,
R"(Lists the serial ports of this computer, one a line: the name to pass to --port,
then the device behind it (description, maker, serial number). Opens no port.

Example:
  qvdctl ports
)"},
    CommandInfo{"info", "info", "firmware version and operating mode (register 100)", 0, 0,
R"(Reads register 100: the firmware version (high byte, shown as V div 100 "."
tens units, so 123 is 1.23) and the operating mode (low byte: 0 modbus,
1 vacuum, 2 dispenser; unknown with its byte for any other).

Example:
  qvdctl --port /dev/ttyUSB0 info
  qvdctl --port /dev/ttyUSB0 --json info
)"},
    CommandInfo{"status", "status", "the status block: display, LEDs, outputs, inputs, counts", 0, 0,
R"(Reads registers 1 to 7 in one request (the window's automatic status reading)
and prints them decoded: the display number, the text the board shows and the
digit modes; the eight button LEDs (0 off, 1 green, 2 red, 3 unknown); the
outputs PK1 and PK2 and the inputs IN1-IN8 (1 active); FAB; the impulse counts of
the acceptor, the key payment system (Tokarin) and the bill reader.

Example:
  qvdctl --port /dev/ttyUSB0 status
)"},
    CommandInfo{"read", "read REGISTER", "raw 16-bit value of one register", 1, 1,
R"(Reads one register of the board's register map and prints its raw value in
decimal. Registers: 1 display, 2 LEDs, 3 outputs, 4 inputs and FAB, 5 acceptor,
6 Tokarin, 7 bill reader, 8 vacuum pulse, 9 dispenser pulse, 100 version and mode.

Example:
  qvdctl --port /dev/ttyUSB0 read 100
)"},
    CommandInfo{"write", "write REGISTER VALUE", "write a raw 16-bit value to one register", 2, 2,
R"(Writes VALUE (0-65535, decimal or 0x hexadecimal) to one register, as it is.
Writable registers: 1 display, 2 LEDs, 3 outputs, 8 vacuum pulse, 9 dispenser
pulse, 100 command (1 restarts the board, N*256+2 sets address N, 0/4/8 set
the mode). Registers 4 to 7 belong to the board and are refused.

Example:
  qvdctl --port /dev/ttyUSB0 write 8 45
)"},
    CommandInfo{"display", "display NUMBER [--modes M1,M2,M3]", "set the number shown and the digit modes", 1, 1,
R"(Writes register 1 as the window's display group does: NUMBER (0-1023) and the
modes of the hundreds, tens and units digit. A mode is 0 or figure (cyfra),
1 or dash ("-----------"), 2 or blank (wygas), 3 or raw (0-9). Without --modes
all three digits show their figure.

Options:
  --modes M1,M2,M3   the three digit modes, hundreds first

Example:
  qvdctl --port /dev/ttyUSB0 display 456 --modes blank,cyfra,dash
)"},
    CommandInfo{"leds", "leds V1 V2 V3 V4 V5 V6 V7 V8", "set the eight button LEDs", 8, 8,
R"(Writes register 2: one value per button LED P1 to P8, each 0 (off, grey),
1 (green) or 2 (red); off, green and red are understood too.

Example:
  qvdctl --port /dev/ttyUSB0 leds 1 2 0 0 0 0 0 2
)"},
    CommandInfo{"outputs", "outputs PK1 PK2", "switch the outputs PK1 and PK2", 2, 2,
R"(Writes register 3: each output 0 (off) or 1 (on); off and on are understood too.

Example:
  qvdctl --port /dev/ttyUSB0 outputs 1 0
)"},
    CommandInfo{"pulse", "pulse vacuum|dispenser [SECONDS]", "read or set a pulse length", 1, 2,
R"(Without SECONDS reads, with SECONDS (0-255) writes the number of seconds one
impulse stands for in the vacuum (register 8) or dispenser (register 9) mode.

Example:
  qvdctl --port /dev/ttyUSB0 pulse vacuum
  qvdctl --port /dev/ttyUSB0 pulse dispenser 30
)"},
    CommandInfo{"mode", "mode [modbus|vacuum|dispenser]", "read or set the operating mode", 0, 1,
R"(Without an argument reads the operating mode from register 100; with one sets
it (written as the mode index times 4: 0 modbus, 4 vacuum, 8 dispenser).
The indexes 0, 1 and 2 are understood too.

Example:
  qvdctl --port /dev/ttyUSB0 mode vacuum
)"},
    CommandInfo{"reset", "reset", "restart the board", 0, 0,
R"(Writes the reset command (1) to register 100 and waits for the board to
confirm it; the board then restarts.

Example:
  qvdctl --port /dev/ttyUSB0 reset
)"},
    CommandInfo{"set-address", "set-address NEW", "give the board a new bus address", 1, 1,
R"(Sends the address command (NEW*256+2 to register 100) to the board at --address,
then reads register 100 at address NEW to check that the board took it. Talk to
it with --address NEW afterwards.

Example:
  qvdctl --port /dev/ttyUSB0 --address 1 set-address 9
)"},
    CommandInfo{"monitor", "monitor [--interval MS]", "print the status block whenever it changes", 0, 0,
R"(Reads the status block over and over and prints one line each time it changes
(with --json one object per line), and a line when the board stops answering.
Runs until interrupted (Ctrl-C); then exits with 0.

Options:
  --interval MS   time between reads (default 200, the window's automatic reading)

Example:
  qvdctl --port /dev/ttyUSB0 monitor --interval 500
)"},
    CommandInfo{"scan", "scan [--from N] [--to M]", "find the bus addresses that answer", 0, 0,
R"(Reads register 100 at every address from N to M (default 1 to 247) and lists
the addresses that answer, with firmware version and mode. Each address is given
--timeout to answer, 100 ms unless --timeout is given. Exit 1 when none answers.

Options:
  --from N   first address (default 1)
  --to M     last address (default 247)

Example:
  qvdctl --port /dev/ttyUSB0 scan --to 20
)"},
    CommandInfo{"diagnose", "diagnose", "say what is wrong with the line, and what to do", 0, 0,
R"(Reads register 100 with growing time-outs (200, 600 and 3000 ms, or at least
--timeout), then up to ten more times with the window's time-out of 200 ms (or
--timeout) for the figures, three when their answers come late; when nothing
answers, asks the addresses 1 to 5 and those near --address (once more with
2000 ms when bytes came back that fit none of them: a slow board at another
address). Before each attempt the line is drained (no byte for the late window),
and the attempts alternate between register 100 and the status block, so that
an answer, however late (up to 3000 ms), is paired with its own request. Prints
one verdict and a sentence saying what to do: ok, no-answer, other-address,
late-answers, damaged-answers, answers-lost, echo, permission, port-busy,
port-missing; ok only when at least 95 % of the requests were answered in time
and none was damaged. On a network port (tcp:HOST:PORT) the sentence names a
refused connection, a host that cannot be reached and a dropped connection, and
a board that answers gets a time-out suggested from the slowest round trip
measured. With --json: {"verdict", "sentence", "address", "answer_ms",
"slowest_answer_ms", "suggested_timeout_ms", "answered_share", "holder_pid",
"counters"} (fields that do not apply are left out).

Exit status: 0 for ok, 3 for permission, port-busy and port-missing, 1 otherwise.

Example:
  qvdctl --port /dev/ttyUSB0 diagnose
)"},
    CommandInfo{"report", "report FILE", "write a report for support: board, line, trace", 1, 1,
R"(Runs the checks of diagnose, reads the firmware version, the mode and the
status block when the board answers, and writes one text file for support: the
tool's version, the port and the device behind it, the board's address,
firmware version and mode, the status, the link's counters, the verdict of
diagnose with its figures and sentence, and the last 1000 lines of the trace
(every frame sent and received, each with its UTC time). The file is written
whole or not at all, and written also when the board does not answer: then it
is most useful. With --json: {"path", "verdict", "sentence", "address",
"counters"}.

Exit status: as diagnose (0 for ok, 3 for permission, port-busy and
port-missing, 1 otherwise; 1 also when the status block could not be read); 7 when the file
cannot be written (checked before anything is sent, and at the end).

Example:
  qvdctl --port /dev/ttyUSB0 report qvd-report.txt
)"},
    CommandInfo{"flash", "flash FILE.qvx [--yes]", "upload new firmware", 1, 1,
R"(Checks FILE.qvx as the window does ("qvx", the firmware, the XOR check byte;
5 to 65,535 bytes), asks for confirmation unless --yes, restarts the board into
its bootloader, sends the firmware in 128-byte blocks (each acknowledged, resent
after a second without acknowledgement, 10 resends per upload), sends the finish
frame, then waits for the board to come back and reads its version. Do not switch
the board off meanwhile. Progress goes to stderr: a bar on a terminal, plain lines
otherwise.

Options:
  -y, --yes   upload without asking (needed when stdin is not a terminal)

Exit status: 4 when the file is refused, 6 when the upload is declined at the
prompt (nothing was sent), 5 when the upload fails (the board stays in its
bootloader), 1 when the board does not come back.

Example:
  qvdctl --port /dev/ttyUSB0 flash qvd-0.05.qvx
)"},
    CommandInfo{"help", "help [COMMAND]", "this overview, or the page of a command", 0, 1,
R"(Prints the overview of all commands, or the page of one command.

Example:
  qvdctl help flash
)"},
};
// clang-format on

const CommandInfo *findCommand(const QString &name) {
    for (const CommandInfo &c : kCommands) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

constexpr char kGlobalOptionsText[] =
    R"(Options:
  -p, --port PATH     serial port, e.g. /dev/ttyUSB0 or COM3 (qvdctl ports lists them)
  -a, --address N     bus address of the board, 0-255 (default 1)
  -t, --timeout MS    how long to wait for each answer (default 1000; scan: 100)
  -j, --json          results as JSON, one object per line, with the link's
                      counters ("counters": requests, answers, timeouts, late,
                      crc_errors, unmatched, dropped; every key
                      snake_case, see the man page), and a failure as
                      {"error":{"kind","message"},"exit_code"})
      --trace         every frame sent (TX) and the receive buffer (RX) on stderr,
                      and the link's counters as the last line
  -h, --help          this text; qvdctl COMMAND --help for a command
  -V, --version       the version

Exit status:
  0 done; 1 the board did not answer or refused; 2 bad usage; 3 port error;
  4 bad firmware file; 5 upload failed; 6 flash declined, nothing sent;
  7 the result could not be written (stdout, or report's FILE);
  128+N stopped by signal N.
)";

// An option: its short letter (0: none), its long name, whether it takes a
// value, and the command it belongs to (nullptr: every command).
struct OptionInfo {
    char letter;
    const char *name;
    bool takesValue;
    const char *command;
};

constexpr std::array kOptions{
    OptionInfo{'p', "port", true, nullptr},     OptionInfo{'a', "address", true, nullptr},
    OptionInfo{'t', "timeout", true, nullptr},  OptionInfo{'j', "json", false, nullptr},
    OptionInfo{0, "trace", false, nullptr},     OptionInfo{'h', "help", false, nullptr},
    OptionInfo{'V', "version", false, nullptr}, OptionInfo{0, "modes", true, "display"},
    OptionInfo{0, "interval", true, "monitor"}, OptionInfo{0, "from", true, "scan"},
    OptionInfo{0, "to", true, "scan"},          OptionInfo{'y', "yes", false, "flash"},
};

const OptionInfo *findOption(QStringView name) {
    for (const OptionInfo &o : kOptions) {
        if (name == QLatin1String(o.name))
            return &o;
    }
    return nullptr;
}

const OptionInfo *findOption(QChar letter) {
    for (const OptionInfo &o : kOptions) {
        if (o.letter != 0 && letter == QLatin1Char(o.letter))
            return &o;
    }
    return nullptr;
}

// "-5" and "-0x10" are (bad) numbers, not options.
bool looksLikeOption(const QString &arg) {
    return arg.size() > 1 && arg[0] == QLatin1Char('-') && !arg[1].isDigit();
}

// The command line taken apart: the words that are no options, and the value
// (or "" for a switch) of each option given, by its long name; the last one counts.
struct Words {
    QStringList positional;
    std::map<QString, QString> options;
    QString unknown; // the first option that is none of ours
    bool has(const char *name) const { return options.count(QLatin1String(name)) > 0; }
    QString value(const char *name) const {
        const auto it = options.find(QLatin1String(name));
        return it == options.end() ? QString() : it->second;
    }
};

Result<Words> splitWords(const QStringList &arguments) {
    Words words;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        if (optionsEnded || !looksLikeOption(arg)) {
            words.positional << arg;
            continue;
        }
        if (arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // The value of an option: what follows "=" or its letter, or the next word.
        const auto take = [&](const OptionInfo &o,
                              std::optional<QString> attached) -> Result<void> {
            if (attached) {
                words.options[QLatin1String(o.name)] = *attached;
                return {};
            }
            if (i + 1 >= arguments.size())
                return usageError(QStringLiteral("--%1 needs a value; see qvdctl --help")
                                      .arg(QLatin1String(o.name)));
            words.options[QLatin1String(o.name)] = arguments[++i];
            return {};
        };
        const auto unknown = [&](const QString &option) {
            if (words.unknown.isEmpty())
                words.unknown = option;
        };
        if (arg.startsWith(QLatin1String("--"))) {
            const qsizetype equals = arg.indexOf(QLatin1Char('='));
            const QString name = arg.mid(2, equals < 0 ? -1 : equals - 2);
            const OptionInfo *o = findOption(QStringView(name));
            if (!o) {
                unknown(arg.left(equals < 0 ? arg.size() : equals));
                continue;
            }
            const std::optional<QString> attached =
                equals < 0 ? std::nullopt : std::optional(arg.mid(equals + 1));
            if (o->takesValue) {
                if (const Result<void> taken = take(*o, attached); !taken)
                    return taken.error();
            } else if (attached) {
                return usageError(QStringLiteral("--%1 takes no value; see qvdctl --help")
                                      .arg(QLatin1String(o->name)));
            } else {
                words.options[QLatin1String(o->name)] = QString();
            }
            continue;
        }
        // Letters, run together as in -jt 500 or -t500.
        for (qsizetype k = 1; k < arg.size(); ++k) {
            const OptionInfo *o = findOption(arg[k]);
            if (!o) {
                unknown(QStringLiteral("-") + arg[k]);
                break;
            }
            if (!o->takesValue) {
                words.options[QLatin1String(o->name)] = QString();
                continue;
            }
            const Result<void> taken =
                take(*o, k + 1 < arg.size() ? std::optional(arg.mid(k + 1)) : std::nullopt);
            if (!taken)
                return taken.error();
            break;
        }
    }
    return words;
}

// "unknown option '--tim' (--timeout?)": the options whose names it begins.
QString unknownOptionText(const QString &option, const QString &command) {
    QStringList meant;
    if (option.startsWith(QLatin1String("--")) && option.size() > 2) {
        for (const OptionInfo &o : kOptions) {
            if (QLatin1String(o.name).startsWith(option.mid(2)))
                meant << QStringLiteral("--") + QLatin1String(o.name);
        }
    }
    return QStringLiteral("unknown option '%1'%2; see qvdctl %3--help")
        .arg(option,
             meant.isEmpty() ? QString()
                             : QStringLiteral(" (%1?)").arg(meant.join(QLatin1String(", "))),
             command.isEmpty() ? QString() : command + QLatin1Char(' '));
}

} // namespace

bool isCommand(const QString &name) { return findCommand(name) != nullptr; }

QString versionText() { return QStringLiteral("qvdctl %1").arg(QStringLiteral(QVD_VERSION)); }

Result<QString> helpText(const QString &command) {
    if (command.isEmpty()) {
        QString text = QStringLiteral(
            "Usage: qvdctl [--port PATH] [--address N] [--timeout MS] [--json] [--trace] COMMAND "
            "...\n\n"
            "Talks to a QVD display board over a serial line (Modbus RTU, 115200 baud, 8N1).\n\n"
            "Commands:\n");
        for (const CommandInfo &c : kCommands) {
            text += QStringLiteral("  %1%2\n")
                        .arg(QLatin1String(c.synopsis), -36)
                        .arg(QLatin1String(c.summary));
        }
        return text + QLatin1Char('\n') + QLatin1String(kGlobalOptionsText);
    }
    const CommandInfo *c = findCommand(command);
    if (!c)
        return usageError(
            QStringLiteral("unknown command '%1'; qvdctl --help lists the commands").arg(command));
    QString global = QString::fromLatin1(kGlobalOptionsText);
    global.replace(QStringLiteral("Options:"), QStringLiteral("Global options:"));
    return QStringLiteral("Usage: qvdctl [options] %1\n\n%2\n%3")
        .arg(QLatin1String(c->synopsis), QString::fromUtf8(c->page), global);
}

std::optional<qlonglong> wholeNumber(const QString &text) {
    const QString t = text.trimmed();
    const bool hex = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    const QString digits = hex ? t.mid(2) : t;
    if (digits.isEmpty() || digits.size() > 12)
        return std::nullopt;
    for (const QChar c : digits) {
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const bool letter = (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                            (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!digit && !(hex && letter))
            return std::nullopt;
    }
    bool ok = false;
    const qlonglong value = digits.toLongLong(&ok, hex ? 16 : 10);
    return ok ? std::optional(value) : std::nullopt;
}

Result<int> parseNumber(const QString &text, int min, int max, const QString &what) {
    const std::optional<qlonglong> value = wholeNumber(text);
    if (!value || *value < min || *value > max) {
        return usageError(QStringLiteral("%1 must be a whole number from %2 to %3, not '%4'")
                              .arg(what)
                              .arg(min)
                              .arg(max)
                              .arg(text));
    }
    return static_cast<int>(*value);
}

Result<ParsedCommandLine> parseCommandLine(const QStringList &arguments) {
    const Result<Words> split = splitWords(arguments);
    if (!split)
        return split.error();
    const Words &words = split.value();
    const QString firstWord = words.positional.value(0);
    const CommandInfo *info = words.positional.isEmpty() ? nullptr : findCommand(firstWord);
    const QString name = info ? QLatin1String(info->name) : QString();
    if (!words.unknown.isEmpty())
        return usageError(unknownOptionText(words.unknown, name));

    ParsedCommandLine result;
    if (words.has("version")) {
        if (!words.positional.isEmpty())
            return usageError(QStringLiteral("--version takes no arguments ('%1' is left over); "
                                             "usage: qvdctl --version")
                                  .arg(words.positional.join(QLatin1Char(' '))));
        result.action = ParsedCommandLine::Action::ShowVersion;
        return result;
    }
    if (!words.positional.isEmpty() && firstWord.isEmpty())
        return usageError(
            QStringLiteral("the command is empty ('' on the command line; an unset variable?); "
                           "qvdctl --help lists the commands"));
    if (!words.positional.isEmpty() && !info) {
        return usageError(QStringLiteral("unknown command '%1'; qvdctl --help lists the commands")
                              .arg(firstWord));
    }
    if (!info && !words.has("help")) {
        // An empty --port $PORT takes the command as the port's name.
        const QString portValue = words.value("port");
        return usageError(
            isCommand(portValue)
                ? QStringLiteral("no command given: --port took '%1' as the port name (is the "
                                 "port's name empty?); usage: qvdctl --port PATH COMMAND")
                      .arg(portValue)
                : QStringLiteral("no command given; usage: qvdctl [options] COMMAND, qvdctl "
                                 "--help lists the commands"));
    }
    for (const auto &[option, value] : words.options) {
        const OptionInfo *o = findOption(QStringView(option));
        if (o->command && name != QLatin1String(o->command))
            return usageError(QStringLiteral("--%1 is an option of %2, not of %3; see qvdctl %3 "
                                             "--help")
                                  .arg(option, QLatin1String(o->command),
                                       name.isEmpty() ? QStringLiteral("qvdctl") : name));
    }
    if (words.has("help") && words.positional.size() > 1)
        return usageError(QStringLiteral("--help takes at most a command name ('%1' is left "
                                         "over); usage: qvdctl [COMMAND] --help")
                              .arg(words.positional.mid(1).join(QLatin1Char(' '))));
    if (words.has("help") || !info) {
        Result<QString> text = helpText(name == QLatin1String("help") ? QString() : name);
        if (!text)
            return text.error();
        result.action = ParsedCommandLine::Action::ShowHelp;
        result.helpText = std::move(text.value());
        return result;
    }
    QStringList positional = words.positional;
    positional.removeFirst();
    if (name == QLatin1String("help")) {
        if (positional.size() > 1)
            return usageError(QStringLiteral("help takes at most one command name"));
        Result<QString> text = helpText(positional.value(0));
        if (!text)
            return text.error();
        result.action = ParsedCommandLine::Action::ShowHelp;
        result.helpText = std::move(text.value());
        return result;
    }
    if (positional.size() < info->minArgs || positional.size() > info->maxArgs) {
        return usageError(QStringLiteral("%1 of %2; usage: qvdctl [options] %3")
                              .arg(positional.size() < info->minArgs
                                       ? QStringLiteral("missing arguments")
                                       : QStringLiteral("too many arguments"),
                                   name, QLatin1String(info->synopsis)));
    }

    Invocation &inv = result.invocation;
    inv.command = name;
    inv.arguments = positional;
    GlobalOptions &g = inv.global;
    g.port = words.value("port");
    // The number an option gives, into `target` when the option is there.
    const auto number = [&words](const char *option, int min, int max,
                                 int &target) -> Result<void> {
        if (!words.has(option))
            return {};
        const Result<int> value = parseNumber(words.value(option), min, max,
                                              QStringLiteral("--") + QLatin1String(option));
        if (!value)
            return value.error();
        target = value.value();
        return {};
    };
    int address = g.address;
    if (const Result<void> given = number("address", 0, 255, address); !given)
        return given.error();
    g.address = static_cast<std::uint8_t>(address);
    if (const Result<void> given = number("timeout", 1, kMaxTimeoutMs, g.timeoutMs); !given)
        return given.error();
    g.timeoutGiven = words.has("timeout");
    g.json = words.has("json");
    g.trace = words.has("trace");
    if (words.has("modes"))
        inv.modes = words.value("modes");
    if (const Result<void> given =
            number("interval", kMinMonitorIntervalMs, 3600000, inv.intervalMs);
        !given)
        return given.error();
    if (const Result<void> given = number("from", 0, 255, inv.scanFrom); !given)
        return given.error();
    if (const Result<void> given = number("to", 0, 255, inv.scanTo); !given)
        return given.error();
    if (inv.scanFrom > inv.scanTo)
        return usageError(
            QStringLiteral("--from %1 lies above --to %2").arg(inv.scanFrom).arg(inv.scanTo));
    inv.yes = words.has("yes");
    return result;
}

} // namespace qvd::ctl
