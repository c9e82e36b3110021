// The link's details: the verdict in a sentence with the next step, the
// figures behind it, the response time-out, and the service report and trace
// to save. Shown beside the main window, refreshed with the status bar.
#pragma once

#include "board/linkdiagnosis.h"
#include "protocol/portfacts.h"
#include "windows/linkadvice.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QSpinBox;

namespace qvd {

class AnswerTimePlot;
class AnswerTimes;
class Clock;

class LinkDialog : public QDialog {
    Q_OBJECT
public:
    // The response time-outs offered, in ms.
    static constexpr int kMinTimeoutMs = 50;
    static constexpr int kMaxTimeoutMs = 10000;
    static constexpr int kTimeoutStepMs = 50;

    explicit LinkDialog(QWidget *parent = nullptr);

    // Refreshes the answer-time picture too, when its entries changed.
    void showFigures(const LinkFigures &figures, const LinkAdvice &advice);
    // The session's answer times for the picture, on the session's clock.
    void setAnswerTimes(const AnswerTimes *times, const Clock *clock);
    // The time-out the session works with; emits nothing.
    void setTimeoutMs(int ms);
    int timeoutMs() const;
    // What kind of line the port is, and how to speed up an adapter that
    // holds bytes back.
    void showLine(const LineTiming &line);
    // A line under the buttons: what was saved where, or empty.
    void setNote(const QString &text);

signals:
    // The user set the response time-out (with the box or the suggestion's button).
    void timeoutChosen(int ms);
    void reportRequested();
    void traceSaveRequested();

private:
    void updateSuggestion();

    QLabel *m_verdict = nullptr;
    QLabel *m_sentence = nullptr;
    QLabel *m_nextStep = nullptr;
    QLabel *m_window = nullptr;
    QLabel *m_answered = nullptr;
    QLabel *m_timedOut = nullptr;
    QLabel *m_late = nullptr;
    QLabel *m_damaged = nullptr;
    QLabel *m_median = nullptr;
    QLabel *m_slowestLate = nullptr;
    QLabel *m_suggested = nullptr;
    QLabel *m_line = nullptr;
    QLabel *m_lineAdvice = nullptr;
    QSpinBox *m_timeout = nullptr;
    QPushButton *m_applySuggested = nullptr;
    QLabel *m_note = nullptr;
    AnswerTimePlot *m_plot = nullptr;
    LinkFigures m_figures;
};

} // namespace qvd
