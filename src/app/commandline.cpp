/*
 * Turns the program's arguments into a CommandLine without needing an application object. A
 * QCommandLineParser learns the tool's own options and also Qt's GUI options, which are hidden
 * from the help, so those parse without error and are left for QApplication. The first problem
 * found (a parse error, a positional argument or an unknown language) is stored in error, and the
 * result is returned at once. The help text is already filled at that point. displayMissing then
 * checks the parsed line and the environment for a display, and noDisplayMessage gives the line
 * printed when there is none.
 */
#include "app/commandline.h"

#include <QCommandLineParser>

namespace qvd {

namespace {

// Options that QApplication takes out of the arguments itself.
const char *const kQtValueOptions[] = {
    "platform",        "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
    "style",           "stylesheet",         "display",       "geometry"};
// Qt's options that take no value are kept apart from the ones that do, so the parser does not
// take the next argument as their value: in "-reverse --port x", the "--port" stays an option.
const char *const kQtFlagOptions[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

} // namespace

CommandLine parseCommandLine(const QStringList &arguments) {
    QCommandLineParser parser;
    // "-platform offscreen" as Qt spells its own options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Service tool for the QVD LED display board of a car wash: reads and changes the "
        "board's registers over a serial line (Modbus RTU) and uploads firmware."));
    const QCommandLineOption help = parser.addHelpOption();
    // -V as in qvdctl and qvd-board-sim.
    const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("version")},
                                     QStringLiteral("Displays version information."));
    parser.addOption(version);
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Offers the serial port PATH (e.g. a pseudo-terminal or a network "
                       "bridge) before the ports the system lists; the first one given is "
                       "preselected. May be given more than once."),
        QStringLiteral("PATH"));
    const QCommandLineOption simulate(
        QStringLiteral("simulate"),
        QStringLiteral("Runs a simulated board on a pseudo-terminal for this run and "
                       "preselects its port, so START talks to it."));
    const QCommandLineOption language(
        QStringLiteral("language"),
        QStringLiteral("The window's language: pl (Polish, the default) or en (English). "
                       "Kept for the next runs."),
        QStringLiteral("CODE"));
    parser.addOption(port);
    parser.addOption(simulate);
    parser.addOption(language);
    // Each Qt option that has a value is registered as taking one, so "-style fusion" parses as an
    // option and its value. Otherwise "fusion" would be left as a positional argument and rejected
    // below.
    for (const char *name : kQtValueOptions) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char *name : kQtFlagOptions) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    // The help text is filled before parsing, so every returned result has it, whether the parse
    // failed or not.
    CommandLine result;
    // Without an application object the parser does not know the program's name.
    result.helpText = parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                QStringLiteral("qvd-service"));
    if (!parser.parse(arguments)) {
        result.error = parser.errorText();
        return result;
    }
    // The tool takes no positional arguments; only the first one is named in the error.
    if (!parser.positionalArguments().isEmpty()) {
        result.error = QStringLiteral("Unexpected argument '%1'.")
                           .arg(parser.positionalArguments().constFirst());
        return result;
    }
    // help-all counts as a request for help too, checked by its name since it has no option object
    // here.
    result.help = parser.isSet(help) || parser.isSet(QStringLiteral("help-all"));
    result.version = parser.isSet(version);
    result.ports = parser.values(port);
    result.simulate = parser.isSet(simulate);
    if (parser.isSet(language)) {
        // Case and surrounding spaces are ignored, so " EN " becomes "en". The error quotes the
        // value as it was given.
        result.language = parser.value(language).trimmed().toLower();
        if (result.language != QLatin1String("en") && result.language != QLatin1String("pl")) {
            result.error =
                QStringLiteral("Unknown language '%1': use en or pl.").arg(parser.value(language));
            return result;
        }
    }
    // Recorded so that main leaves a -style choice and a -platform or -display choice to Qt.
    result.qtStyleGiven = parser.isSet(QStringLiteral("style"));
    result.platformGiven =
        parser.isSet(QStringLiteral("platform")) || parser.isSet(QStringLiteral("display"));
    return result;
}

// A variable counts as set only when its value is not empty, so DISPLAY set to an empty string
// counts as missing. The result is true only when all four ways of naming a display are absent;
// for example, DISPLAY=":0" alone makes it false.
bool displayMissing(const CommandLine &line, const QProcessEnvironment &environment) {
    const auto set = [&environment](const char *name) {
        return !environment.value(QLatin1String(name)).isEmpty();
    };
    return !line.platformGiven && !set("QT_QPA_PLATFORM") && !set("DISPLAY") &&
           !set("WAYLAND_DISPLAY");
}

QString noDisplayMessage() {
    return QStringLiteral(
        "qvd-service: no display found (DISPLAY and WAYLAND_DISPLAY are not set); "
        "run it as 'xvfb-run qvd-service', or with '-platform offscreen'.");
}

} // namespace qvd
