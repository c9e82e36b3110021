#include "windows/windowsettings.h"

#include <QSettings>

namespace qvd {

namespace {
const QString kTimeoutKey = QStringLiteral("link/responseTimeoutMs");
const QString kPortKey = QStringLiteral("link/port");
const QString kAddressKey = QStringLiteral("link/address");
const QString kTraceKey = QStringLiteral("window/traceShown");
constexpr int kLongestTimeoutMs = 60000;
} // namespace

WindowSettings WindowSettings::load(const QSettings &settings) {
    WindowSettings s;
    bool ok = false;
    const int timeout = settings.value(kTimeoutKey).toInt(&ok);
    if (ok && timeout > 0 && timeout <= kLongestTimeoutMs)
        s.responseTimeoutMs = timeout;
    s.port = settings.value(kPortKey).toString();
    const int address = settings.value(kAddressKey).toInt(&ok);
    if (ok && address >= 0 && address <= 255)
        s.address = address;
    s.traceShown = settings.value(kTraceKey, false).toBool();
    return s;
}

void WindowSettings::save(QSettings &settings) const {
    settings.setValue(kTimeoutKey, responseTimeoutMs);
    settings.setValue(kPortKey, port);
    settings.setValue(kAddressKey, address);
    settings.setValue(kTraceKey, traceShown);
}

} // namespace qvd
