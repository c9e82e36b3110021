// flash over several boards: one line per port, all lines at once, the boards
// of a line one after the other, each board's upload as flash does it alone.
// One confirmation for the whole run; each board ends with a summary, and the
// run with the worst board's exit status.
#pragma once

#include "flashjob.h"

#include <QElapsedTimer>
#include <QList>
#include <QStringList>
#include <QTextStream>
#include <functional>
#include <memory>
#include <vector>

namespace qvd::ctl {

class FleetFlashJob : public Job {
public:
    // The run of one board: a session on `options` (its port and address).
    using SessionMaker = std::function<std::unique_ptr<Session>(const GlobalOptions &, Console &)>;

    FleetFlashJob(QString path, QStringList ports, QList<int> addresses, bool yes, bool force,
                  QString reportPath);
    ~FleetFlashJob() override;

    void run(Session &session) override;

    // Each board's session from `maker` (a test's lines) instead of the ports
    // named; the program's signals are not watched then.
    void setSessionMaker(SessionMaker maker) { m_makeSession = std::move(maker); }

protected:
    void start(Session &) override {}

private:
    struct Board;
    struct Line;

    bool confirm(Session &s);
    void startNext(Line &line);
    void boardEnded(Line &line, int exitCode);
    void interrupted(int signalNumber);
    void allEnded();

    // Output.
    void event(QJsonObject object);
    void tellSummary(const Board &board);
    void say(const Line &line, const QString &text);
    void showProgress(Line &line, int blocks, int of);
    void drawProgress();
    void eraseProgress();
    QString where(const Line &line) const;
    QJsonObject summaryJson(const Board &board) const;
    QString summaryText(const Board &board) const;

    QString m_path;
    QStringList m_ports;
    QList<int> m_addresses;
    bool m_yes;
    bool m_force;
    QString m_reportPath;
    SessionMaker m_makeSession;
    Session *m_main = nullptr;
    FirmwareToFlash m_firmware;
    bool m_events = false;          // JSON lines on stdout (--json, or stdout no terminal)
    bool m_progressInPlace = false; // stderr is a terminal
    int m_progressDrawn = 0;        // lines of the progress block on the terminal
    QTextStream m_err;
    std::vector<std::unique_ptr<Line>> m_lines;
    std::vector<std::unique_ptr<Board>> m_boards;
    int m_stopSignal = 0; // a signal came: no further board starts
    bool m_outputLost = false;
    QString m_outputError;
    bool m_ended = false;
};

} // namespace qvd::ctl
