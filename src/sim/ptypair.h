// A pseudo-terminal pair in raw mode: the master side for the simulated board,
// the slave path for the tool to open as its serial port.
#pragma once

#include <QString>

namespace qvd {

class PtyPair {
public:
    // Check error(): no pseudo-terminal may be had.
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    int masterFd() const { return m_master; }
    // The path the tool opens, e.g. /dev/pts/7.
    QString slavePath() const { return m_slavePath; }
    // Empty when the pair was made; otherwise why not ("openpty failed: ...").
    const QString &error() const { return m_error; }
    // Closes the master side: to the tool the port vanishes.
    void closeMaster();

private:
    int m_master = -1;
    int m_slaveKeep = -1; // keeps the slave side alive between the tool's opens
    QString m_slavePath;
    QString m_error;
};

} // namespace qvd
