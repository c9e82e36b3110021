// The command line of qvd-service: [--port PATH]... [--simulate] [--help] [--version].
#pragma once

#include <QString>
#include <QStringList>

namespace qvd {

struct CommandLine {
    QStringList ports;    // --port, in the order given
    bool simulate = false;
    bool help = false;
    bool version = false;
    bool qtStyleGiven = false; // -style: the user's widget style wins over ours
    QString error;        // set when the arguments are not understood
    QString helpText;
};

// `arguments` as the program received them, the program's name first. Qt's own
// GUI options (-platform, -style, ...) are let through for QApplication.
CommandLine parseCommandLine(const QStringList &arguments);

} // namespace qvd
