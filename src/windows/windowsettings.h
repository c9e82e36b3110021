// What the main window keeps between runs: the response time-out, the port,
// the board's address and whether the trace is shown.
#pragma once

#include <QString>

class QSettings;

namespace qvd {

struct WindowSettings {
    static constexpr int kDefaultTimeoutMs = 200;

    int responseTimeoutMs = kDefaultTimeoutMs;
    QString port;    // empty: the first port listed
    int address = 1; // 0 to 255
    bool traceShown = false;

    // Values missing or out of range keep their defaults.
    static WindowSettings load(const QSettings &settings);
    void save(QSettings &settings) const;
};

} // namespace qvd
