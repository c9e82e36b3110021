/*
 * Reads and writes the main window's persistent time-out and port under fixed keys, and drops keys
 * no longer used.
 */
#include "windows/windowsettings.h"

#include <QSettings>

namespace qvd {

namespace {
const QString kTimeoutKey = QStringLiteral("link/responseTimeoutMs");
const QString kPortKey = QStringLiteral("link/port");
constexpr int kLongestTimeoutMs = 60000;
} // namespace

WindowSettings WindowSettings::load(const QSettings &settings) {
    WindowSettings s;
    bool ok = false;
    const int timeout = settings.value(kTimeoutKey).toInt(&ok);
    // Non-numeric, zero, negative or over-60000 values keep the 200 ms default.
    if (ok && timeout > 0 && timeout <= kLongestTimeoutMs)
        s.responseTimeoutMs = timeout;
    // A missing key gives an empty port.
    s.port = settings.value(kPortKey).toString();
    return s;
}

void WindowSettings::save(QSettings &settings) const {
    settings.setValue(kTimeoutKey, responseTimeoutMs);
    settings.setValue(kPortKey, port);
    // Kept by earlier versions; every run now starts without them.
    settings.remove(QStringLiteral("link/address"));
    settings.remove(QStringLiteral("window/traceShown"));
}

} // namespace qvd
