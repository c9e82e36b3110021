/*
 * Turns a port failure into a PortTrouble and that into the text of the window's box, with every
 * string going through tr() under the PortTexts context. portOpenTrouble and portLostTrouble
 * gather the cause and the extra facts; portTroubleText either picks the permission text or joins
 * the cause, the advice and, for uncertain causes, the system's message. The remaining functions
 * are thin wrappers over these.
 */
#include "windows/porttexts.h"

#include "ports/portsource.h"

#include <QCoreApplication>
#include <optional>

namespace qvd {

namespace {

class PortTexts {
    Q_DECLARE_TR_FUNCTIONS(PortTexts)
public:
    // arg(port, group) fills %1 with the port and both %2 places with the group.
    static QString noPermission(const QString &port, const QString &group) {
        return tr("Brak uprawnień do portu %1: użytkownik nie należy do grupy %2.\n"
                  "Dodaj go do niej poleceniem\n\n"
                  "    sudo usermod -aG %2 $USER\n\n"
                  "a potem wyloguj się i zaloguj ponownie.")
            .arg(port, group);
    }

    static QString cause(const PortTrouble &t) {
        switch (t.cause) {
        case PortCause::Busy:
            // A holderPid of zero or below, such as the -1 that portOpenTrouble starts with, means
            // no holder was found, and the pid is left out of the sentence.
            return t.holderPid > 0
                       ? tr("Portu %1 nie można otworzyć: trzyma go inny program (proces %2).")
                             .arg(t.port)
                             .arg(t.holderPid)
                       : tr("Portu %1 nie można otworzyć: trzyma go inny program.").arg(t.port);
        case PortCause::Missing:
            return tr("Portu %1 nie ma: adapter jest odłączony albo port nazywa się inaczej.")
                .arg(t.port);
        case PortCause::NoRights:
            return tr("Port %1 istnieje, ale ten użytkownik nie może go otworzyć.").arg(t.port);
        case PortCause::Lost:
            return tr("Port %1 przestał działać w trakcie pracy: adapter został odłączony lub "
                      "stracił zasilanie albo port zamknięto po drugiej stronie.")
                .arg(t.port);
        case PortCause::Other: break;
        }
        // Other falls through to here and gets the generic sentence.
        return tr("Nie udało się otworzyć portu %1.").arg(t.port);
    }

    static QString advice(const PortTrouble &t) {
        switch (t.advice()) {
        case PortAdvice::CloseHolder:
            return tr("Zamknij program, który trzyma port (program terminalowy, qvdctl albo drugie "
                      "okno tego programu), i naciśnij START ponownie.");
        case PortAdvice::CheckNameAndAdapter:
            return tr("Sprawdź, czy adapter jest podłączony, i wybierz port z listy (przycisk "
                      "„COM?”).");
        case PortAdvice::JoinGroup:
            // Without a known group there is no command to give, so the user is sent to an
            // administrator.
            return t.group.isEmpty() ? tr("Poproś administratora o prawo do portu.")
                                     : tr("Dołącz do grupy %1 poleceniem\n\n"
                                          "    sudo usermod -aG %1 $USER\n\n"
                                          "a potem wyloguj się i zaloguj ponownie.")
                                           .arg(t.group);
        case PortAdvice::ReconnectAndReopen:
            return tr("Sprawdź adapter i jego kabel, wybierz port z listy (przycisk „COM?”) i "
                      "naciśnij START.");
        case PortAdvice::CheckNameAdapterOwner: break;
        }
        // CheckNameAdapterOwner ends here with the combined check of the name, the adapter and
        // other programs.
        return tr("Sprawdź nazwę portu (przycisk „COM?”), czy adapter jest podłączony i czy "
                  "żaden inny program nie trzyma portu.");
    }

    static QString systemSays(const QString &text) { return tr("Komunikat systemu: %1").arg(text); }

    static QString simulator() { return tr("symulator płytki QVD"); }
    static QString commandLine() { return tr("podany w wierszu poleceń"); }
};

} // namespace

QString noPortPermissionText(const QString &port, const QString &group) {
    return PortTexts::noPermission(port, group);
}

PortTrouble portOpenTrouble(const QString &port, PortOpenError error, const QString &systemText) {
    // Starts with the cause that the port's error maps to, no holder (-1), no group, and the
    // system's text.
    PortTrouble trouble{openFailureCause(error), port, -1, {}, systemText};
    // The rights on the device file say it better than the port's own kind:
    // an open refused for them is no busy port.
    if (const std::optional<QString> group = groupToJoin(port)) {
        trouble.cause = PortCause::NoRights;
        trouble.group = *group;
    }
    // The holder is looked up only after the rights check, so an open that was refused for rights
    // is never searched for a holder.
    if (trouble.cause == PortCause::Busy)
        trouble.holderPid = portHolderPid(port);
#if defined(Q_OS_LINUX)
    // Refused for the rights where the file cannot be examined: dialout, the
    // group of serial ports.
    if (trouble.cause == PortCause::NoRights && trouble.group.isEmpty())
        trouble.group = QStringLiteral("dialout");
#endif
    return trouble;
}

PortTrouble portLostTrouble(const QString &port, const QString &systemText) {
    return PortTrouble{PortCause::Lost, port, -1, {}, systemText};
}

QString portTroubleText(const PortTrouble &trouble) {
    // A user who may not open the port: the group and its command, as before.
    if (trouble.cause == PortCause::NoRights && !trouble.group.isEmpty())
        return noPortPermissionText(trouble.port, trouble.group);
    QString text = PortTexts::cause(trouble) + QStringLiteral("\n\n") + PortTexts::advice(trouble);
    // The system's words tell more only where the cause is not known for sure.
    const bool systemTells = trouble.cause == PortCause::Other || trouble.cause == PortCause::Lost;
    // Only Other and Lost append the system's message, and only when that message is not empty;
    // each part is separated from the one before by a blank line.
    if (systemTells && !trouble.systemText.isEmpty())
        text += QStringLiteral("\n\n") + PortTexts::systemSays(trouble.systemText);
    return text;
}

QString portOpenFailureText(const QString &port, PortOpenError error, const QString &portError) {
    return portTroubleText(portOpenTrouble(port, error, portError));
}

QString portLostText(const QString &port, const QString &portError) {
    return portTroubleText(portLostTrouble(port, portError));
}

QString simulatorPortDescription() { return PortTexts::simulator(); }

QString commandLinePortDescription() { return PortTexts::commandLine(); }

} // namespace qvd
