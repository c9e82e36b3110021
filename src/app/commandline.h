// The command line of qvd-service: [--port PATH]... [--simulate] [--language en|pl]
// [--help] [--version].
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace qvd {

struct CommandLine {
    QStringList ports; // --port, in the order given
    bool simulate = false;
    QString language; // --language: "en" or "pl"; empty when not given
    bool help = false;
    bool version = false;
    bool qtStyleGiven = false;  // -style: the user's widget style wins over ours
    bool platformGiven = false; // -platform or -display: Qt is told where to draw
    QString error;              // set when the arguments are not understood
    QString helpText;
};

// `arguments` as the program received them, the program's name first. Qt's own
// GUI options (-platform, -style, ...) are let through for QApplication.
CommandLine parseCommandLine(const QStringList &arguments);

// Exit code when there is no display to open the window on.
constexpr int kExitNoDisplay = 3;

// No display to open the window on, on a system that draws through X11 or
// Wayland: neither DISPLAY nor WAYLAND_DISPLAY is set and no platform was
// chosen (-platform, -display, QT_QPA_PLATFORM).
bool displayMissing(const CommandLine &line, const QProcessEnvironment &environment);

// The one line printed then.
QString noDisplayMessage();

} // namespace qvd
