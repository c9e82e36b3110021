/*
 * Runs the bus dialog: a range of addresses is scanned through an AddressScan, each answering
 * board becomes a row of the list, and the selected row's display is read once through the session
 * and drawn beside the list. startScan() creates the scan and wires its asking, found and finished
 * signals to the progress bar, the list and the state line. finished() unlocks the controls and
 * then reads any board selected during the scan. A selection goes through boardSelected(),
 * readSelected() and selectedRead(); m_read holds the one read on its way, and m_selectedRead
 * keeps a board from being read twice. showDisconnected() sets a flag that every later scan or
 * read checks first.
 */
#include "windows/busdialog.h"

#include "board/boardsession.h"
#include "windows/boardtexts.h"
#include "windows/displaypreview.h"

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
    // Both boxes take the whole address range and start at its two ends, so a first "Szukaj" asks
    // every address.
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
    // A 0-1 range until a scan sets it to the count of addresses; "%v / %m" then reads e.g. "12 /
    // 247".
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

    // The selected board's display, beside the list.
    auto *previewTitle = new QLabel(tr("Wyświetlacz zaznaczonej płytki"), this);
    previewTitle->setWordWrap(true);
    m_preview = new DisplayPreview(this);
    m_preview->setObjectName(QStringLiteral("BusPreview"));
    m_preview->setFixedSize(132, 64); // wider than tall: the digits side by side
    m_previewState = new QLabel(this);
    m_previewState->setObjectName(QStringLiteral("BusPreviewState"));
    m_previewState->setWordWrap(true);
    auto *previewColumn = new QVBoxLayout;
    previewColumn->addWidget(previewTitle);
    previewColumn->addWidget(m_preview);
    previewColumn->addWidget(m_previewState);
    previewColumn->addStretch(1);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    auto *previewPlace = new QWidget(this);
    previewPlace->setLayout(previewColumn);
    // The column is exactly as wide as the drawn display, so the title and the state text wrap
    // instead of widening it.
    previewPlace->setFixedWidth(m_preview->width());
    auto *middle = new QHBoxLayout;
    middle->addWidget(m_boards, 1);
    middle->addWidget(previewPlace);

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
    layout->addLayout(middle, 1);
    layout->addLayout(bottom);

    connect(m_start, &QPushButton::clicked, this, &BusDialog::startScan);
    connect(m_stop, &QPushButton::clicked, this, &BusDialog::stopScan);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_boards, &QTreeWidget::itemDoubleClicked, this, &BusDialog::itemChosen);
    // Enter on a board picks it, as a double-click does.
    connect(m_boards, &QTreeWidget::itemActivated, this, &BusDialog::itemChosen);
    // The lambda keeps only the current item of the two the signal passes; a null one (the list
    // cleared) shows the prompt to select a board.
    connect(m_boards, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *item) { boardSelected(item); });
    // No button is a default, so Enter in the range boxes or on the list presses none of them.
    m_start->setDefault(false);
    m_start->setAutoDefault(false);
    m_stop->setAutoDefault(false);
    close->setAutoDefault(false);
    // Starts in the idle look: no scan running, no board selected.
    showButtons();
    boardSelected(nullptr);
}

BusDialog::~BusDialog() {
    // Nothing more is asked for a dialog that is gone; its scan goes with it.
    if (m_scan)
        m_scan->disconnect(this);
    if (m_read)
        m_read->disconnect(this);
}

// A scan object that still exists but has finished counts as not scanning, so a new scan may
// start.
bool BusDialog::scanning() const { return m_scan && !m_scan->isFinished(); }

void BusDialog::startScan() {
    // Ignored while a scan runs or once disconnected; showButtons() disables the button then as
    // well.
    if (scanning() || m_disconnected)
        return;
    // The boxes may be in either order: from 30 and to 10 scans 10-30.
    const int from = std::min(m_from->value(), m_to->value());
    const int to = std::max(m_from->value(), m_to->value());
    // The previous, finished scan goes before the new one; m_scan is a QPointer, so a scan already
    // gone gives a null delete, which does nothing.
    delete m_scan.data();
    m_boards->clear();
    boardSelected(nullptr);
    // The maximum is the address count: 10-30 gives 21.
    m_progress->setRange(0, to - from + 1);
    m_progress->setValue(0);
    m_state->setText(tr("Szukanie płytek na adresach %1–%2…").arg(from).arg(to));
    auto *scan = new AddressScan(m_session, from, to, this);
    m_scan = scan;
    connect(scan, &AddressScan::asking, this, &BusDialog::asking);
    connect(scan, &AddressScan::found, this, &BusDialog::found);
    connect(scan, &AddressScan::finished, this, &BusDialog::finished);
    showButtons();
    // The signal goes out before start(), while the scan has not yet sent its first request.
    emit scanningChanged(true);
    scan->start();
}

void BusDialog::stopScan() {
    if (scanning())
        m_scan->stop();
}

void BusDialog::done(int result) {
    // reject() from the close button and Escape end here too, so every way of closing stops a
    // running scan.
    stopScan();
    QDialog::done(result);
}

void BusDialog::asking(int address) {
    // The value is the count of addresses asked before this one: in 10-30, asking address 15 shows
    // 5 / 21. Without a scan the signal is ignored.
    if (m_scan)
        m_progress->setValue(address - m_scan->result().from);
}

namespace {

// The mode box's item text, or "nieznany" with the raw mode byte when modeItem() gives -1 for an
// unknown mode.
QString modeText(const FirmwareInfo &firmware) {
    const int item = modeItem(firmware.mode());
    if (item >= 0)
        return modeItems().value(item);
    return BusDialog::tr("nieznany (%1)").arg(firmware.modeByte);
}

} // namespace

void BusDialog::found(const VersionAnswer &answer) {
    // Each answer appends a row. The address is also kept as an int under Qt::UserRole, which is
    // what itemChosen() and boardSelected() read.
    auto *item = new QTreeWidgetItem(m_boards);
    item->setData(AddressColumn, Qt::UserRole, int(answer.address));
    item->setText(AddressColumn, QString::number(answer.address));
    item->setTextAlignment(AddressColumn, Qt::AlignRight | Qt::AlignVCenter);
    // A refused read shows the exception code and a firmware block its version and mode; anything
    // else leaves the mode column empty.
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
    // A finished signal arriving when no scan is held is ignored.
    if (!m_scan)
        return;
    const AddressScan::Result &result = m_scan->result();
    const int count = static_cast<int>(result.found.size());
    switch (result.outcome) {
    case AddressScan::Outcome::Done:
        // asking() leaves the bar one short at the last address (30 in 10-30 gives 20 / 21), so
        // Done fills it to the maximum.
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
    // No text changes for None, but the buttons and scanningChanged(false) are still updated
    // below.
    case AddressScan::Outcome::None: break;
    }
    showButtons();
    emit scanningChanged(false);
    // A board selected during the scan is read now.
    readSelected();
}

void BusDialog::itemChosen(QTreeWidgetItem *item) {
    if (!item)
        return;
    // The address comes from the row's data, not its text.
    const int address = item->data(AddressColumn, Qt::UserRole).toInt();
    m_state->setText(tr("Okno główne pracuje teraz z płytką pod adresem %1.").arg(address));
    // The dialog stays open; only the state line tells which board the window now uses.
    emit addressChosen(static_cast<std::uint8_t>(address));
}

void BusDialog::showButtons() {
    const bool running = scanning();
    // The range boxes and "Szukaj" are locked while scanning and for good once disconnected;
    // "Zatrzymaj" works only while scanning.
    m_start->setEnabled(!running && !m_disconnected);
    m_stop->setEnabled(running);
    m_from->setEnabled(!running && !m_disconnected);
    m_to->setEnabled(!running && !m_disconnected);
}

void BusDialog::showDisconnected() {
    // Runs once; later calls return at once.
    if (m_disconnected)
        return;
    m_disconnected = true;
    stopScan();
    // The read on its way ends with the port; its end shows nothing more.
    if (m_read) {
        m_read->disconnect(this);
        m_read = nullptr;
    }
    showButtons();
    // An empty held value draws the preview grey.
    m_preview->showDisplay({});
    // Only a selected board's state line says "Rozłączono"; otherwise the prompt to select a board
    // stays.
    if (m_selected)
        showSelectedState(tr("Rozłączono"));
    m_state->setText(tr("Rozłączono: szukanie i odczyt wymagają połączenia. Na liście zostają "
                        "płytki znalezione wcześniej."));
}

// --- the selected board's display ---------------------------------------------

void BusDialog::boardSelected(QTreeWidgetItem *item) {
    // A null item gives 0, meaning no selection, which works because addresses start at 1.
    m_selected = item ? item->data(AddressColumn, Qt::UserRole).toInt() : 0;
    // Each new selection is read afresh, even the same board selected again.
    m_selectedRead = false;
    m_preview->showDisplay({});
    if (!m_selected) {
        showSelectedState(tr("Zaznacz płytkę na liście, by zobaczyć jej wyświetlacz."));
        return;
    }
    if (m_disconnected) {
        showSelectedState(tr("Rozłączono"));
        return;
    }
    readSelected();
}

void BusDialog::readSelected() {
    // Returns for no selection, a board already read, or a disconnected dialog, so the call from
    // finished() reads only a board not yet read.
    if (!m_selected || m_selectedRead || m_disconnected)
        return;
    // A port that failed or is closing is asked nothing; the window says why.
    if (!m_session.isOpen() || m_session.closePending()) {
        showSelectedState(tr("Płytka %1: odczyt przerwany, port nie działa").arg(m_selected));
        return;
    }
    if (scanning()) {
        showSelectedState(tr("Płytka %1: odczyt po zakończeniu szukania").arg(m_selected));
        return;
    }
    // The state is set before the one-at-a-time check, so a board picked during another read shows
    // "odczyt…" at once though its request waits.
    showSelectedState(tr("Płytka %1: odczyt…").arg(m_selected));
    // One at a time: another board selected meanwhile is read after this one.
    if (m_read)
        return;
    // at() asks this address without changing the window's own one. m_read, a QPointer, becomes
    // null if the reply is deleted.
    BoardReply *reply = m_session.at(static_cast<std::uint8_t>(m_selected)).readStatus();
    m_read = reply;
    connect(reply, &BoardReply::finished, this, [this, reply] { selectedRead(*reply); });
}

void BusDialog::selectedRead(const BoardReply &reply) {
    // Cleared first so that the readSelected() call below may send the next request.
    m_read = nullptr;
    const int address = reply.address();
    // Selected elsewhere since: that one is read next.
    if (address != m_selected) {
        readSelected();
        return;
    }
    // Marked read whatever the outcome, so a board that did not answer is not asked again until it
    // is selected anew.
    m_selectedRead = true;
    switch (reply.error()) {
    case BoardReply::Error::None:
        // An answer without error that does not decode to a status block counts as unreadable.
        if (const auto *block = std::get_if<StatusBlock>(&reply.decoded())) {
            m_preview->showDisplay(
                Held<DisplayValue>{block->display, FieldOrigin::Read, m_session.clock().nowMs()});
            showSelectedState(
                tr("Płytka %1 pokazuje „%2”").arg(address).arg(block->display.shown()));
        } else {
            showSelectedState(tr("Płytka %1: nieczytelna odpowiedź").arg(address));
        }
        break;
    case BoardReply::Error::Exception:
        showSelectedState(
            tr("Płytka %1: odmowa odczytu (kod %2)").arg(address).arg(int(reply.exceptionCode())));
        break;
    case BoardReply::Error::Timeout:
        showSelectedState(tr("Płytka %1 nie odpowiada").arg(address));
        break;
    // Both the port failing and a request never sent get the port text.
    case BoardReply::Error::Port:
    case BoardReply::Error::NotSent:
        showSelectedState(tr("Płytka %1: odczyt przerwany, port nie działa").arg(address));
        break;
    }
}

void BusDialog::showSelectedState(const QString &text) { m_previewState->setText(text); }

} // namespace qvd
