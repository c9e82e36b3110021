// qvd-service: the service tool for the QVD LED display board of a car wash.
#include "app/commandline.h"
#include "app/terminationsignals.h"
#include "protocol/clock.h"
#include "link/portlinks.h"
#include "ports/portsource.h"
#ifdef QVD_WITH_SIMULATOR
#include "sim/simulatorhost.h"
#endif
#include "windows/language.h"
#include "windows/porttexts.h"
#include "windows/qtmessagesink.h"
#include "windows/rendercache.h"
#include "windows/tmain.h"

#include <QApplication>
#include <QPixmapCache>
#include <QSettings>
#include <QStyleFactory>
#include <cstdio>
#include <memory>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

void print(std::FILE *stream, const QString &text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
}

} // namespace

int main(int argc, char **argv) {
    // Read before QApplication exists, so --help and a wrong option need no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const qvd::CommandLine commandLine = qvd::parseCommandLine(arguments);
    if (!commandLine.error.isEmpty()) {
        print(
            stderr,
            QStringLiteral("qvd-service: %1\nTry 'qvd-service --help'.\n").arg(commandLine.error));
        return kExitUsage;
    }
    if (commandLine.help) {
        print(stdout, commandLine.helpText);
        return 0;
    }
    if (commandLine.version) {
        print(stdout, QStringLiteral("qvd-service %1\n").arg(QStringLiteral(QVD_VERSION)));
        return 0;
    }

#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
    // Qt would abort without a display; say what to do instead.
    if (qvd::displayMissing(commandLine, QProcessEnvironment::systemEnvironment())) {
        print(stderr, qvd::noDisplayMessage() + QLatin1Char('\n'));
        return qvd::kExitNoDisplay;
    }
#endif

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qvd-service"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QVD_VERSION));
    // The desktop entry the installed program belongs to (packaging/), so that
    // Wayland desktops show its name and icon for the window.
    QGuiApplication::setDesktopFileName(QStringLiteral("pl.klarvo.QvdService"));
    // The layout's places are those of a classic Windows dialog: group captions
    // on the frame line. -style still wins.
    if (!commandLine.qtStyleGiven)
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Windows")));
    // No pixmaps in Qt's application-wide cache: see kProgramPixmapCacheKiB.
    QPixmapCache::setCacheLimit(qvd::kProgramPixmapCacheKiB);
    // Closing the window ends the program once the port has been closed.
    QApplication::setQuitOnLastWindowClosed(false);

    // The time-out, port, language, address and trace kept between runs.
    QSettings settings(QStringLiteral("Klarvo"), QStringLiteral("qvd-service"));
    // Polish unless English was asked for, now or in an earlier run: the
    // system's locale does not choose.
    const qvd::Language language = commandLine.language.isEmpty()
                                       ? qvd::keptLanguage(settings)
                                       : *qvd::languageFromCode(commandLine.language);
    if (!commandLine.language.isEmpty())
        qvd::keepLanguage(settings, language);
    qvd::WindowTranslations translations;
    if (!translations.use(language))
        print(stderr, QStringLiteral("qvd-service: the %1 translation could not be loaded\n")
                          .arg(qvd::languageCode(language)));

    qvd::SteadyClock clock;
    // A serial port, or a network one for "tcp:HOST:PORT" names.
    qvd::AnyPortLink port;
    const std::unique_ptr<qvd::PortSource> systemPorts = qvd::makeSystemPortSource();
    qvd::PrependedPortSource ports(*systemPorts);

#ifdef QVD_WITH_SIMULATOR
    std::unique_ptr<qvd::SimulatorHost> simulator;
    if (commandLine.simulate) {
        qvd::SimSettings simSettings;
        simSettings.demoLife = true;
        simulator = std::make_unique<qvd::SimulatorHost>(simSettings);
        if (!simulator->startPty()) {
            print(stderr, QStringLiteral("qvd-service: the board simulator could not start: %1\n")
                              .arg(simulator->errorString()));
            return kExitFailure;
        }
        ports.prepend(simulator->portPath(), qvd::simulatorPortDescription());
    }
#else
    if (commandLine.simulate) {
        print(stderr, QStringLiteral("qvd-service: this build has no board simulator\n"));
        return kExitFailure;
    }
#endif
    for (const QString &path : commandLine.ports)
        ports.prepend(path, qvd::commandLinePortDescription());

    qvd::QtMessageSink messages;
    qvd::TMain window(port, ports, messages, clock);
    messages.setParentWindow(&window);
    // Ports named on the command line come before the one kept.
    window.useSettings(settings, !commandLine.simulate && commandLine.ports.isEmpty());
    QObject::connect(&window, &qvd::TMain::terminateRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // SIGTERM and SIGHUP close the window as its close button does: the port
    // is let go, and an upload that runs is finished first.
    qvd::TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &qvd::TerminationSignals::received, &window,
                     &qvd::TMain::closeOnRequest);
    window.placeOnScreen();
    window.show();
    return QApplication::exec();
}
