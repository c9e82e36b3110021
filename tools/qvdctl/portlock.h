// Keeps a second qvdctl off a port that a run is using, by whatever name it
// reaches it (/dev/ttyUSB0, a /dev/serial/by-id link, the link of qvd-board-sim):
// the lock belongs to the device itself, its device number, and is taken before
// the port is opened, so the second run neither flushes the first one's input
// nor writes between its requests.
//
// The lock is flock() on a file in the lock directory (/run/lock, /var/lock or
// the temporary directory), named after the device number. The system drops it
// when the process ends however it ends; release() (and the destructor) also
// removes the file.
#pragma once

#include <QString>

namespace qvd::ctl {

// The path that the serial port `port` names: as given, or under /dev when it
// is a bare name such as ttyUSB0.
QString portPath(const QString &port);

// Why `port` cannot be a serial port, in a technician's words ("it is a
// regular file, not a serial port"); empty when it may be one. Looks only at
// the file system: nothing is opened.
QString portPathProblem(const QString &port);

class PortLock {
public:
    enum class Result {
        Locked,   // ours until release()
        InUse,    // another run holds it: holderPid() and holderPort() say which
        Unlocked, // the port cannot be resolved (missing) or no lock file can be made:
                  // go on without; opening the port reports what is wrong
    };

    PortLock() = default;
    ~PortLock();
    PortLock(const PortLock &) = delete;
    PortLock &operator=(const PortLock &) = delete;

    Result acquire(const QString &port);
    void release();
    bool held() const { return m_fd >= 0; }

    // The run that holds the lock, when acquire() gave InUse; -1 / empty when
    // its file does not say.
    qint64 holderPid() const { return m_holderPid; }
    QString holderPort() const { return m_holderPort; }

    // The lock file of the device that `port` names; empty when it names none.
    static QString lockFilePath(const QString &port);

private:
    int m_fd = -1;
    QString m_path;
    qint64 m_holderPid = -1;
    QString m_holderPort;
};

} // namespace qvd::ctl
