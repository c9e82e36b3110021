/*
 * A dialog that shows the serial ports in two plain-text boxes, names and devices, one per line.
 * Its button only emits refreshRequested; whoever connects to that signal supplies the listing
 * through showPorts.
 */
#include "ui/tformjakiecom.h"

#include "ui_tformjakiecom.h"

namespace qvd {

namespace {

QStringList lines(const QPlainTextEdit *memo) {
    const QString text = memo->toPlainText();
    // An empty box gives no lines, where split would give one empty line.
    return text.isEmpty() ? QStringList{} : text.split(u'\n');
}

} // namespace

TFormJakieCOM::TFormJakieCOM(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::TFormJakieCOM>()) {
    ui->setupUi(this);
    connect(ui->Button1, &QPushButton::clicked, this, &TFormJakieCOM::Button1Click);
}

TFormJakieCOM::~TFormJakieCOM() = default;

void TFormJakieCOM::clearPorts() {
    ui->PortyCom->clear();
    ui->DevCom->clear();
}

void TFormJakieCOM::showPorts(const QStringList &names, const QStringList &devices) {
    // Each list goes in one line per entry, so line i of both boxes stays paired only if the
    // caller passes paired lists.
    ui->PortyCom->setPlainText(names.join(u'\n'));
    ui->DevCom->setPlainText(devices.join(u'\n'));
}

QStringList TFormJakieCOM::portLines() const { return lines(ui->PortyCom); }

QStringList TFormJakieCOM::deviceLines() const { return lines(ui->DevCom); }

void TFormJakieCOM::Button1Click() { emit refreshRequested(); }

} // namespace qvd
