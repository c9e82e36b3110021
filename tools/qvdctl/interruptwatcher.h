// Turns SIGINT, SIGTERM, SIGHUP and SIGPIPE into a Qt signal, so a run can end
// cleanly: the port closed and its lock removed (monitor exits 0, flash
// refuses to be cut off in the middle). One at a time.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace qvd::ctl {

class InterruptWatcher : public QObject {
    Q_OBJECT
public:
    explicit InterruptWatcher(QObject *parent = nullptr);
    ~InterruptWatcher() override;

signals:
    void interrupted(int signalNumber);

private:
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
};

} // namespace qvd::ctl
