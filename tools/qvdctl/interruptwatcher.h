// Turns SIGINT and SIGTERM into a Qt signal, so a command can end cleanly
// (monitor exits 0, flash refuses to be cut off in the middle).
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
