// The port box of the main window (ComCombo) is 81 px wide: "/dev/ttyUSB0" fits,
// a name under /dev/serial/by-id or a path given with --port does not. The
// whole name and the device behind it are shown where the box cuts them.
#pragma once

#include <QString>
#include <QStringList>

class QComboBox;

namespace qvd {

// "name" and, on a line of its own, the device.
QString portToolTip(const QString &name, const QString &device);

// Gives entry i of `box` the tooltip of names[i] and devices[i], and the box the
// tooltip of the entry it shows, from now on whenever that changes. The box keeps
// its size; its open list is as wide as the longest name.
void describePorts(QComboBox &box, const QStringList &names, const QStringList &devices);

} // namespace qvd
