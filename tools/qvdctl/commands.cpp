/*
 * Holds qvdctl's command table. Each entry gives the name, the synopsis, the one-line summary, the
 * least and the most argument count, the help page and a function that builds the command's job
 * from the parsed Invocation. parseCommandLine looks up the name with findCommand, checks the
 * argument count against the entry's bounds and shows the synopsis and page as help. commands()
 * lends the whole table, in this order, to the overview. Because of those bounds, the functions
 * may read inv.arguments[0] and the like without a check. The help entry has no function, because
 * parseCommandLine answers help itself before any job is built.
 */
#include "commands.h"

#include "diagnosejob.h"
#include "flashjob.h"
#include "jobsupport.h"
#include "reportjob.h"

#include <array>

namespace qvd::ctl {

namespace {

// clang-format off
constexpr std::array kCommands{
    Command{"ports", "ports", "list the serial ports and the devices behind them", 0, 0,
R"(Lists the serial ports of this computer, one a line: the name to pass to --port,
then the device behind it (description, maker, serial number). Opens no port.

Example:
  qvdctl ports
)",
        [](const Invocation &) { return makePorts(); }},
    Command{"info", "info", "firmware version and operating mode (register 100)", 0, 0,
R"(Reads register 100: the firmware version (high byte, shown as V div 100 "."
tens units, so 123 is 1.23) and the operating mode (low byte: 0 modbus,
1 vacuum, 2 dispenser; unknown with its byte for any other).

Example:
  qvdctl --port /dev/ttyUSB0 info
  qvdctl --port /dev/ttyUSB0 --json info
)",
        [](const Invocation &) { return makeInfo(); }},
    Command{"status", "status", "the status block: display, LEDs, outputs, inputs, counts", 0, 0,
R"(Reads registers 1 to 7 in one request (the window's automatic status reading)
and prints them decoded: the display number, the text the board shows and the
digit modes (figure, dash, blank, raw); the eight button LEDs (off, green, red;
unknown for a field of 3); the outputs PK1 and PK2, the inputs IN1-IN8 and FAB
(on or off); the impulse counts of the acceptor, the key payment system
(Tokarin) and the bill reader.

Example:
  qvdctl --port /dev/ttyUSB0 status
)",
        [](const Invocation &) { return makeStatus(); }},
    Command{"read", "read REGISTER", "raw 16-bit value of one register", 1, 1,
R"(Reads one register of the board's register map and prints its raw value in
decimal. Registers: 1 display, 2 LEDs, 3 outputs, 4 inputs and FAB, 5 acceptor,
6 Tokarin, 7 bill reader, 8 vacuum pulse, 9 dispenser pulse, 100 version and mode.

Example:
  qvdctl --port /dev/ttyUSB0 read 100
)",
        [](const Invocation &inv) { return makeRead(inv.arguments[0]); }},
    Command{"write", "write REGISTER VALUE", "write a raw 16-bit value to one register", 2, 2,
R"(Writes VALUE (0-65535, decimal or 0x hexadecimal) to one register, as it is.
Writable registers: 1 display, 2 LEDs, 3 outputs, 8 vacuum pulse, 9 dispenser
pulse, 100 command (1 restarts the board, N*256+2 sets address N, 0/4/8 set
the mode). Registers 4 to 7 belong to the board and are refused.

Example:
  qvdctl --port /dev/ttyUSB0 write 8 45
)",
        [](const Invocation &inv) { return makeWrite(inv.arguments); }},
    Command{"display", "display NUMBER [--modes M1,M2,M3]", "set the number shown and the digit modes", 1, 1,
R"(Writes register 1 as the window's display group does: NUMBER (0-1023) and the
modes of the hundreds, tens and units digit. A mode is figure (0), dash (1),
blank (2) or raw (3, passed to the board as it is); the window's words (cyfra,
-----------, wygaś, 0-9) and kreska are understood too. Without --modes all
three digits show their figure.

Options:
  --modes M1,M2,M3   the three digit modes, hundreds first

Example:
  qvdctl --port /dev/ttyUSB0 display 456 --modes blank,figure,dash
)",
        [](const Invocation &inv) { return makeDisplay(inv.arguments[0], inv.modes); }},
    Command{"leds", "leds V1 V2 V3 V4 V5 V6 V7 V8", "set the eight button LEDs", 8, 8,
R"(Writes register 2: one value per button LED P1 to P8, each off (0), green (1)
or red (2); the window's colours (grey, lime) and the Polish words (szara,
wyłączona, zielona, czerwona) are understood too.

Example:
  qvdctl --port /dev/ttyUSB0 leds green red off off off off off red
)",
        [](const Invocation &inv) { return makeLeds(inv.arguments); }},
    Command{"outputs", "outputs PK1 PK2", "switch the outputs PK1 and PK2", 2, 2,
R"(Writes register 3: each output off (0) or on (1); the Polish words (wył,
wyłączone, wł, włączone) are understood too.

Example:
  qvdctl --port /dev/ttyUSB0 outputs on off
)",
        [](const Invocation &inv) { return makeOutputs(inv.arguments); }},
    Command{"pulse", "pulse vacuum|dispenser [SECONDS]", "read or set a pulse length", 1, 2,
R"(Without SECONDS reads, with SECONDS (0-255) writes the number of seconds one
impulse stands for in the vacuum (register 8) or dispenser (register 9) mode;
odkurzacz and dozownik are understood too.

Example:
  qvdctl --port /dev/ttyUSB0 pulse vacuum
  qvdctl --port /dev/ttyUSB0 pulse dispenser 30
)",
        [](const Invocation &inv) { return makePulse(inv.arguments); }},
    Command{"mode", "mode [modbus|vacuum|dispenser]", "read or set the operating mode", 0, 1,
R"(Without an argument reads the operating mode from register 100; with one sets
it (written as the mode index times 4: 0 modbus, 4 vacuum, 8 dispenser).
The indexes 0, 1 and 2 and the window's names (Mod Bus, odkurzacz, dozownik)
are understood too.

Example:
  qvdctl --port /dev/ttyUSB0 mode vacuum
)",
        [](const Invocation &inv) { return makeMode(inv.arguments); }},
    Command{"reset", "reset", "restart the board", 0, 0,
R"(Writes the reset command (1) to register 100 and waits for the board to
confirm it; the board then restarts.

Example:
  qvdctl --port /dev/ttyUSB0 reset
)",
        [](const Invocation &) { return makeReset(); }},
    Command{"set-address", "set-address NEW", "give the board a new bus address", 1, 1,
R"(Sends the address command (NEW*256+2 to register 100) to the board at --address,
then reads register 100 at address NEW to check that the board took it. Talk to
it with --address NEW afterwards. A note of the change stays beside the port's
lock file for 12 hours: diagnose then looks for the board at its new address.

Example:
  qvdctl --port /dev/ttyUSB0 --address 1 set-address 9
)",
        [](const Invocation &inv) { return makeSetAddress(inv.arguments[0]); }},
    Command{"monitor", "monitor [--interval MS]", "print the status block whenever it changes", 0, 0,
R"(Reads the status block over and over and prints one line each time it changes
(with --json one object per line), and a line when the board stops answering.
Runs until interrupted (Ctrl-C); then exits with 0.

Options:
  --interval MS   time between reads (default 200, the window's automatic reading)

Example:
  qvdctl --port /dev/ttyUSB0 monitor --interval 500
)",
        [](const Invocation &inv) { return makeMonitor(inv.intervalMs); }},
    Command{"scan", "scan [--from N] [--to M]", "find the bus addresses that answer", 0, 0,
R"(Reads register 100 at every address from N to M (default 1 to 247) and lists
the addresses that answer, with firmware version and mode. Each address is given
--timeout to answer, 100 ms unless --timeout is given. Exit 1 when none answers.

Options:
  --from N   first address (default 1)
  --to M     last address (default 247)

Example:
  qvdctl --port /dev/ttyUSB0 scan --to 20
)",
        [](const Invocation &inv) { return makeScan(inv.scanFrom, inv.scanTo); }},
    Command{"diagnose", "diagnose", "say what is wrong with the line, and what to do", 0, 0,
R"(Reads register 100 with growing time-outs (200, 600 and 3000 ms, or at least
--timeout), then up to ten more times with --timeout (1000 ms unless given, as
for every other command) for the figures, three when their answers come late; when nothing
answers, asks the addresses 1 to 5 and those near --address (once more with
2000 ms when bytes came back that fit none of them: a slow board at another
address); after a set-address on the same port, the new address first, and the
sentence names the change as the cause. Before each attempt the line is drained (no byte for the late window),
and the attempts alternate between register 100 and the status block, so that
an answer, however late (up to 3000 ms), is paired with its own request. Prints
one verdict and a sentence saying what to do: ok, no-answer, other-address,
late-answers, damaged-answers, answers-lost, echo, permission, port-busy,
port-missing; ok only when at least 95 % of the requests were answered in time
and none was damaged. On a network port (tcp:HOST:PORT) the sentence names a
refused connection, a host that cannot be reached and a dropped connection, and
a board that answers gets a time-out suggested from the slowest round trip
measured; answers that no request of the check asked for (another client on
the same bridge: give a bridge one client only) are named in the sentence.
With --json: {"verdict", "sentence", "address", "answer_ms",
"slowest_answer_ms", "suggested_timeout_ms", "answered_share", "holder_pid",
"unasked_answers", "line", "latency_timer_ms", "counters"} (fields that do not
apply are left out). A USB adapter whose latency timer holds bytes back longer
than 1 ms gets a sentence more, saying how to set it to 1 ms.

Exit status: 0 for ok, 3 for permission, port-busy and port-missing, 1 otherwise.

Example:
  qvdctl --port /dev/ttyUSB0 diagnose
)",
        [](const Invocation &) -> MadeJob { return makeDiagnoseJob(); }},
    Command{"report", "report FILE", "write a report for support: board, line, trace", 1, 1,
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
)",
        [](const Invocation &inv) { return makeReportJob(inv.arguments[0]); }},
    Command{"flash", "flash FILE.qvx [--yes] [--force] [--report FILE]", "upload new firmware", 1, 1,
R"(Checks FILE.qvx as the window does ("qvx", the firmware, the XOR check byte;
5 to 65,535 bytes), asks for confirmation unless --yes, then reads the board's
firmware version (register 100) at --address: when no board answers there,
nothing is sent. Then it restarts the board into its bootloader, sends the
firmware in 128-byte blocks (each acknowledged, resent after a second without
acknowledgement, 10 resends per upload), sends the finish frame, waits for the
board to come back and reads its version (the version before is shown beside
it). Do not switch the board off meanwhile. Progress goes to stderr, counted in
acknowledged blocks: a bar on a terminal, plain lines otherwise. When the upload
fails, register 100 is read once more to tell whether the board's firmware runs
(nothing changed) or the board may wait in its bootloader.

Several boards: --address 1,5,9 updates the boards of a line one after the
other (each asked, restarted, uploaded and waited for in turn), and each of
several --port options is a line of its own; the lines run at once. One
confirmation for the whole run. A board that fails does not stop the others.
Each board's messages on stderr begin with its port and address; on stdout,
with --json or when stdout is no terminal, one JSON object a line for each
event ("run", "start", "progress" each tenth, "message", "summary" per board,
"end"), else one summary line per board. The exit status is the worst board's
(5 before 3 before 1). A first SIGINT, SIGTERM or SIGHUP starts no further
board; each running upload refuses it as a single flash does.

Options:
  -y, --yes       upload without asking (needed when stdin is not a terminal)
  --force         skip the version read, for a board already waiting in its
                  bootloader (which answers no request)
  --report FILE   write the boards' summaries to FILE as one JSON document,
                  whole or not at all

Exit status: 1 when no board answers at --address before the upload (nothing
was sent) or the board does not come back after it, 4 when the file is refused,
6 when the upload is declined at the prompt (nothing was sent), 5 when the
upload fails (the message says whether the board answers afterwards).

Example:
  qvdctl --port /dev/ttyUSB0 flash qvd-0.05.qvx
  qvdctl --port /dev/ttyUSB0 flash qvd-0.05.qvx --yes --force
  qvdctl --port /dev/ttyUSB0 flash qvd-0.05.qvx --address 1,5,9 --report fleet.json
  qvdctl -p /dev/ttyUSB0 -p /dev/ttyUSB1 flash qvd-0.05.qvx --address 1,2 --yes --json
)",
        [](const Invocation &inv) {
            // flashPorts is set whenever several ports, an address list or --report was given. In
            // that case parseCommandLine has filled both flashPorts and flashAddresses, with at
            // least the global port and address, so the several-boards job always receives
            // non-empty lists. With --force, parseCommandLine has also made sure that each line
            // has only one address.
            if (!inv.flashPorts.isEmpty())
                return makeFleetFlash(inv.arguments[0], inv.flashPorts, inv.flashAddresses,
                                      inv.yes, inv.force, inv.reportPath);
            // Here flashAddresses and reportPath are empty too, since either of them would have
            // filled flashPorts. The job gets only the file and the two switches from the
            // Invocation.
            return makeFlash(inv.arguments[0], inv.yes, inv.force);
        }},
    Command{"help", "help [COMMAND]", "this overview, or the page of a command", 0, 1,
R"(Prints the overview of all commands, or the page of one command.

Example:
  qvdctl help flash
)",
        nullptr},
};
// clang-format on

} // namespace

// The span views the static kCommands array, so it stays valid for the whole run, and its order is
// the order in which helpText lists the commands.
std::span<const Command> commands() { return kCommands; }

// The comparison is exact and case-sensitive, with no prefixes: "flas" and "Flash" both find
// nothing. The first equal name wins, so names in kCommands must be unique.
const Command *findCommand(const QString &name) {
    for (const Command &c : kCommands) {
        // The returned pointer points into the static table, so callers may keep it for the whole
        // run.
        if (name == QLatin1String(c.name))
            return &c;
    }
    // parseCommandLine and helpText both turn this null into a usage error for an unknown command,
    // and isCommand answers false.
    return nullptr;
}

} // namespace qvd::ctl
