/*
 * Turns qvdctl's argument list into a ParsedCommandLine in two passes. splitWords first sorts the
 * words into positional words and option values, keyed by long name and checked against kOptions.
 * parseCommandLine then picks the command from the first positional word through findCommand and
 * rejects unknown options, options of another command and wrong argument counts. It then either
 * chooses to show help or the version, or fills an Invocation with the checked numbers. helpText
 * builds the overview from the commands table and the global options text, and wholeNumber and
 * parseNumber read the decimal or 0x numbers that every numeric option uses.
 */
#include "commandline.h"

#include "commands.h"

#include <array>
#include <map>
#include <optional>

namespace qvd::ctl {

namespace {

// Printed after the command list in the overview, and after each command's page with its heading
// turned into "Global options:". helpText finds that heading by the exact text "Options:", so
// renaming it here stops the rename there.
constexpr char kGlobalOptionsText[] =
    R"(Options:
  -p, --port PATH     serial port, e.g. /dev/ttyUSB0 or COM3 (qvdctl ports lists them)
  -a, --address N     bus address of the board, 0-255 (default 1)
  -t, --timeout MS    how long to wait for each answer (default 1000; scan: 100)
  -j, --json          results as JSON, one object per line, with the link's
                      counters ("counters": requests, answers, timeouts, late,
                      crc_errors, unmatched, dropped, echoes; every key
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
    // 0 means the option has only its long form; findOption(QChar) skips such entries.
    char letter;
    // Matched exactly by findOption(QStringView) and used as the key of Words::options and
    // Words::every, so each name must be unique in kOptions.
    const char *name;
    // Decides whether splitWords takes the option's value from after "=", from after its letter,
    // or from the next word, and whether "--name=value" is refused.
    bool takesValue;
    // When set, parseCommandLine refuses the option under any other command, and also when no
    // command is given at all.
    const char *command;
};

// Also the source of the suggestions in unknownOptionText, which scans the table in this order, so
// "--f" suggests "--from, --force".
constexpr std::array kOptions{
    OptionInfo{'p', "port", true, nullptr},     OptionInfo{'a', "address", true, nullptr},
    OptionInfo{'t', "timeout", true, nullptr},  OptionInfo{'j', "json", false, nullptr},
    OptionInfo{0, "trace", false, nullptr},     OptionInfo{'h', "help", false, nullptr},
    OptionInfo{'V', "version", false, nullptr}, OptionInfo{0, "modes", true, "display"},
    OptionInfo{0, "interval", true, "monitor"}, OptionInfo{0, "from", true, "scan"},
    OptionInfo{0, "to", true, "scan"},          OptionInfo{'y', "yes", false, "flash"},
    OptionInfo{0, "force", false, "flash"},     OptionInfo{0, "report", true, "flash"},
};

// Exact match only: "--tim" finds nothing here and becomes an unknown option, for which
// unknownOptionText suggests "--timeout".
const OptionInfo *findOption(QStringView name) {
    for (const OptionInfo &o : kOptions) {
        if (name == QLatin1String(o.name))
            return &o;
    }
    return nullptr;
}

// The test on o.letter keeps the long-only entries, whose letter is 0, from ever matching.
const OptionInfo *findOption(QChar letter) {
    for (const OptionInfo &o : kOptions) {
        if (o.letter != 0 && letter == QLatin1Char(o.letter))
            return &o;
    }
    return nullptr;
}

// "-5" and "-0x10" are (bad) numbers, not options.
bool looksLikeOption(const QString &arg) {
    // A lone "-" is positional because of the size test. "-0x10" is positional because its second
    // character is a digit, and wholeNumber later refuses it for its sign. "--" does pass this
    // test and is handled by splitWords.
    return arg.size() > 1 && arg[0] == QLatin1Char('-') && !arg[1].isDigit();
}

// The command line taken apart: the words that are no options, and the value
// (or "" for a switch) of each option given, by its long name; the last one counts.
struct Words {
    // In order, the command name first; every word after "--" lands here, even one that begins
    // with "-".
    QStringList positional;
    std::map<QString, QString> options;
    // Filled only by take(), so switches such as --json never appear here; parseCommandLine reads
    // it for repeated --port.
    std::map<QString, QStringList> every; // each value of an option, in order
    QString unknown;                      // the first option that is none of ours
    // Needed beside value(): both a switch and an absent option give an empty QString from
    // value().
    bool has(const char *name) const { return options.count(QLatin1String(name)) > 0; }
    QString value(const char *name) const {
        const auto it = options.find(QLatin1String(name));
        return it == options.end() ? QString() : it->second;
    }
};

// Stops at the first missing or refused value, but only records an unknown option and goes on. So
// "qvdctl --bogus -t" reports "--timeout needs a value", not the unknown option. The loop starts
// at 1, so arguments[0] is never read.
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
            // "--port=" passes this check with an empty attached value; only a value-taking option
            // with nothing after it at the end of the line fails.
            if (!attached && i + 1 >= arguments.size())
                return usageError(QStringLiteral("--%1 needs a value; see qvdctl --help")
                                      .arg(QLatin1String(o.name)));
            // The ++i consumes the next word even when it looks like an option: "--port --json
            // info" takes "--json" as the port's name and leaves json unset.
            const QString value = attached ? *attached : arguments[++i];
            // A repeated option overwrites here, so the last value counts, while every keeps them
            // all in order.
            words.options[QLatin1String(o.name)] = value;
            words.every[QLatin1String(o.name)].append(value);
            return {};
        };
        const auto unknown = [&](const QString &option) {
            if (words.unknown.isEmpty())
                words.unknown = option;
        };
        if (arg.startsWith(QLatin1String("--"))) {
            // For "--timeout=500" equals is 9, and mid(2, 7) gives "timeout"; without "=" the
            // length -1 takes the rest of the word.
            const qsizetype equals = arg.indexOf(QLatin1Char('='));
            const QString name = arg.mid(2, equals < 0 ? -1 : equals - 2);
            const OptionInfo *o = findOption(QStringView(name));
            if (!o) {
                // The unknown option is reported without its "=value" part, so "--tim=5" is named
                // as "--tim".
                unknown(arg.left(equals < 0 ? arg.size() : equals));
                continue;
            }
            const std::optional<QString> attached =
                equals < 0 ? std::nullopt : std::optional(arg.mid(equals + 1));
            if (o->takesValue) {
                if (const Result<void> taken = take(*o, attached); !taken)
                    return taken.error();
            } else if (attached) {
                // A switch refuses any attached value, even an empty one: "--json=" and "--json=1"
                // are both usage errors.
                return usageError(QStringLiteral("--%1 takes no value; see qvdctl --help")
                                      .arg(QLatin1String(o->name)));
            } else {
                // A switch is stored with an empty value; only its presence counts.
                words.options[QLatin1String(o->name)] = QString();
            }
            continue;
        }
        // Letters, run together as in -jt 500 or -t500.
        for (qsizetype k = 1; k < arg.size(); ++k) {
            const OptionInfo *o = findOption(arg[k]);
            if (!o) {
                // The rest of the word is dropped after an unknown letter: "-xj" records "-x" and
                // never sets json.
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
            // A value-taking letter ends the word, because whatever followed it was its value.
            break;
        }
    }
    return words;
}

// "unknown option '--tim' (--timeout?)": the options whose names it begins.
QString unknownOptionText(const QString &option, const QString &command) {
    // The suggestions are long names that begin with what was typed, including options of other
    // commands. A short option such as "-x" gets none.
    QStringList meant;
    if (option.startsWith(QLatin1String("--")) && option.size() > 2) {
        for (const OptionInfo &o : kOptions) {
            if (QLatin1String(o.name).startsWith(option.mid(2)))
                meant << QStringLiteral("--") + QLatin1String(o.name);
        }
    }
    // With a known command the hint becomes "see qvdctl flash --help"; without one, "see qvdctl
    // --help".
    return QStringLiteral("unknown option '%1'%2; see qvdctl %3--help")
        .arg(option,
             meant.isEmpty() ? QString()
                             : QStringLiteral(" (%1?)").arg(meant.join(QLatin1String(", "))),
             command.isEmpty() ? QString() : command + QLatin1Char(' '));
}

} // namespace

bool isCommand(const QString &name) { return findCommand(name) != nullptr; }

// QVD_VERSION must expand to a string literal, since QStringLiteral accepts nothing else.
QString versionText() { return QStringLiteral("qvdctl %1").arg(QStringLiteral(QVD_VERSION)); }

Result<QString> helpText(const QString &command) {
    if (command.isEmpty()) {
        QString text = QStringLiteral(
            "Usage: qvdctl [--port PATH] [--address N] [--timeout MS] [--json] [--trace] COMMAND "
            "...\n\n"
            "Talks to a QVD display board over a serial line (Modbus RTU, 115200 baud, 8N1).\n\n"
            "Commands:\n");
        // The synopsis is left-aligned in a 36-character column (the -36 field width), and the
        // summary follows it. The two chained arg calls fill %1 and then %2.
        for (const Command &c : commands()) {
            text += QStringLiteral("  %1%2\n")
                        .arg(QLatin1String(c.synopsis), -36)
                        .arg(QLatin1String(c.summary));
        }
        return text + QLatin1Char('\n') + QLatin1String(kGlobalOptionsText);
    }
    // An unknown name here gives the same usage error as parseCommandLine does, which matters for
    // "qvdctl help NAME".
    const Command *c = findCommand(command);
    if (!c)
        return usageError(
            QStringLiteral("unknown command '%1'; qvdctl --help lists the commands").arg(command));
    QString global = QString::fromLatin1(kGlobalOptionsText);
    global.replace(QStringLiteral("Options:"), QStringLiteral("Global options:"));
    // The page is read as UTF-8 because it holds Polish letters such as "wygaś"; the synopsis and
    // the global text are plain ASCII.
    return QStringLiteral("Usage: qvdctl [options] %1\n\n%2\n%3")
        .arg(QLatin1String(c->synopsis), QString::fromUtf8(c->page), global);
}

// Accepts no sign and no hexadecimal letter without "0x": "-5", "+5" and "1f" give nothing, "0X1F"
// gives 31, and " 42 " gives 42.
std::optional<qlonglong> wholeNumber(const QString &text) {
    const QString t = text.trimmed();
    const bool hex = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    const QString digits = hex ? t.mid(2) : t;
    // At most 12 digits: the largest value, 0xFFFFFFFFFFFF, fits a qlonglong, so the conversion
    // below cannot overflow. The bare "0x" is refused as empty.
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

// Both bounds are inclusive. The error quotes the text as given, untrimmed, so a value with stray
// spaces shows them.
Result<int> parseNumber(const QString &text, int min, int max, const QString &what) {
    const std::optional<qlonglong> value = wholeNumber(text);
    if (!value || *value < min || *value > max) {
        return usageError(QStringLiteral("%1 must be a whole number from %2 to %3, not '%4'")
                              .arg(what)
                              .arg(min)
                              .arg(max)
                              .arg(text));
    }
    // The cast cannot lose anything, because the value has just been checked against int bounds.
    return static_cast<int>(*value);
}

// The order of the checks decides which error the user sees. Value errors from splitWords come
// first, then unknown options (with the command's name for the hint), then --version. After that
// come the empty or unknown command, the missing command, options of another command, help, and
// the argument count. Only then are the values converted.
Result<ParsedCommandLine> parseCommandLine(const QStringList &arguments) {
    const Result<Words> split = splitWords(arguments);
    if (!split)
        return split.error();
    const Words &words = split.value();
    // value(0) gives an empty string when there are no positional words, so firstWord alone cannot
    // tell "no command" from "''".
    const QString firstWord = words.positional.value(0);
    const Command *info = words.positional.isEmpty() ? nullptr : findCommand(firstWord);
    const QString name = info ? QLatin1String(info->name) : QString();
    if (!words.unknown.isEmpty())
        return usageError(unknownOptionText(words.unknown, name));

    ParsedCommandLine result;
    // --version wins over any command, but refuses leftover words: "qvdctl --version info" is a
    // usage error.
    if (words.has("version")) {
        if (!words.positional.isEmpty())
            return usageError(QStringLiteral("--version takes no arguments ('%1' is left over); "
                                             "usage: qvdctl --version")
                                  .arg(words.positional.join(QLatin1Char(' '))));
        result.action = ParsedCommandLine::Action::ShowVersion;
        return result;
    }
    // Only an explicit empty word reaches this point, such as a quoted empty variable, because
    // unquoted empty expansions disappear in the shell.
    if (!words.positional.isEmpty() && firstWord.isEmpty())
        return usageError(
            QStringLiteral("the command is empty ('' on the command line; an unset variable?); "
                           "qvdctl --help lists the commands"));
    if (!words.positional.isEmpty() && !info) {
        return usageError(QStringLiteral("unknown command '%1'; qvdctl --help lists the commands")
                              .arg(firstWord));
    }
    // Example: with PORT unset, "qvdctl --port $PORT info" gives --port the value "info" and
    // leaves no command, so the message names that case.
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
    // Every key came from findOption in splitWords, so o is never null here. The map runs in name
    // order, so the alphabetically first misplaced option is the one reported.
    for (const auto &[option, value] : words.options) {
        const OptionInfo *o = findOption(QStringView(option));
        if (o->command && name != QLatin1String(o->command))
            return usageError(QStringLiteral("--%1 is an option of %2, not of %3; see qvdctl %3 "
                                             "--help")
                                  .arg(option, QLatin1String(o->command),
                                       name.isEmpty() ? QStringLiteral("qvdctl") : name));
    }
    // "qvdctl flash extra --help" is refused, while "qvdctl flash --help" shows flash's page.
    if (words.has("help") && words.positional.size() > 1)
        return usageError(QStringLiteral("--help takes at most a command name ('%1' is left "
                                         "over); usage: qvdctl [COMMAND] --help")
                              .arg(words.positional.mid(1).join(QLatin1Char(' '))));
    // Reached without info only when --help was given, because the other cases returned above.
    // "qvdctl help --help" shows the overview.
    if (words.has("help") || !info) {
        Result<QString> text = helpText(name == QLatin1String("help") ? QString() : name);
        if (!text)
            return text.error();
        result.action = ParsedCommandLine::Action::ShowHelp;
        result.helpText = std::move(text.value());
        return result;
    }
    // The command name is removed, so the counts below and inv.arguments cover only its arguments.
    QStringList positional = words.positional;
    positional.removeFirst();
    if (name == QLatin1String("help")) {
        // Checked before the general count check below. An unknown name in "qvdctl help NAME"
        // comes back from helpText as a usage error.
        if (positional.size() > 1)
            return usageError(QStringLiteral("help takes at most one command name"));
        Result<QString> text = helpText(positional.value(0));
        if (!text)
            return text.error();
        result.action = ParsedCommandLine::Action::ShowHelp;
        result.helpText = std::move(text.value());
        return result;
    }
    // The bounds come from the command's entry in the commands table, for example 8 and 8 for
    // leds.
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
    const bool flash = name == QLatin1String("flash");
    // every.at cannot throw here: has("port") means that take() ran for port, and take() fills
    // every as well as options.
    const QStringList ports =
        words.has("port") ? words.every.at(QStringLiteral("port")) : QStringList();
    if (ports.size() > 1) {
        if (!flash)
            return usageError(QStringLiteral("--port is given %1 times; only flash takes several "
                                             "ports (one line each)")
                                  .arg(ports.size()));
        for (qsizetype i = 0; i < ports.size(); ++i) {
            // indexOf finds the first equal entry, so any index other than i means an earlier
            // duplicate. The comparison is exact, letter case included.
            if (ports.indexOf(ports[i]) != i)
                return usageError(QStringLiteral("port %1 is given twice; each --port is one "
                                                 "line, its boards go in --address 1,5,9")
                                      .arg(ports[i]));
        }
        inv.flashPorts = ports;
    }
    // Each listed address must lie from 1 to 247, while a single --address takes 0 to 255. "1,,5"
    // and "5," fail on their empty item.
    if (words.value("address").contains(QLatin1Char(','))) {
        if (!flash)
            return usageError(QStringLiteral("--address takes one address here; a list (%1) "
                                             "is for flash")
                                  .arg(words.value("address")));
        for (const QString &item : words.value("address").split(QLatin1Char(','))) {
            const Result<int> one = parseNumber(item, kScanFirstAddress, kScanLastAddress,
                                                QStringLiteral("each address of --address"));
            if (!one)
                return one.error();
            if (inv.flashAddresses.contains(one.value()))
                return usageError(
                    QStringLiteral("address %1 is given twice in --address").arg(one.value()));
            inv.flashAddresses.append(one.value());
        }
        // The first address of the list also becomes the global address.
        g.address = static_cast<std::uint8_t>(inv.flashAddresses.first());
    } else {
        int address = g.address;
        if (const Result<void> given = number("address", 0, 255, address); !given)
            return given.error();
        g.address = static_cast<std::uint8_t>(address);
    }
    if (words.has("report")) {
        // "--report=" or an unset variable gives an empty path, which is refused here rather than
        // at the time of writing.
        if (words.value("report").isEmpty())
            return usageError(QStringLiteral("the report's file name is empty ('' on the "
                                             "command line; an unset variable?)"));
        inv.reportPath = words.value("report");
    }
    // Several boards, or a report of the run: the boards' list.
    if (!inv.flashPorts.isEmpty() || !inv.flashAddresses.isEmpty() || !inv.reportPath.isEmpty()) {
        // Reached only for flash, since only flash accepts several ports, an address list or
        // --report. A single port and address then become one-entry lists, and commands.cpp picks
        // the several-boards job whenever flashPorts is not empty.
        if (inv.flashPorts.isEmpty())
            inv.flashPorts = QStringList{g.port};
        if (inv.flashAddresses.isEmpty())
            inv.flashAddresses = QList<int>{g.address};
    }
    // 1 to 60000 ms. timeoutGiven records whether the value came from the user, so that scan can
    // keep its own 100 ms default otherwise.
    if (const Result<void> given = number("timeout", 1, kMaxTimeoutMs, g.timeoutMs); !given)
        return given.error();
    g.timeoutGiven = words.has("timeout");
    g.json = words.has("json");
    g.trace = words.has("trace");
    // "--modes=" stores an empty string, which is different from leaving modes unset.
    if (words.has("modes"))
        inv.modes = words.value("modes");
    // The interval may run from 10 ms to 3600000 ms, one hour.
    if (const Result<void> given =
            number("interval", kMinMonitorIntervalMs, 3600000, inv.intervalMs);
        !given)
        return given.error();
    if (const Result<void> given = number("from", 0, 255, inv.scanFrom); !given)
        return given.error();
    if (const Result<void> given = number("to", 0, 255, inv.scanTo); !given)
        return given.error();
    // Checked against the defaults too: "--from 250" alone fails because --to stays at 247.
    if (inv.scanFrom > inv.scanTo)
        return usageError(
            QStringLiteral("--from %1 lies above --to %2").arg(inv.scanFrom).arg(inv.scanTo));
    inv.yes = words.has("yes");
    inv.force = words.has("force");
    // Bootloader frames carry no address: every board of the line waiting in
    // its bootloader takes each of them, and acknowledges it.
    if (inv.force && inv.flashAddresses.size() > 1)
        return usageError(QStringLiteral("--force with several addresses: every board of a line "
                                         "that waits in its bootloader takes each upload, so "
                                         "they cannot be updated one after the other; give one "
                                         "--address for each line"));
    // Every option has been checked and converted; action stays Run.
    return result;
}

} // namespace qvd::ctl
