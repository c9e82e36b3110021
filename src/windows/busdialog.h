// The bus: every board on the line, found by the board layer's address scan
// (the one qvdctl scan runs), listed with its address, firmware version and
// operating mode. A double-click on a board makes its address the window's.
// While a scan runs the window's automatic status reading waits (scanning()).
//
// The board selected in the list has its display drawn beside the list: its
// status block is read once through BoardSession::at() (the window's address
// stays as it is), grey until the answer and when none comes. The read goes
// only while no scan runs (one selected during a scan is read when the scan
// has ended), and one at a time; while it is queued or on the line the
// session is not idle, so the window's automatic reading, which asks only an
// idle line, waits for it.
//
// Once the window has disconnected (STOP, or the port lost), the dialog stays
// open with what it found, and asks nothing more: a scan running stops,
// scanning is disabled, the drawn display is grey (showDisconnected()).
#pragma once

#include "board/procedures.h"

#include <QDialog>
#include <QPointer>
#include <cstdint>

class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace qvd {

class BoardReply;
class BoardSession;
class DisplayPreview;

class BusDialog : public QDialog {
    Q_OBJECT
public:
    // The addresses a board on the bus can have; the range offered at first.
    static constexpr int kFirstAddress = 1;
    static constexpr int kLastAddress = 247;
    // The columns of the list.
    enum Column { AddressColumn, VersionColumn, ModeColumn };

    explicit BusDialog(BoardSession &session, QWidget *parent = nullptr);
    ~BusDialog() override;

    bool scanning() const;
    // "Szukaj": scans the range in the boxes (the other way round when "from"
    // is the larger), the list emptied first.
    void startScan();
    // "Zatrzymaj": asks nothing more. The request already on the line ends by
    // its own time-out; the scan has ended at once.
    void stopScan();
    // The window is no longer connected: a scan stops, nothing more is asked.
    void showDisconnected();
    bool isDisconnected() const { return m_disconnected; }
    // The read of the selected board's display has been asked and not yet answered.
    bool readingDisplay() const { return m_read != nullptr; }

signals:
    // A scan began or ended (finished, stopped or the line failed).
    void scanningChanged(bool scanning);
    // The user picked the board at `address` for the window.
    void addressChosen(std::uint8_t address);

protected:
    // Closing the dialog stops a scan.
    void done(int result) override;

private:
    void asking(int address);
    void found(const VersionAnswer &answer);
    void finished();
    void itemChosen(QTreeWidgetItem *item);
    void showButtons();
    // The selected board's display.
    void boardSelected(QTreeWidgetItem *item);
    void readSelected();
    void selectedRead(const BoardReply &reply);
    void showSelectedState(const QString &text);

    BoardSession &m_session;
    QPointer<AddressScan> m_scan;
    QSpinBox *m_from = nullptr;
    QSpinBox *m_to = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_stop = nullptr;
    QProgressBar *m_progress = nullptr;
    QTreeWidget *m_boards = nullptr;
    QLabel *m_state = nullptr;
    DisplayPreview *m_preview = nullptr;
    QLabel *m_previewState = nullptr;
    int m_selected = 0;          // the selected board's address; 0: none
    bool m_selectedRead = false; // its display read (answered or not) since it was selected
    QPointer<BoardReply> m_read; // the read on its way
    bool m_disconnected = false;
};

} // namespace qvd
