// The port box of the main window (ComCombo) is 81 px wide: "/dev/ttyUSB0" fits,
// a name under /dev/serial/by-id or a path given with --port does not. The
// closed box shortens a long name; the whole name and the device
// behind it are in the tooltip, and the open list shows whole names.
#pragma once

#include <QString>
#include <QStringList>

class QComboBox;

namespace qvd {

// "name" and, on a line of its own, the device.
QString portToolTip(const QString &name, const QString &device);

// Gives entry i of `box` the tooltip of names[i] and devices[i], and the box the
// tooltip of the entry it shows, from now on whenever that changes. The box keeps
// its size and, from now on, shows its name as shownPortName() gives it; its
// open list is as wide as the longest name.
void describePorts(QComboBox &box, const QStringList &names, const QStringList &devices);

// The name the closed box shows: its current text; where that is wider than
// its text field, without the directory of ports ("/dev/", "/dev/serial/by-id/")
// and cut in the middle to fit ("usb-FTDI…port0").
QString shownPortName(const QComboBox &box);

} // namespace qvd
