/*
 * Builds the link details dialog and keeps it in step with the session. showFigures and showLine
 * fill the labels from the diagnosis and the port's line facts. setAnswerTimes points the
 * answer-time plot at the session's data. The time-out spin box is the one control the user sets:
 * a user's change reaches the plot, the suggestion button and the timeoutChosen signal, while
 * setTimeoutMs from the session updates the same parts without emitting. The suggestion button
 * appears only while late answers are the verdict and the suggested time-out is above the current
 * one.
 */
#include "windows/linkdialog.h"

#include "windows/answertimeplot.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace qvd {

namespace {

// Negative figures mean none is known and show as an en dash.
QString msOrDash(int ms) { return ms < 0 ? QStringLiteral("–") : QStringLiteral("%1 ms").arg(ms); }

// The object name lets each label be found by name, and selectable text lets the user copy a
// figure. The label has no parent until a layout places it in the dialog.
QLabel *figureLabel(const char *name) {
    auto *label = new QLabel;
    label->setObjectName(QLatin1String(name));
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

LinkDialog::LinkDialog(QWidget *parent) : QDialog(parent) {
    setObjectName(QStringLiteral("LinkDialog"));
    setWindowTitle(tr("Łącze z tablicą"));

    m_verdict = figureLabel("VerdictText");
    QFont bold = m_verdict->font();
    bold.setBold(true);
    m_verdict->setFont(bold);
    m_sentence = figureLabel("VerdictSentence");
    m_nextStep = figureLabel("VerdictNextStep");
    for (QLabel *label : {m_sentence, m_nextStep}) {
        label->setWordWrap(true);
        // Wide enough for the longest sentence in a few lines.
        label->setMinimumWidth(360);
    }

    m_window = figureLabel("FiguresWindow");
    m_answered = figureLabel("FigureAnswered");
    m_timedOut = figureLabel("FigureTimedOut");
    m_late = figureLabel("FigureLate");
    m_damaged = figureLabel("FigureDamaged");
    m_median = figureLabel("FigureMedian");
    m_slowestLate = figureLabel("FigureSlowestLate");
    m_suggested = figureLabel("FigureSuggested");
    m_line = figureLabel("FigureLine");
    m_lineAdvice = figureLabel("LineAdvice");
    m_lineAdvice->setWordWrap(true);
    m_lineAdvice->setMinimumWidth(360);
    // Hidden until showLine finds a slow USB adapter.
    m_lineAdvice->hide();

    auto *figures = new QFormLayout;
    figures->addRow(m_window);
    figures->addRow(tr("Odpowiedzi:"), m_answered);
    figures->addRow(tr("Bez odpowiedzi:"), m_timedOut);
    figures->addRow(tr("Spóźnione:"), m_late);
    figures->addRow(tr("Uszkodzone:"), m_damaged);
    figures->addRow(tr("Mediana czasu odpowiedzi:"), m_median);
    figures->addRow(tr("Najdłuższa spóźniona odpowiedź:"), m_slowestLate);
    figures->addRow(tr("Proponowany czas oczekiwania:"), m_suggested);
    figures->addRow(tr("Łącze:"), m_line);
    figures->addRow(m_lineAdvice);

    m_timeout = new QSpinBox;
    m_timeout->setObjectName(QStringLiteral("ResponseTimeout"));
    // A new QSpinBox holds 0, so setting this range moves it to 50, which is also what the plot
    // gets as its first time-out below.
    m_timeout->setRange(kMinTimeoutMs, kMaxTimeoutMs);
    m_timeout->setSingleStep(kTimeoutStepMs);
    m_timeout->setSuffix(QStringLiteral(" ms"));
    m_timeout->setAccelerated(true);
    m_applySuggested = new QPushButton;
    m_applySuggested->setObjectName(QStringLiteral("ApplySuggestedTimeout"));
    // Hidden until updateSuggestion has a suggestion to offer.
    m_applySuggested->hide();
    auto *timeoutRow = new QHBoxLayout;
    timeoutRow->addWidget(m_timeout);
    timeoutRow->addWidget(m_applySuggested);
    timeoutRow->addStretch(1);
    figures->addRow(tr("Czas oczekiwania na odpowiedź:"), timeoutRow);

    m_plot = new AnswerTimePlot;
    m_plot->setTimeoutMs(m_timeout->value());
    auto *plotTitle = new QLabel(tr("Czasy odpowiedzi z ostatnich 10 minut:"));
    auto *legend = new QLabel(AnswerTimePlot::legendHtml());
    legend->setObjectName(QStringLiteral("AnswerTimeLegend"));
    legend->setTextFormat(Qt::RichText);
    legend->setWordWrap(true);

    auto *report = new QPushButton(tr("Zapisz raport..."));
    report->setObjectName(QStringLiteral("ButtonReport"));
    // Without auto-default, pressing Enter in the spin box does not trigger a save.
    report->setAutoDefault(false);
    auto *trace = new QPushButton(tr("Zapisz ślad..."));
    trace->setObjectName(QStringLiteral("ButtonSaveTrace"));
    trace->setAutoDefault(false);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->button(QDialogButtonBox::Close)->setText(tr("Zamknij"));
    buttons->addButton(report, QDialogButtonBox::ActionRole);
    buttons->addButton(trace, QDialogButtonBox::ActionRole);

    m_note = figureLabel("SavedNote");
    m_note->setWordWrap(true);
    m_note->hide();

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_verdict);
    layout->addWidget(m_sentence);
    layout->addWidget(m_nextStep);
    layout->addSpacing(6);
    layout->addLayout(figures);
    layout->addSpacing(6);
    layout->addWidget(plotTitle);
    layout->addWidget(m_plot);
    layout->addWidget(legend);
    layout->addSpacing(6);
    layout->addWidget(buttons);
    layout->addWidget(m_note);
    // A fixed-size constraint makes the dialog follow its layout, so it grows and shrinks as the
    // advice and note labels are shown or hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // The plot and the suggestion button are updated before the signal goes out, so a receiver
    // that reads the dialog sees the new time-out everywhere.
    connect(m_timeout, &QSpinBox::valueChanged, this, [this](int ms) {
        m_plot->setTimeoutMs(ms);
        updateSuggestion();
        emit timeoutChosen(ms);
    });
    connect(m_applySuggested, &QPushButton::clicked, this, [this] {
        // setValue emits valueChanged, and with it timeoutChosen, only when the value actually
        // changes, and the spin box clamps it to its range.
        if (m_figures.suggestedTimeoutMs > 0)
            m_timeout->setValue(m_figures.suggestedTimeoutMs); // emits timeoutChosen
    });
    connect(report, &QPushButton::clicked, this, &LinkDialog::reportRequested);
    connect(trace, &QPushButton::clicked, this, &LinkDialog::traceSaveRequested);
    // The Close button only hides the dialog, so its figures and settings are still there when it
    // is shown again.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);
}

void LinkDialog::showFigures(const LinkFigures &f, const LinkAdvice &advice) {
    // Stored before updateSuggestion, which reads the verdict and suggestion from m_figures.
    m_figures = f;
    m_verdict->setText(advice.shortText);
    m_sentence->setText(advice.sentence);
    m_nextStep->setText(advice.nextStep);
    m_window->setText(
        tr("Z ostatnich zapytań: %1 (najwyżej %2)").arg(f.exchanges).arg(LinkDiagnosis::kWindow));
    m_answered->setText(QString::number(f.answered));
    m_timedOut->setText(QString::number(f.timedOut));
    m_late->setText(QString::number(f.late));
    m_damaged->setText(QStringLiteral("%1 %").arg(qRound(f.damagedShare() * 100)));
    m_median->setText(msOrDash(f.medianAnswerMs));
    m_slowestLate->setText(msOrDash(f.lateAnswerMs));
    m_suggested->setText(msOrDash(f.suggestedTimeoutMs));
    updateSuggestion();
    m_plot->refresh();
}

void LinkDialog::showLine(const LineTiming &line) {
    using Kind = LineTiming::Kind;
    switch (line.kind) {
    case Kind::PseudoTerminal: m_line->setText(tr("pseudoterminal (bajty od razu)")); break;
    case Kind::BuiltInUart: m_line->setText(tr("port szeregowy komputera (bajty od razu)")); break;
    case Kind::UsbAdapter:
        m_line->setText(line.latencyTimerMs >= 0
                            ? tr("adapter USB, oddaje bajty co %1 ms").arg(line.latencyTimerMs)
                            : tr("adapter USB"));
        break;
    case Kind::Network: m_line->setText(tr("mostek sieciowy")); break;
    case Kind::Unknown: m_line->setText(QStringLiteral("–")); break;
    }
    // An adapter that holds each "!" back makes every block of an upload wait for it.
    const bool slowAdapter = line.kind == Kind::UsbAdapter && line.latencyTimerMs > 1;
    if (slowAdapter) {
        m_lineAdvice->setText(
            tr("Adapter przetrzymuje bajty do %1 ms: aktualizacja firmware trwa przez to kilka "
               "razy dłużej. Ustaw 1 ms: echo 1 | sudo tee %2 (na stałe: reguła udev z README).")
                .arg(line.latencyTimerMs)
                .arg(line.latencyTimerPath));
    }
    // Setting visibility after the text keeps stale advice hidden once the adapter is no longer
    // slow.
    m_lineAdvice->setVisible(slowAdapter);
}

void LinkDialog::setAnswerTimes(const AnswerTimes *times, const Clock *clock) {
    m_plot->setSource(times, clock);
}

void LinkDialog::setTimeoutMs(int ms) {
    // The blocker keeps valueChanged from firing, so no timeoutChosen goes back to the session.
    // That is why the plot and the suggestion button are updated by hand here.
    const QSignalBlocker blocker(m_timeout);
    m_timeout->setValue(ms);
    m_plot->setTimeoutMs(ms);
    updateSuggestion();
}

int LinkDialog::timeoutMs() const { return m_timeout->value(); }

void LinkDialog::setNote(const QString &text) {
    m_note->setText(text);
    // An empty text hides the line, so no blank row stays under the buttons.
    m_note->setVisible(!text.isEmpty());
}

void LinkDialog::updateSuggestion() {
    // Offered while the late answers are the verdict and the time-out is still shorter.
    const bool offer = m_figures.verdict == LinkVerdict::LateAnswers &&
                       m_figures.suggestedTimeoutMs > m_timeout->value();
    if (offer)
        m_applySuggested->setText(tr("Zastosuj %1 ms").arg(m_figures.suggestedTimeoutMs));
    m_applySuggested->setVisible(offer);
}

} // namespace qvd
