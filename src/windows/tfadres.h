// The address change dialog: writes a new bus address into the board.
#pragma once

#include "protocol/error.h"

#include <QDialog>
#include <memory>

namespace Ui {
class TFAdres;
}

namespace qvd {

class BoardSession;
class BoardReply;

class TFAdres : public QDialog {
    Q_OBJECT
public:
    // As it opens, "Aktualny adres" shows the session's DeviceAddress.
    TFAdres(BoardSession &session, QWidget *parent = nullptr);
    ~TFAdres() override;

    // "Zmień adres" (Button1): sends the command with "Nowy adres" to DeviceAddress and
    // closes. A text that is no number is reported through failed(); the dialog stays.
    void sendNewAddress();
    // Exit rules of the boxes, as each is left.
    void tidyCurrentAddress(); // EditAdres
    void tidyNewAddress();     // EditNAdres

protected:
    // Enter on the focused "Zmień adres" presses it.
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // The address command went out; its answer comes through `reply`.
    void addressCommandSent(qvd::BoardReply *reply);
    // A box's text was no number: the handler ended with this error.
    void failed(const qvd::Error &error);

private:
    std::unique_ptr<Ui::TFAdres> m_ui;
    BoardSession &m_session;
};

} // namespace qvd
