#include "windows/busdialog.h"

#include "board/boardsession.h"
#include "windows/boardtexts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace qvd {

BusDialog::BusDialog(BoardSession &session, QWidget *parent) : QDialog(parent), m_session(session) {
    setObjectName(QStringLiteral("BusDialog"));
    setWindowTitle(tr("Magistrala"));

    auto *range = new QHBoxLayout;
    auto *fromLabel = new QLabel(tr("Adresy od:"), this);
    m_from = new QSpinBox(this);
    m_from->setObjectName(QStringLiteral("BusFrom"));
    auto *toLabel = new QLabel(tr("do:"), this);
    m_to = new QSpinBox(this);
    m_to->setObjectName(QStringLiteral("BusTo"));
    for (QSpinBox *box : {m_from, m_to})
        box->setRange(kFirstAddress, kLastAddress);
    m_from->setValue(kFirstAddress);
    m_to->setValue(kLastAddress);
    fromLabel->setBuddy(m_from);
    toLabel->setBuddy(m_to);
    m_start = new QPushButton(tr("Szukaj"), this);
    m_start->setObjectName(QStringLiteral("ButtonBusScan"));
    m_stop = new QPushButton(tr("Zatrzymaj"), this);
    m_stop->setObjectName(QStringLiteral("ButtonBusStop"));
    range->addWidget(fromLabel);
    range->addWidget(m_from);
    range->addWidget(toLabel);
    range->addWidget(m_to);
    range->addStretch(1);
    range->addWidget(m_start);
    range->addWidget(m_stop);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("BusProgress"));
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->setFormat(QStringLiteral("%v / %m"));

    m_boards = new QTreeWidget(this);
    m_boards->setObjectName(QStringLiteral("BusBoards"));
    m_boards->setRootIsDecorated(false);
    m_boards->setUniformRowHeights(true);
    m_boards->setSelectionMode(QAbstractItemView::SingleSelection);
    m_boards->setHeaderLabels({tr("Adres"), tr("Firmware"), tr("Tryb pracy")});
    m_boards->header()->setStretchLastSection(true);
    m_boards->setColumnWidth(AddressColumn, 60);
    m_boards->setColumnWidth(VersionColumn, 110);
    m_boards->setToolTip(tr("Podwójne kliknięcie: praca z tą płytką w oknie głównym"));
    m_boards->setMinimumSize(320, 180);

    m_state = new QLabel(this);
    m_state->setObjectName(QStringLiteral("BusState"));
    m_state->setWordWrap(true);

    auto *close = new QPushButton(tr("Zamknij"), this);
    close->setObjectName(QStringLiteral("ButtonBusClose"));
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_state, 1);
    bottom->addWidget(close);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(range);
    layout->addWidget(m_progress);
    layout->addWidget(m_boards, 1);
    layout->addLayout(bottom);

    connect(m_start, &QPushButton::clicked, this, &BusDialog::startScan);
    connect(m_stop, &QPushButton::clicked, this, &BusDialog::stopScan);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_boards, &QTreeWidget::itemDoubleClicked, this, &BusDialog::itemChosen);
    // Enter on a board picks it, as a double-click does.
    connect(m_boards, &QTreeWidget::itemActivated, this, &BusDialog::itemChosen);
    m_start->setDefault(false);
    m_start->setAutoDefault(false);
    m_stop->setAutoDefault(false);
    close->setAutoDefault(false);
    showButtons();
}

BusDialog::~BusDialog() {
    // Nothing more is asked for a dialog that is gone; its scan goes with it.
    if (m_scan)
        m_scan->disconnect(this);
}

bool BusDialog::scanning() const { return m_scan && !m_scan->isFinished(); }

void BusDialog::startScan() {
    if (scanning())
        return;
    const int from = std::min(m_from->value(), m_to->value());
    const int to = std::max(m_from->value(), m_to->value());
    delete m_scan.data();
    m_boards->clear();
    m_progress->setRange(0, to - from + 1);
    m_progress->setValue(0);
    m_state->setText(tr("Szukanie płytek na adresach %1–%2…").arg(from).arg(to));
    auto *scan = new AddressScan(m_session, from, to, this);
    m_scan = scan;
    connect(scan, &AddressScan::asking, this, &BusDialog::asking);
    connect(scan, &AddressScan::found, this, &BusDialog::found);
    connect(scan, &AddressScan::finished, this, &BusDialog::finished);
    showButtons();
    emit scanningChanged(true);
    scan->start();
}

void BusDialog::stopScan() {
    if (scanning())
        m_scan->stop();
}

void BusDialog::done(int result) {
    stopScan();
    QDialog::done(result);
}

void BusDialog::asking(int address) {
    if (m_scan)
        m_progress->setValue(address - m_scan->result().from);
}

namespace {

QString modeText(const FirmwareInfo &firmware) {
    const int item = modeItem(firmware.mode());
    if (item >= 0)
        return modeItems().value(item);
    return BusDialog::tr("nieznany (%1)").arg(firmware.modeByte);
}

} // namespace

void BusDialog::found(const VersionAnswer &answer) {
    auto *item = new QTreeWidgetItem(m_boards);
    item->setData(AddressColumn, Qt::UserRole, int(answer.address));
    item->setText(AddressColumn, QString::number(answer.address));
    item->setTextAlignment(AddressColumn, Qt::AlignRight | Qt::AlignVCenter);
    if (answer.refused) {
        item->setText(VersionColumn, tr("odmowa odczytu (kod %1)").arg(int(answer.exceptionCode)));
    } else if (answer.firmware) {
        item->setText(VersionColumn, answer.firmware->version());
        item->setText(ModeColumn, modeText(*answer.firmware));
    } else {
        item->setText(VersionColumn, tr("nieczytelna odpowiedź"));
    }
}

void BusDialog::finished() {
    if (!m_scan)
        return;
    const AddressScan::Result &result = m_scan->result();
    const int count = static_cast<int>(result.found.size());
    switch (result.outcome) {
    case AddressScan::Outcome::Done:
        m_progress->setValue(m_progress->maximum());
        m_state->setText(tr("Przeszukano adresy %1–%2. Znalezione płytki: %3")
                             .arg(result.from)
                             .arg(result.to)
                             .arg(count));
        break;
    case AddressScan::Outcome::Stopped:
        m_state->setText(tr("Zatrzymano. Znalezione płytki: %1").arg(count));
        break;
    case AddressScan::Outcome::LineFailed:
        m_state->setText(tr("Przerwano: port przestał działać (%1). Znalezione płytki: %2")
                             .arg(result.failure.errorText)
                             .arg(count));
        break;
    case AddressScan::Outcome::None: break;
    }
    showButtons();
    emit scanningChanged(false);
}

void BusDialog::itemChosen(QTreeWidgetItem *item) {
    if (!item)
        return;
    const int address = item->data(AddressColumn, Qt::UserRole).toInt();
    m_state->setText(tr("Okno główne pracuje teraz z płytką pod adresem %1.").arg(address));
    emit addressChosen(static_cast<std::uint8_t>(address));
}

void BusDialog::showButtons() {
    const bool running = scanning();
    m_start->setEnabled(!running);
    m_stop->setEnabled(running);
    m_from->setEnabled(!running);
    m_to->setEnabled(!running);
}

} // namespace qvd
