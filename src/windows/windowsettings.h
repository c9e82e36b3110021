// What the main window keeps between runs: the response time-out and the port.
// Every run starts at address 1 with the trace off: on a bus of several boards
// the first request must not go to whichever board was used last.
#pragma once

#include <QString>

class QSettings;

namespace qvd {

struct WindowSettings {
    static constexpr int kDefaultTimeoutMs = 200;

    int responseTimeoutMs = kDefaultTimeoutMs;
    QString port; // empty: the first port listed

    // Values missing or out of range keep their defaults.
    static WindowSettings load(const QSettings &settings);
    void save(QSettings &settings) const;
};

} // namespace qvd
