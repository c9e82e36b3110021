// The bus: every board on the line, found by the board layer's address scan
// (the one qvdctl scan runs), listed with its address, firmware version and
// operating mode. A double-click on a board makes its address the window's.
// While a scan runs the window's automatic status reading waits (scanning()).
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

class BoardSession;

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

    BoardSession &m_session;
    QPointer<AddressScan> m_scan;
    QSpinBox *m_from = nullptr;
    QSpinBox *m_to = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_stop = nullptr;
    QProgressBar *m_progress = nullptr;
    QTreeWidget *m_boards = nullptr;
    QLabel *m_state = nullptr;
};

} // namespace qvd
