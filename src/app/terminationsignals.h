// SIGTERM and SIGHUP as a Qt signal from the event loop, so that the window
// closes as its close button closes it (and an upload goes on, as it does
// through that button) instead of the program dying with the port held and
// the board perhaps in its bootloader. The handler only writes the signal's
// number to a pipe; a socket notifier reads it. One at a time.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace qvd {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    // The signals' earlier handling back.
    ~TerminationSignals() override;

    // False when the pipe could not be made: the signals end the program as before.
    bool isWatching() const { return m_notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace qvd
