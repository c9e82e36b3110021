// Serves a BoardSimulator on a file descriptor: the master side of a
// pseudo-terminal (optionally behind a symbolic link), a real serial device,
// or a TCP connection (as a serial-to-Ethernet converter in transparent mode).
#pragma once

#include "sim/boardsimulator.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <random>

class QSocketNotifier;
class QTcpServer;

namespace qvd {

class PtyPair;

class SimulatorHost : public QObject {
    Q_OBJECT
public:
    explicit SimulatorHost(SimSettings settings, QObject *parent = nullptr);
    ~SimulatorHost() override;

    // Creates a pseudo-terminal. With linkPath, makes it a symbolic link to the
    // side the tool opens; refuses a path that exists unless it is a dangling
    // symbolic link (left behind by a run that was killed).
    bool startPty(const QString &linkPath = {});
    // Serves a real serial port (raw, 8N1, at the pacing baud or 115200).
    bool startDevice(const QString &devicePath);
    // Listens on "tcp:HOST:PORT" (an IPv6 address in brackets; port 0 takes a
    // free one, see portPath()). One tool at a time: a new connection takes
    // the place of the one before, a connection the tool closes leaves the
    // host listening.
    bool startTcp(const QString &listenName);
    // Closes the port and removes the link we made.
    void stop();
    bool isRunning() const { return m_fd >= 0 || m_server; }
    // Whether a tool is connected (TCP) or the line is open (the others).
    bool isConnected() const { return m_fd >= 0; }
    // Every chunk written leaves this much later, as over a slow network (a
    // round trip's worth: the tool sees its answers this much later).
    void setNetworkLatencyMs(int ms) { m_networkLatencyUs = std::int64_t{ms} * 1000; }

    // The link path if any, else the pseudo-terminal's or the device's path.
    QString portPath() const;
    // The pseudo-terminal's own path (empty when serving a device).
    QString slavePath() const;
    QString errorString() const { return m_error; }

    // Closes our side: the tool sees its port vanish (over TCP: the connection
    // closed; the host goes on listening), and the link we made goes with it.
    // The board keeps its state.
    void dropPort();
    // A new pseudo-terminal (or the device opened again), the link made again
    // to it (refused if something else has taken the link's name meanwhile).
    bool restorePort();
    // The port lost at random moments, on average `meanGap` apart, and back
    // `downFor` later, again and again (a zero gap: never). The moments come
    // from the board's seed.
    void setPortLoss(std::chrono::milliseconds meanGap, std::chrono::milliseconds downFor);
    // How often the port was dropped so far.
    int portsDropped() const { return m_portsDropped; }

    BoardSimulator &board() { return m_board; }
    const BoardSimulator &board() const { return m_board; }
    void setSettings(const SimSettings &settings);

signals:
    void frameReceived(const QByteArray &frame);
    // A tool connected over TCP, or its connection ended.
    void connectionChanged(bool connected);
    void bytesWritten(const QByteArray &bytes);
    // The device failed while served (e.g. the adapter was pulled out).
    void portFailed(const QString &message);
    // dropPort() closed the port; restorePort() opened it again.
    void portDropped();
    void portRestored();

private:
    bool openPty();
    void acceptConnection(qintptr fd);
    bool openDevice();
    bool pointLink(const QString &target);
    void removeLink();
    void watch();
    void unwatch();
    void closeFd();
    void onReadable();
    void onTimerFd();
    void onTimer();
    void collect();
    void flushDue();
    void reschedule();
    void disarm();
    void portLossDue();
    std::int64_t nowUs() const { return m_clock.nsecsElapsed() / 1000; }

    BoardSimulator m_board;
    QElapsedTimer m_clock;
    // Wake-ups to the microsecond: a timer descriptor watched like the line. The
    // millisecond timer stands in only when the system gives no timer descriptor.
    int m_timerFd = -1;
    QSocketNotifier *m_timerNotifier = nullptr;
    QTimer m_timer;
    std::unique_ptr<PtyPair> m_pty;
    QSocketNotifier *m_notifier = nullptr;
    int m_fd = -1;
    QString m_devicePath;
    int m_deviceBaud = 0; // the device's speed; 0: 115200
    QTcpServer *m_server = nullptr;
    std::int64_t m_networkLatencyUs = 0;
    QString m_linkPath;
    bool m_linkMade = false;
    QString m_linkTarget; // where our link points
    QList<TimedChunk> m_pending;
    QString m_error;
    QTimer m_lossTimer;
    std::mt19937 m_lossRng;
    std::chrono::milliseconds m_lossGap{0};
    std::chrono::milliseconds m_lossDown{0};
    int m_portsDropped = 0;
};

} // namespace qvd
