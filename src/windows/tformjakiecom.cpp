#include "windows/tformjakiecom.h"

#include "ui_tformjakiecom.h"

#include <QScreen>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace qvd {

namespace {

// The places of the form as designed: 8 px margins, the port list 81 px wide,
// the device list 185 px wide overlapping it by one pixel, 281 x 202 in all.
constexpr int kMargin = 8;
constexpr int kPortsWidth = 81;
constexpr int kDevicesWidth = 185;
constexpr int kHeight = 202;
// Without a screen to measure, the window grows no wider than this.
constexpr int kWidestWithoutScreen = 1024;

QStringList lines(const QPlainTextEdit *memo) {
    const QString text = memo->toPlainText();
    return text.isEmpty() ? QStringList{} : text.split(u'\n');
}

// The width at which `memo` shows its longest line whole, at least `least`.
int widthForLines(const QPlainTextEdit *memo, const QStringList &text, int least) {
    const QFontMetrics metrics(memo->font());
    int widest = 0;
    for (const QString &line : text)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const int margin = static_cast<int>(std::ceil(memo->document()->documentMargin()));
    int width = widest + 2 * margin + 2 * memo->frameWidth() + memo->cursorWidth() + 2;
    // Lines below the bottom bring the vertical scroll bar, which takes its width.
    const int textHeight = static_cast<int>(text.size()) * metrics.lineSpacing() + 2 * margin;
    if (textHeight > memo->height() - 2 * memo->frameWidth())
        width += memo->verticalScrollBar()->sizeHint().width();
    return std::max(least, width);
}

} // namespace

TFormJakieCOM::TFormJakieCOM(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      ui(std::make_unique<Ui::TFormJakieCOM>()) {
    ui->setupUi(this);
    connect(ui->Button1, &QPushButton::clicked, this, &TFormJakieCOM::refreshPorts);
}

TFormJakieCOM::~TFormJakieCOM() = default;

void TFormJakieCOM::clearPorts() {
    ui->PortyCom->clear();
    ui->DevCom->clear();
}

void TFormJakieCOM::showPorts(const QStringList &names, const QStringList &devices) {
    fitColumns(names, devices);
    ui->PortyCom->setPlainText(names.join(u'\n'));
    ui->DevCom->setPlainText(devices.join(u'\n'));
}

void TFormJakieCOM::fitColumns(const QStringList &names, const QStringList &devices) {
    int portsWidth = widthForLines(ui->PortyCom, names, kPortsWidth);
    int devicesWidth = widthForLines(ui->DevCom, devices, kDevicesWidth);
    const QScreen *screen = parentWidget() ? parentWidget()->screen() : this->screen();
    const int widest =
        screen ? screen->availableGeometry().width() - 2 * kMargin : kWidestWithoutScreen;
    // Too wide for the screen: the device list gives way first, then the port
    // list; what is cut then scrolls.
    const auto total = [&] { return kMargin + portsWidth - 1 + devicesWidth + kMargin; };
    if (total() > widest)
        devicesWidth = std::max(kDevicesWidth, devicesWidth - (total() - widest));
    if (total() > widest)
        portsWidth = std::max(kPortsWidth, portsWidth - (total() - widest));

    const QRect ports = ui->PortyCom->geometry();
    ui->PortyCom->setGeometry(ports.x(), ports.y(), portsWidth, ports.height());
    const QRect devicesPlace = ui->DevCom->geometry();
    ui->DevCom->setGeometry(ports.x() + portsWidth - 1, devicesPlace.y(), devicesWidth,
                            devicesPlace.height());
    const int width = total();
    ui->Label1->resize(width - 2 * kMargin, ui->Label1->height());
    ui->Button1->resize(width - 2 * kMargin, ui->Button1->height());
    setFixedSize(width, kHeight);
}

QStringList TFormJakieCOM::portLines() const { return lines(ui->PortyCom); }

QStringList TFormJakieCOM::deviceLines() const { return lines(ui->DevCom); }

void TFormJakieCOM::refreshPorts() { emit refreshRequested(); }

} // namespace qvd
