// qvd-board-sim: a simulated QVD display board on a pseudo-terminal or a serial port.
#include "sim/simulatorhost.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMap>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A self-pipe: the signal handler writes to end 1 and the event loop reads end 0 through a
// QSocketNotifier; both are -1 until watchSignals succeeds.
int g_signalPipe[2] = {-1, -1};

// Only write(2) and errno are used here, both allowed inside a signal handler; errno is restored
// so the interrupted code does not see the write's errno.
void onSignal(int) {
    const int saved = errno;
    const char c = 1;
    // The result is dropped: when the non-blocking pipe is full, a wake-up byte is already
    // waiting, so losing this one changes nothing.
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
    errno = saved;
}

bool watchSignals() {
    // O_CLOEXEC keeps the pipe out of any program started later; O_NONBLOCK keeps the handler from
    // blocking and lets the reader drain until the pipe is empty.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART resumes system calls the signal interrupts instead of failing them with EINTR.
    sa.sa_flags = SA_RESTART;
    // Fails if any of the three signals cannot be set.
    return ::sigaction(SIGINT, &sa, nullptr) == 0 && ::sigaction(SIGTERM, &sa, nullptr) == 0 &&
           ::sigaction(SIGHUP, &sa, nullptr) == 0;
}

// Appends the newline and flushes immediately, so a script reading the output, for instance the
// printed port path, sees each line at once.
void print(FILE *to, const QString &text) {
    std::fputs(qPrintable(text + QLatin1Char('\n')), to);
    std::fflush(to);
}

// Exit code 2 marks a usage error; std::exit does not run the destructors of main's locals.
[[noreturn]] void fail(const QString &text) {
    print(stderr, QStringLiteral("qvd-board-sim: %1").arg(text));
    std::exit(2);
}

// Fails when the value is not an integer or lies outside the inclusive range: --delay 70000
// against a 60000 limit exits with code 2.
int intOption(const QCommandLineParser &parser, const QString &name, int low, int high) {
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    if (!ok || value < low || value > high)
        fail(QStringLiteral("--%1 wants a whole number from %2 to %3, not \"%4\"")
                 .arg(name)
                 .arg(low)
                 .arg(high)
                 .arg(parser.value(name)));
    return value;
}

// Accepts 0 to 1 inclusive; "0.5" passes, "1.5" or "half" fails.
double fractionOption(const QCommandLineParser &parser, const QString &name) {
    bool ok = false;
    const double value = parser.value(name).toDouble(&ok);
    if (!ok || value < 0 || value > 1)
        fail(QStringLiteral("--%1 wants a fraction from 0 to 1, not \"%2\"")
                 .arg(name, parser.value(name)));
    return value;
}

// "--address 1,5,9": the boards of the line, in that order.
QList<int> addressOption(const QCommandLineParser &parser) {
    // Without a comma, the value goes through intOption so a single address is checked and
    // reported like any other integer option.
    const QString text = parser.value(QStringLiteral("address"));
    if (!text.contains(QLatin1Char(',')))
        return {intOption(parser, QStringLiteral("address"), 1, 255)};
    QList<int> addresses;
    // A stray comma, as in "1,", yields an empty part, which fails toInt and so is rejected.
    for (const QString &part : text.split(QLatin1Char(','))) {
        bool ok = false;
        // Spaces around parts are allowed: "1, 5, 9" gives 1, 5 and 9.
        const int address = part.trimmed().toInt(&ok);
        if (!ok || address < 1 || address > 255)
            fail(QStringLiteral("--address wants addresses from 1 to 255 separated by commas "
                                "(e.g. 1,5,9), not \"%1\"")
                     .arg(text));
        // The same address twice is refused, since two boards would answer the same requests.
        if (addresses.contains(address))
            fail(QStringLiteral("--address names %1 twice: each board needs its own address")
                     .arg(address));
        addresses.append(address);
    }
    // Order is kept, and the list is never empty: either one address is returned or fail exits.
    return addresses;
}

// Joined with ", " for error messages.
QString addressesText(const QList<int> &addresses) {
    QStringList parts;
    for (const int address : addresses)
        parts.append(QString::number(address));
    return parts.join(QStringLiteral(", "));
}

// An option set per board: "N" for every board, "A=N" for the board at
// address A (which wins over a plain N). Given more than once, the last value
// for a board counts.
struct PerBoard {
    // The value for boards not named in byAddress: the fallback, or the last plain N given.
    int all;
    QMap<int, int> byAddress;
    // An address entry always wins over the plain value, whatever order the options came in.
    int at(int address) const { return byAddress.value(address, all); }
};

PerBoard perBoardOption(const QCommandLineParser &parser, const QString &name, int low, int high,
                        int fallback, const QList<int> &addresses) {
    // With the option absent, every board gets the fallback.
    PerBoard result{fallback, {}};
    for (const QString &value : parser.values(name)) {
        const QStringList parts = value.split(QLatin1Char('='));
        // More than one '=' is refused: "1=2=3" splits into three parts.
        bool ok = parts.size() <= 2;
        const int n = ok ? parts.last().toInt(&ok) : 0;
        int address = -1;
        if (ok && parts.size() == 2)
            address = parts.first().toInt(&ok);
        // When the value contains '=', the message also shows the ADDRESS=N form.
        if (!ok || n < low || n > high)
            fail(QStringLiteral("--%1 wants %2a whole number from %3 to %4, not \"%5\"")
                     .arg(name, value.contains(QLatin1Char('=')) ? QStringLiteral("ADDRESS=N, N ")
                                                                 : QString())
                     .arg(low)
                     .arg(high)
                     .arg(value));
        // A later plain N replaces an earlier one, so the last value counts.
        if (address < 0) {
            result.all = n;
        } else if (!addresses.contains(address)) {
            // An address not among --address is refused and the boards' addresses are listed.
            fail(QStringLiteral("--%1 names address %2, but the boards are at %3")
                     .arg(name)
                     .arg(address)
                     .arg(addressesText(addresses)));
        } else {
            // insert replaces any earlier value for that address: with boards 1,5, "--mode 1
            // --mode 5=2" gives board 1 mode 1 and board 5 mode 2.
            result.byAddress.insert(address, n);
        }
    }
    return result;
}

// How one board starts, for the line printed at the start.
QString boardText(const qvd::SimBoardSettings &board) {
    // Leads with the address and firmware byte; the other parts appear only when they differ from
    // the defaults.
    QString text = QStringLiteral("board at address %1, firmware byte %2")
                       .arg(board.address)
                       .arg(board.firmwareVersion);
    // Mode 0 is the default and is not mentioned.
    if (board.mode != 0)
        text += QStringLiteral(", mode %1").arg(board.mode);
    // A negative count, the -1 fallback when --drop-acks-after is absent, is not mentioned.
    if (board.ackedBlocksPerUpload >= 0)
        text += QStringLiteral(", \"!\" for the first %1 blocks of an upload only")
                    .arg(board.ackedBlocksPerUpload);
    return text;
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qvd-board-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "A simulated QVD display board: the Modbus RTU application (registers 1-9, 100)\n"
        "and the firmware bootloader, on a pseudo-terminal or a real serial port; with\n"
        "several addresses (--address 1,5,9), that many boards on one line.\n"
        "Without --link or --device the pseudo-terminal's own path is printed."));
    // The built-in help option; --version is defined by hand so that -V is its short form.
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("version")},
                                     QStringLiteral("Displays version information."));
    parser.addOption(version);
    // Options with a fourth argument have a default value, so reading them needs no isSet; those
    // without one are checked with isSet before use.
    const QList<QCommandLineOption> options = {
        {QStringLiteral("link"),
         QStringLiteral("Make <path> a symbolic link to the port the tool opens."),
         QStringLiteral("path")},
        {QStringLiteral("device"),
         QStringLiteral("Serve the serial device <dev> instead of a pseudo-terminal."),
         QStringLiteral("dev")},
        {QStringLiteral("listen"),
         QStringLiteral("Serve the board over TCP on tcp:HOST:PORT (port 0: a free one)."),
         QStringLiteral("tcp:host:port")},
        {QStringLiteral("net-latency"),
         QStringLiteral("Every byte the board sends leaves <ms> milliseconds later."),
         QStringLiteral("ms"), QStringLiteral("0")},
        {QStringLiteral("address"),
         QStringLiteral("Bus address at start (default 1); several, e.g. 1,5,9, put that many "
                        "boards on one line, each answering at its own address."),
         QStringLiteral("n[,n...]"), QStringLiteral("1")},
        {QStringLiteral("version-byte"),
         QStringLiteral("Firmware version byte, e.g. 123 shows 1.23 (default 4); A=N for the "
                        "board at address A only (repeatable)."),
         QStringLiteral("[a=]n")},
        {QStringLiteral("mode"),
         QStringLiteral("Operating mode at start: 0 Mod Bus (default), 1 Odkurzacz, 2 Dozownik; "
                        "A=N for the board at address A only (repeatable)."),
         QStringLiteral("[a=]n")},
        {QStringLiteral("drop-acks-after"),
         QStringLiteral("Send a bootloader \"!\" for the first <n> data blocks of an upload "
                        "and none after them; A=N for the board at address A only "
                        "(repeatable)."),
         QStringLiteral("[a=]n")},
        {QStringLiteral("drop-ack-every"), QStringLiteral("Drop every <n>-th bootloader \"!\"."),
         QStringLiteral("n"), QStringLiteral("0")},
        {QStringLiteral("drop-ack-fraction"),
         QStringLiteral("Drop this fraction of \"!\" at random."), QStringLiteral("f"),
         QStringLiteral("0")},
        {QStringLiteral("corrupt-fraction"),
         QStringLiteral("Send this fraction of answers with a wrong CRC."), QStringLiteral("f"),
         QStringLiteral("0")},
        {QStringLiteral("silent-fraction"),
         QStringLiteral("Carry out this fraction of requests without answering."),
         QStringLiteral("f"), QStringLiteral("0")},
        {QStringLiteral("silent"),
         QStringLiteral("Answer nothing at all (requests are still carried out).")},
        {QStringLiteral("delay"),
         QStringLiteral("Answer <ms> milliseconds after a request arrived."), QStringLiteral("ms"),
         QStringLiteral("0")},
        {QStringLiteral("ack-delay"),
         QStringLiteral("Send each bootloader \"!\" <ms> milliseconds after its block "
                        "arrived (default: as --delay)."),
         QStringLiteral("ms")},
        {QStringLiteral("ack-delay-spread"),
         QStringLiteral("Delay each \"!\" by a further random 0 to <ms> milliseconds."),
         QStringLiteral("ms"), QStringLiteral("0")},
        {QStringLiteral("lose-block"),
         QStringLiteral("The bootloader never sees the first data frame of block number <n>."),
         QStringLiteral("n")},
        {QStringLiteral("noise-after-lost-block"),
         QStringLiteral("Line noise: these bytes (hex, e.g. A62135) reach the tool --noise-delay "
                        "ms after the copy of the block that --lose-block loses."),
         QStringLiteral("hex")},
        {QStringLiteral("noise-delay"),
         QStringLiteral("See --noise-after-lost-block (default 300)."), QStringLiteral("ms"),
         QStringLiteral("300")},
        {QStringLiteral("glitch-after-ack"),
         QStringLiteral("An RS-485 driver without fail-safe bias: these bytes (hex, e.g. 00 or "
                        "FF) reach the tool --glitch-delay ms after a bootloader \"!\"."),
         QStringLiteral("hex")},
        {QStringLiteral("glitch-delay"), QStringLiteral("See --glitch-after-ack (default 5)."),
         QStringLiteral("ms"), QStringLiteral("5")},
        {QStringLiteral("glitch-every"),
         QStringLiteral("Glitch after every <n>-th \"!\" only (default 1: after each)."),
         QStringLiteral("n"), QStringLiteral("1")},
        {QStringLiteral("glitch-before-ack"),
         QStringLiteral("The same as the driver takes the line: these bytes (hex) right before "
                        "a bootloader \"!\"."),
         QStringLiteral("hex")},
        {QStringLiteral("glitch-fraction"),
         QStringLiteral("Glitch around this fraction of \"!\" at random, instead of every "
                        "--glitch-every-th."),
         QStringLiteral("f"), QStringLiteral("0")},
        {QStringLiteral("echo"),
         QStringLiteral("Hand every byte the tool sends straight back, as a two-wire RS-485 "
                        "adapter that hears its own sending does.")},
        {QStringLiteral("echo-fraction"),
         QStringLiteral("Hand this fraction of the tool's frames straight back, each whole."),
         QStringLiteral("f"), QStringLiteral("0")},
        {QStringLiteral("late-fraction"),
         QStringLiteral("Send this fraction of answers a further random 0 to --late-max ms "
                        "later."),
         QStringLiteral("f"), QStringLiteral("0")},
        {QStringLiteral("late-max"), QStringLiteral("See --late-fraction (default 600)."),
         QStringLiteral("ms"), QStringLiteral("600")},
        {QStringLiteral("damage-fraction"),
         QStringLiteral("Change one byte of this fraction of answers."), QStringLiteral("f"),
         QStringLiteral("0")},
        {QStringLiteral("noise-every"),
         QStringLiteral("Line noise: a burst of random bytes on average every <ms> "
                        "milliseconds, at random moments (default 0: none)."),
         QStringLiteral("ms"), QStringLiteral("0")},
        {QStringLiteral("noise-bytes"),
         QStringLiteral("A noise burst has 2 to <n> bytes (default 8)."), QStringLiteral("n"),
         QStringLiteral("8")},
        {QStringLiteral("noise-ack-fraction"),
         QStringLiteral("This fraction of noise bursts holds a \"!\" among its bytes "
                        "(default 0.5)."),
         QStringLiteral("f"), QStringLiteral("0.5")},
        {QStringLiteral("lose-port-every"),
         QStringLiteral("Drop the port at random moments, on average every <s> seconds, and "
                        "bring it back --port-down ms later (default 0: never)."),
         QStringLiteral("s"), QStringLiteral("0")},
        {QStringLiteral("port-down"), QStringLiteral("See --lose-port-every (default 5000)."),
         QStringLiteral("ms"), QStringLiteral("5000")},
        {QStringLiteral("chunks"),
         QStringLiteral("Write every answer in pieces of random size, a few ms apart.")},
        {QStringLiteral("baud"),
         QStringLiteral("Pace all traffic at <n> baud, 10 bits a byte (default: unpaced; "
                        "a device runs at 115200)."),
         QStringLiteral("n"), QStringLiteral("0")},
        {QStringLiteral("demo"), QStringLiteral("Let inputs and impulse counts change over time.")},
        {QStringLiteral("seed"), QStringLiteral("Seed of the random faults (default 1)."),
         QStringLiteral("n"), QStringLiteral("1")},
        {QStringLiteral("verbose"),
         QStringLiteral("Print every frame received and every chunk written, in hex.")},
    };
    parser.addOptions(options);
    // An option not understood is a usage error (exit 2), as in qvd-service and qvdctl.
    if (!parser.parse(QCoreApplication::arguments()))
        fail(QStringLiteral("%1; see --help").arg(parser.errorText()));
    // Help and version are answered before any other checking, so they work alongside otherwise
    // invalid options.
    if (parser.isSet(help)) {
        print(stdout, parser.helpText().trimmed());
        return 0;
    }
    if (parser.isSet(version)) {
        print(stdout, QStringLiteral("qvd-board-sim %1").arg(QStringLiteral(QVD_VERSION)));
        return 0;
    }

    // Positional arguments are not used; the first one is named in the error.
    if (!parser.positionalArguments().isEmpty())
        fail(QStringLiteral("unexpected argument \"%1\"; see --help")
                 .arg(parser.positionalArguments().first()));
    // The two ways of opening a port exclude each other, and --listen excludes both.
    if (parser.isSet(QStringLiteral("link")) && parser.isSet(QStringLiteral("device")))
        fail(QStringLiteral("give --link or --device, not both"));
    if (parser.isSet(QStringLiteral("listen")) &&
        (parser.isSet(QStringLiteral("link")) || parser.isSet(QStringLiteral("device"))))
        fail(QStringLiteral("give --listen alone, without --link or --device"));
    const int netLatencyMs = intOption(parser, QStringLiteral("net-latency"), 0, 60'000);

    qvd::SimSettings settings;
    // Parsed first, because the per-board options check their addresses against this list.
    const QList<int> addresses = addressOption(parser);
    // Fallbacks: firmware byte 4, mode 0, and -1 for acknowledging every block.
    const PerBoard versions =
        perBoardOption(parser, QStringLiteral("version-byte"), 0, 255, 4, addresses);
    const PerBoard modes = perBoardOption(parser, QStringLiteral("mode"), 0, 255, 0, addresses);
    const PerBoard ackedBlocks =
        perBoardOption(parser, QStringLiteral("drop-acks-after"), 0, 1'000'000, -1, addresses);
    for (const int address : addresses) {
        qvd::SimBoardSettings board;
        // The range checks above keep the address within 1-255 and the version and mode within
        // 0-255, so these casts keep every value.
        board.address = static_cast<std::uint8_t>(address);
        board.firmwareVersion = static_cast<std::uint8_t>(versions.at(address));
        board.mode = static_cast<std::uint8_t>(modes.at(address));
        // Stays -1 when the option is absent.
        board.ackedBlocksPerUpload = ackedBlocks.at(address);
        settings.boards.append(board);
    }
    // The top-level address and firmware byte mirror the first board; boards is never empty
    // because addressOption returns at least one address.
    settings.address = settings.boards.first().address;
    settings.firmwareVersion = settings.boards.first().firmwareVersion;
    settings.dropEveryNthAck = intOption(parser, QStringLiteral("drop-ack-every"), 0, 1'000'000);
    settings.dropAckFraction = fractionOption(parser, QStringLiteral("drop-ack-fraction"));
    settings.corruptCrcFraction = fractionOption(parser, QStringLiteral("corrupt-fraction"));
    settings.silentFraction = fractionOption(parser, QStringLiteral("silent-fraction"));
    settings.silent = parser.isSet(QStringLiteral("silent"));
    settings.answerDelayMs = intOption(parser, QStringLiteral("delay"), 0, 60'000);
    // Set only when given, otherwise the settings keep their own value.
    if (parser.isSet(QStringLiteral("ack-delay")))
        settings.ackDelayMs = intOption(parser, QStringLiteral("ack-delay"), 0, 60'000);
    settings.ackDelaySpreadMs = intOption(parser, QStringLiteral("ack-delay-spread"), 0, 60'000);
    // Set only when given; block numbers run from 0 to 255.
    if (parser.isSet(QStringLiteral("lose-block")))
        settings.loseFirstCopyOfBlock = intOption(parser, QStringLiteral("lose-block"), 0, 255);
    if (parser.isSet(QStringLiteral("noise-after-lost-block"))) {
        const QByteArray hex = parser.value(QStringLiteral("noise-after-lost-block")).toLatin1();
        // fromHex skips invalid characters, so the result is also checked for emptiness and the
        // text for an even length: "ZZ" gives nothing and "A6213" is odd, and both are refused.
        settings.noiseAfterLostBlock = QByteArray::fromHex(hex);
        if (settings.noiseAfterLostBlock.isEmpty() || hex.size() % 2 != 0)
            fail(QStringLiteral("--noise-after-lost-block wants bytes in hex, e.g. A62135"));
    }
    settings.noiseDelayMs = intOption(parser, QStringLiteral("noise-delay"), 0, 60'000);
    if (parser.isSet(QStringLiteral("glitch-after-ack"))) {
        const QByteArray hex = parser.value(QStringLiteral("glitch-after-ack")).toLatin1();
        settings.glitchAfterAck = QByteArray::fromHex(hex);
        if (settings.glitchAfterAck.isEmpty() || hex.size() % 2 != 0)
            fail(QStringLiteral("--glitch-after-ack wants bytes in hex, e.g. 00"));
    }
    settings.glitchDelayMs = intOption(parser, QStringLiteral("glitch-delay"), 0, 60'000);
    // At least 1, so a glitch needs at least one "!" to follow.
    settings.glitchEveryNthAck = intOption(parser, QStringLiteral("glitch-every"), 1, 1'000'000);
    if (parser.isSet(QStringLiteral("glitch-before-ack"))) {
        const QByteArray hex = parser.value(QStringLiteral("glitch-before-ack")).toLatin1();
        settings.glitchBeforeAck = QByteArray::fromHex(hex);
        if (settings.glitchBeforeAck.isEmpty() || hex.size() % 2 != 0)
            fail(QStringLiteral("--glitch-before-ack wants bytes in hex, e.g. FE"));
    }
    settings.glitchAckFraction = fractionOption(parser, QStringLiteral("glitch-fraction"));
    settings.echo = parser.isSet(QStringLiteral("echo"));
    settings.echoFraction = fractionOption(parser, QStringLiteral("echo-fraction"));
    settings.lateFraction = fractionOption(parser, QStringLiteral("late-fraction"));
    settings.lateMaxMs = intOption(parser, QStringLiteral("late-max"), 0, 60'000);
    settings.damageFraction = fractionOption(parser, QStringLiteral("damage-fraction"));
    settings.noiseMeanGapMs = intOption(parser, QStringLiteral("noise-every"), 0, 3'600'000);
    // A burst has at least 2 bytes, so the upper bound may not be lower.
    settings.noiseMaxBytes = intOption(parser, QStringLiteral("noise-bytes"), 2, 4096);
    settings.noiseAckFraction = fractionOption(parser, QStringLiteral("noise-ack-fraction"));
    // Port loss is not part of settings; it goes to the host separately after it starts.
    const int losePortEveryS = intOption(parser, QStringLiteral("lose-port-every"), 0, 86'400);
    const int portDownMs = intOption(parser, QStringLiteral("port-down"), 0, 3'600'000);
    settings.randomChunks = parser.isSet(QStringLiteral("chunks"));
    settings.baud = intOption(parser, QStringLiteral("baud"), 0, 4'000'000);
    settings.demoLife = parser.isSet(QStringLiteral("demo"));
    bool seedOk = false;
    // toUInt covers the full 32-bit range; a negative number or text fails.
    settings.seed = parser.value(QStringLiteral("seed")).toUInt(&seedOk);
    if (!seedOk)
        fail(QStringLiteral("--seed wants a whole number from 0 to 4294967295"));
    const bool verbose = parser.isSet(QStringLiteral("verbose"));
    // Enables debug output of the qvd.sim category, which verbose mode relies on.
    if (verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("qvd.sim.debug=true"));

    // Watched before the host starts, so an interrupt during the run goes through the event loop
    // and host.stop() still runs.
    if (!watchSignals())
        fail(QStringLiteral("cannot watch for signals"));
    // Fires when the handler has written a byte to the pipe.
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [] {
        char c;
        // Reads until the non-blocking pipe is empty, so several signals lead to one quit and the
        // notifier is not triggered again.
        while (::read(g_signalPipe[0], &c, 1) > 0) {
        }
        QCoreApplication::quit();
    });

    qvd::SimulatorHost host(settings);
    host.setNetworkLatencyMs(netLatencyMs);
    // --listen wins, then --device, otherwise a pseudo-terminal; with --link absent the link path
    // is empty.
    const bool started = parser.isSet(QStringLiteral("listen"))
                             ? host.startTcp(parser.value(QStringLiteral("listen")))
                         : parser.isSet(QStringLiteral("device"))
                             ? host.startDevice(parser.value(QStringLiteral("device")))
                             : host.startPty(parser.value(QStringLiteral("link")));
    // Exit code 1 for a port that cannot be opened, distinct from the usage errors' 2.
    if (!started) {
        print(stderr, QStringLiteral("qvd-board-sim: %1").arg(host.errorString()));
        return 1;
    }
    // A port failure while running ends the event loop with code 1; host.stop() still runs after
    // exec returns.
    QObject::connect(&host, &qvd::SimulatorHost::portFailed, &app, [](const QString &message) {
        print(stderr, QStringLiteral("qvd-board-sim: %1").arg(message));
        QCoreApplication::exit(1);
    });
    // Always passed on; the help text gives 0 seconds as never losing the port.
    host.setPortLoss(std::chrono::seconds(losePortEveryS), std::chrono::milliseconds(portDownMs));
    // Drop and restore messages are connected only when port loss is on.
    if (losePortEveryS > 0) {
        QObject::connect(&host, &qvd::SimulatorHost::portDropped, &app,
                         [&host] { print(stdout, QStringLiteral("qvd-board-sim: port dropped")); });
        QObject::connect(&host, &qvd::SimulatorHost::portRestored, &app, [&host] {
            // Prints the slave path as the host reports it after the port comes back.
            print(stdout, QStringLiteral("qvd-board-sim: port back as %1").arg(host.slavePath()));
        });
    }

    // Verbose lines are stamped in seconds since this point.
    QElapsedTimer clock;
    clock.start();
    if (verbose) {
        auto stamp = [&clock] {
            // Nine characters wide with three decimals: 12345 ms prints as "   12.345".
            return QStringLiteral("%1").arg(clock.elapsed() / 1000.0, 9, 'f', 3);
        };
        QObject::connect(
            &host, &qvd::SimulatorHost::frameReceived, &app, [stamp](const QByteArray &frame) {
                // Frames are shown as upper-case hex with spaces, for example "01 03 02".
                print(stdout, QStringLiteral("%1 in  %2")
                                  .arg(stamp(), QString::fromLatin1(frame.toHex(' ').toUpper())));
            });
        QObject::connect(
            &host, &qvd::SimulatorHost::bytesWritten, &app, [stamp](const QByteArray &bytes) {
                print(stdout, QStringLiteral("%1 out %2")
                                  .arg(stamp(), QString::fromLatin1(bytes.toHex(' ').toUpper())));
            });
    }

    // The port path alone when there is no separate slave path or it is the same; otherwise "port
    // -> slave".
    const QString where = host.slavePath().isEmpty() || host.portPath() == host.slavePath()
                              ? host.portPath()
                              : QStringLiteral("%1 -> %2").arg(host.portPath(), host.slavePath());
    // One board gets one line; several get a line each and then a summary with their count.
    if (settings.boards.size() == 1) {
        print(stdout, QStringLiteral("qvd-board-sim: %1, on %2")
                          .arg(boardText(settings.boards.first()), where));
    } else {
        for (const qvd::SimBoardSettings &board : std::as_const(settings.boards))
            print(stdout, QStringLiteral("qvd-board-sim: %1").arg(boardText(board)));
        print(stdout, QStringLiteral("qvd-board-sim: %1 boards on one line, on %2")
                          .arg(settings.boards.size())
                          .arg(where));
    }
    // exec returns 0 after a signal's quit, or 1 after a port failure.
    const int code = app.exec();
    // Stopped after the loop ends, whichever way it ended, before "stopped" is printed.
    host.stop();
    print(stdout, QStringLiteral("qvd-board-sim: stopped"));
    return code;
}
