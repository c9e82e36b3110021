#include "windows/porttexts.h"

#include "ports/portsource.h"

#include <QCoreApplication>
#include <optional>

namespace qvd {

namespace {

class PortTexts {
    Q_DECLARE_TR_FUNCTIONS(PortTexts)
public:
    static QString noPermission(const QString &port, const QString &group) {
        return tr("Brak uprawnień do portu %1: użytkownik nie należy do grupy %2.\n"
                  "Dodaj go do niej poleceniem\n\n"
                  "    sudo usermod -aG %2 $USER\n\n"
                  "a potem wyloguj się i zaloguj ponownie.")
            .arg(port, group);
    }
    static QString simulator() { return tr("symulator płytki QVD"); }
    static QString commandLine() { return tr("podany w wierszu poleceń"); }
};

} // namespace

QString noPortPermissionText(const QString &port, const QString &group) {
    return PortTexts::noPermission(port, group);
}

QString portOpenFailureText(const QString &port, const QString &portError) {
    if (const std::optional<QString> group = groupToJoin(port))
        return noPortPermissionText(port, *group);
    return QStringLiteral("%1: %2").arg(port, portError);
}

QString simulatorPortDescription() { return PortTexts::simulator(); }

QString commandLinePortDescription() { return PortTexts::commandLine(); }

} // namespace qvd
