#include "windows/tfadres.h"

#include "windows/numberbox.h"
#include "windows/controlvalues.h"
#include "windows/numericfield.h"
#include "board/registers.h"
#include "board/requests.h"
#include "protocol/frames.h"
#include "board/boardsession.h"
#include "ui_fadres.h"

#include <QKeyEvent>

namespace qvd {

TFAdres::TFAdres(BoardSession &session, QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::TFAdres>()), m_session(session) {
    m_ui->setupUi(this);
    // A window takes no font from its owner by itself: the layout is drawn for the main window's.
    if (parent)
        setFont(parent->window()->font());
    setFixedSize(144, 128);
    m_ui->EditAdres->setText(QString::number(m_session.address()));
    NumberBox::install(m_ui->EditAdres, [this] { tidyCurrentAddress(); });
    NumberBox::install(m_ui->EditNAdres, [this] { tidyNewAddress(); });
    connect(m_ui->Button1, &QPushButton::clicked, this, &TFAdres::sendNewAddress);
    // The button holds the focus, so Enter or Space sends at once. It is no
    // default button: Enter in a box only applies that box's rule.
    m_ui->Button1->installEventFilter(this);
    m_ui->Button1->setFocus();
}

bool TFAdres::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_ui->Button1 && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & ~Qt::KeypadModifier)) {
            m_ui->Button1->click();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

TFAdres::~TFAdres() {
    // Leaving a box while the dialog is taken apart must not run its exit rule.
    qDeleteAll(findChildren<NumberBox *>());
}

void TFAdres::sendNewAddress() {
    const Result<std::uint8_t> newAddress = addressOfBox(m_ui->EditNAdres->text());
    if (!newAddress) {
        emit failed(newAddress.error());
        return;
    }
    emit addressCommandSent(m_session.changeAddress(newAddress.value()));
    close();
}

void TFAdres::tidyCurrentAddress() {
    if (const Result<void> done = applyExitRule(m_ui->EditAdres, kFieldDefault, true); !done)
        emit failed(done.error());
}

void TFAdres::tidyNewAddress() {
    if (const Result<void> done = applyExitRule(m_ui->EditNAdres, kNewAddressDefault, true); !done)
        emit failed(done.error());
}

} // namespace qvd
