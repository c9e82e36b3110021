/*
 * Builds the port lists shown to the user. One source takes the system's serial ports and sorts
 * them in natural order. The other puts ports given by hand first and appends another source's
 * ports behind them, skipping names it already has. In every listing, entry i of names and entry i
 * of devices describe the same port.
 */
#include "ui/portsource.h"

#include <QSerialPortInfo>
#include <algorithm>

namespace qvd {

// Walks both strings together, comparing character by character, except where both have a digit:
// then it consumes the whole digit run on each side and compares the runs as numbers. For example,
// "ttyUSB2" against "ttyUSB10" reaches the runs "2" and "10"; after zero-stripping their lengths
// are 1 and 2, so the result is true.
bool portNameLess(const QString &a, const QString &b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const qsizetype startA = i;
            const qsizetype startB = j;
            while (i < a.size() && a[i].isDigit())
                ++i;
            while (j < b.size() && b[j].isDigit())
                ++j;
            // Compare the runs as numbers: without leading zeros, the longer is larger.
            QStringView runA = QStringView(a).mid(startA, i - startA);
            QStringView runB = QStringView(b).mid(startB, j - startB);
            // Leading zeros are stripped down to one digit, so "000" becomes "0" rather than an
            // empty run.
            while (runA.size() > 1 && runA.front() == u'0')
                runA = runA.mid(1);
            while (runB.size() > 1 && runB.front() == u'0')
                runB = runB.mid(1);
            if (runA.size() != runB.size())
                return runA.size() < runB.size();
            if (const int c = runA.compare(runB); c != 0)
                return c < 0;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // One string ran out first, so the one with fewer characters left comes first: "COM" before
    // "COM1".
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    // Strings that compare equal as numbers, such as "COM01" and "COM1", fall back to plain
    // comparison, which keeps the order strict for std::sort.
    return a < b;
}

// Never returns nullopt, so a failed system query shows as an empty listing.
std::optional<PortListing> SerialPortInfoSource::list() {
    auto ports = QSerialPortInfo::availablePorts();
    std::sort(ports.begin(), ports.end(), [](const QSerialPortInfo &x, const QSerialPortInfo &y) {
        return portNameLess(x.systemLocation(), y.systemLocation());
    });
    PortListing listing;
    for (const QSerialPortInfo &port : ports) {
        QStringList parts;
        // Description, maker and serial number are joined with empties and repeats skipped; a port
        // with none of them shows its port name instead.
        for (const QString &part : {port.description(), port.manufacturer(), port.serialNumber()}) {
            if (!part.isEmpty() && !parts.contains(part))
                parts.append(part);
        }
        listing.names.append(port.systemLocation());
        listing.devices.append(parts.isEmpty() ? port.portName() : parts.join(QStringLiteral(", ")));
    }
    return listing;
}

void PrependedPortSource::prepend(const QString &name, const QString &device) {
    m_first.names.append(name);
    m_first.devices.append(device);
}

std::optional<PortListing> PrependedPortSource::list() {
    std::optional<PortListing> rest = m_rest.list();
    // The result is nullopt only when the other source failed and no port was given by hand;
    // otherwise the hand-given ports are shown, alone if need be.
    if (!rest && m_first.names.isEmpty())
        return std::nullopt;
    PortListing listing = m_first;
    if (rest) {
        for (qsizetype i = 0; i < rest->names.size(); ++i) {
            // A port given by hand may be one the system lists as well.
            if (listing.names.contains(rest->names[i]))
                continue;
            listing.names.append(rest->names[i]);
            // value(i) yields an empty string if the other source gave fewer devices than names,
            // so the two lists stay the same length.
            listing.devices.append(rest->devices.value(i));
        }
    }
    return listing;
}

#ifndef Q_OS_WIN
std::unique_ptr<PortSource> makeSystemPortSource() {
    return std::make_unique<SerialPortInfoSource>();
}
#endif

} // namespace qvd
