#include "windows/tmain.h"
#include "windows/windowplacement.h"

#include "board/decoding.h"
#include "windows/devicegroups.h"
#include "windows/numericfield.h"
#include "windows/boardtexts.h"
#include "windows/busdialog.h"
#include "windows/panelcolour.h"
#include "board/registers.h"
#include "protocol/frames.h"
#include "ports/portsource.h"
#include "windows/fboot.h"
#include "windows/linkadvice.h"
#include "windows/linkdialog.h"
#include "windows/portbox.h"
#include "windows/porttexts.h"
#include "windows/rendercache.h"
#include "windows/statusline.h"
#include "windows/tformjakiecom.h"
#include "windows/tracemodel.h"
#include "windows/windowsettings.h"

#include "ui_tmain.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QLayout>
#include <QLoggingCategory>
#include <QListView>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>

namespace qvd {

Q_LOGGING_CATEGORY(lcWindow, "qvd.window", QtWarningMsg)

namespace {

constexpr int kClientWidth = 713;
constexpr int kClientWidthWithTrace = 1081;
constexpr int kClientHeight = 361;

// Shown through tr() where they are used.
const char *const kConnectedText = QT_TRANSLATE_NOOP("qvd::TMain", "POŁĄCZONY");
const char *const kDisconnectedText = QT_TRANSLATE_NOOP("qvd::TMain", "ROZŁĄCZONY");
const char *const kPortUnavailable = QT_TRANSLATE_NOOP("qvd::TMain", "Port COM niedostępny");
const QString kVersionUnknown = QStringLiteral("x.xx");
const char *const kNotSent = QT_TRANSLATE_NOOP(
    "qvd::TMain", "Polecenie nie zostało wysłane: port zamknięto, zanim nadeszła jego kolej.");

// An 11-pixel sans font: the metrics the layout was drawn for, where the system has them.
QFont windowFont() {
    QFont font;
    font.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")});
    font.setPixelSize(11);
    return font;
}

// The box shows four figures whole (1023, its largest number): Arial's at 96
// pixels are made smaller until they fit, as is a wider face.
QFont digitFont(int room) {
    QFont font;
    font.setFamilies({QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Helvetica"), QStringLiteral("DejaVu Sans")});
    font.setBold(true);
    font.setPixelSize(96);
    while (font.pixelSize() > 24 &&
           QFontMetrics(font).horizontalAdvance(QStringLiteral("1023")) > room)
        font.setPixelSize(font.pixelSize() - 2);
    return font;
}

} // namespace

TMain::TMain(SerialLink &port, PortSource &ports, MessageSink &messages, const Clock &clock,
             QWidget *parent)
    : QMainWindow(parent), ui(std::make_unique<Ui::TMain>()), m_ports(ports),
      m_messages(messages,
                 [this] {
                     if (m_endPending)
                         endProgram();
                 }),
      m_session(port, clock, this) {
    ui->setupUi(this);
    setFont(windowFont());
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    // Frame and text margins take a few pixels on each side.
    ui->EditCyfra->setFont(digitFont(ui->EditCyfra->width() - 12));
    QPalette digits = ui->EditCyfra->palette();
    digits.setColor(QPalette::Text, Qt::blue);
    ui->EditCyfra->setPalette(digits);
    setBoxColour(ui->EditCyfra, systemButtonFaceColour());
    // The display group changes colour twice per automatic read: boxes that
    // paint every pixel of their own spare the group and labels beneath a repaint.
    for (QWidget *box :
         {static_cast<QWidget *>(ui->EditCyfra), static_cast<QWidget *>(ui->Combo1cyfra),
          static_cast<QWidget *>(ui->Combo2cyfra), static_cast<QWidget *>(ui->Combo3cyfra)})
        box->setAttribute(Qt::WA_OpaquePaintEvent);
    // Their two colours come back with every read: painted from kept renderings.
    for (QWidget *box :
         {static_cast<QWidget *>(ui->EditCyfra), static_cast<QWidget *>(ui->Combo1cyfra),
          static_cast<QWidget *>(ui->Combo2cyfra), static_cast<QWidget *>(ui->Combo3cyfra)})
        RenderCache::install(box);

    m_deviceGroups = {ui->GroupCyfry,  ui->GroupWejscia,   ui->GroupWyjscia,  ui->GroupPk,
                      ui->GroupSerwis, ui->GroupOdkurzacz, ui->GroupDozownik, ui->GroupImpulsy};

    setUpTrace();

    m_statusLine = new StatusLine(this);
    m_statusLine->setObjectName(QStringLiteral("LinkStatus"));
    statusBar()->addWidget(m_statusLine, 1);
    setUpLinkDetails();
    updateStatusBar();

    m_timer.setObjectName(QStringLiteral("Timer"));
    m_timer.setInterval(kTickInterval);
    connect(&m_timer, &QTimer::timeout, this, &TMain::tick);
    m_statusTimer.setSingleShot(true);
    m_statusTimer.setInterval(kStatusBarPeriod);
    connect(&m_statusTimer, &QTimer::timeout, this, [this] {
        if (m_statusDirty)
            updateStatusBar();
    });
    connect(&m_session, &BoardSession::closed, this, &TMain::portClosed);

    connect(ui->Button_polacz, &QPushButton::clicked, this, &TMain::startLink);
    connect(ui->Button_rozlacz, &QPushButton::clicked, this, &TMain::stopLink);
    connect(ui->Button1, &QPushButton::clicked, this, &TMain::showPortList);
    // Only the user's choice: refilling the list must not switch the port.
    connect(ui->ComCombo, &QComboBox::activated, this, &TMain::choosePort);
    // Also when StopAutoRead unticks it.
    connect(ui->AutoBox, &QCheckBox::toggled, this, &TMain::switchAutoRead);
    connect(ui->BoxSerwis, &QCheckBox::toggled, this, &TMain::switchTrace);
    connect(ui->Button2, &QPushButton::clicked, this, &TMain::clearTrace);
    connect(ui->ButtonFirmware, &QPushButton::clicked, this, &TMain::openFirmwareUpload);
    connect(ui->ButtonMagistrala, &QPushButton::clicked, this, &TMain::openBus);

    connect(&m_session, &BoardSession::countersChanged, this, &TMain::countersChanged);
    // Reported from the event loop, not from inside the port's own notification:
    // the message box runs an event loop of its own.
    connect(&m_session, &BoardSession::portFailed, this, &TMain::portFailed, Qt::QueuedConnection);

    m_devices = std::make_unique<DeviceGroups>(*ui, m_session, *this, m_messages);

    startDisconnected();

    m_formJakieCOM = new TFormJakieCOM(this);
    m_formJakieCOM->setFont(windowFont());
    connect(m_formJakieCOM, &TFormJakieCOM::refreshRequested, this, &TMain::showPortList);
}

TMain::~TMain() {
    delete m_bus.data();
    saveSettings();
    m_timer.stop();
    m_session.close();
}

void TMain::startDisconnected() {
    // The disconnected state first, so that START ends up enabled exactly when
    // the listing found a port.
    ShowDisconnected();
    RefreshPortList();
    m_session.setAddress(1);
}

// --- Connection states ------------------------------------------------------

void TMain::ShowConnected() {
    if (!m_timer.isActive())
        m_timer.start();
    ui->Edit_logon->setText(tr(kConnectedText));
    setBoxColour(ui->Edit_logon, kLime);
    setDeviceGroupsEnabled(true);
    ui->Button_polacz->setEnabled(false);
    m_connected = true;
    m_portFailureReported = false;
    qCDebug(lcWindow) << "connected to" << m_session.portName();
}

void TMain::ShowDisconnected() {
    m_timer.stop();
    StopAutoRead();
    m_firmwareVersion = kVersionUnknown;
    ui->Edit_logon->setText(tr(kDisconnectedText));
    setBoxColour(ui->Edit_logon, kRed);
    setDeviceGroupsEnabled(false);
    MarkDisplayPending();
    ClearIndicators();
    ui->Button_polacz->setEnabled(true);
    m_connected = false;
    // The bus dialog keeps what it found and asks nothing more.
    if (m_bus)
        m_bus->showDisconnected();
    ClosePortDelayed();
    qCDebug(lcWindow) << "disconnected";
}

void TMain::ClosePortDelayed() {
    if (!m_timer.isActive())
        m_timer.start();
    // A second STOP starts a fresh second.
    m_session.closeDelayed();
}

void TMain::portClosed() {
    qCDebug(lcWindow) << "port closed";
    if (m_closing)
        endProgram();
}

void TMain::endProgram() {
    // A box still open is read first: ending the program would tear it down.
    if (m_messages.anyOpen()) {
        m_endPending = true;
        return;
    }
    m_endPending = false;
    if (m_endRequested)
        return;
    m_endRequested = true;
    emit terminateRequested();
}

void TMain::StopAutoRead() {
    ui->AutoBox->setChecked(false);
    m_ticker.StopAutoRead();
}

namespace {

// Automatic reading marks the display twice every 200 ms: a palette change
// repolishes and repaints, so only real changes are made.
void recolourBox(QWidget *box, std::uint32_t rgb) {
    if (boxColour(box) != rgb) {
        setBoxColour(box, rgb);
        // A combo box drops the attribute with every palette change.
        box->setAttribute(Qt::WA_OpaquePaintEvent);
    }
}

} // namespace

void TMain::MarkDisplayFresh() {
    for (QWidget *box :
         {static_cast<QWidget *>(ui->Combo1cyfra), static_cast<QWidget *>(ui->Combo2cyfra),
          static_cast<QWidget *>(ui->Combo3cyfra)})
        recolourBox(box, systemWindowColour());
    recolourBox(ui->EditCyfra, systemButtonFaceColour());
}

void TMain::MarkDisplayPending() {
    for (QWidget *box :
         {static_cast<QWidget *>(ui->Combo1cyfra), static_cast<QWidget *>(ui->Combo2cyfra),
          static_cast<QWidget *>(ui->Combo3cyfra), static_cast<QWidget *>(ui->EditCyfra)})
        recolourBox(box, kSilver);
}

void TMain::ClearIndicators() {
    const QList<QWidget *> panels{ui->IN1, ui->IN2, ui->IN3,      ui->IN4,      ui->IN5,
                                  ui->IN6, ui->IN7, ui->IN8,      ui->PanelFAB, ui->P1,
                                  ui->P2,  ui->P3,  ui->P4,       ui->P5,       ui->P6,
                                  ui->P7,  ui->P8,  ui->PanelPK1, ui->PanelPK2};
    for (QWidget *panel : panels)
        setPanelColour(panel, kGrey);
    ui->ACP->clear();
    ui->TKR->clear();
    ui->BIL->clear();
}

void TMain::disconnectAsStop() { stopLink(); }

void TMain::setFirmwareVersion(const QString &version) { m_firmwareVersion = version; }

void TMain::firmwareRead(const FirmwareInfo &info) { m_firmwareRead = info; }

void TMain::setDeviceGroupsEnabled(bool enabled) {
    for (QGroupBox *group : std::as_const(m_deviceGroups))
        group->setEnabled(enabled);
}

void TMain::startLink() {
    // Closed, or still closing another port than the one picked since STOP.
    if (ui->ComCombo->currentIndex() >= 0 &&
        (!m_session.isOpen() || m_session.portName() != m_comPortName)) {
        if (!m_session.open(m_comPortName)) {
            updateStatusBar();
            HandleError(Error{Error::Kind::PortOpen,
                              portOpenFailureText(m_comPortName, m_session.portOpenError(),
                                                  m_session.portError())});
            return;
        }
    }
    if (!m_session.isOpen())
        return;
    // Pressed within the second after STOP: the port stays open after all.
    m_session.cancelClose();
    ShowConnected();
    m_devices->showWhenAnswered(m_session.readVersion());
}

void TMain::stopLink() {
    setBoxColour(ui->Edit_logon, kRed);
    ui->Edit_logon->setText(tr(kDisconnectedText));
    ui->ComCombo->setEnabled(true);
    ShowDisconnected();
}

void TMain::closeEvent(QCloseEvent *event) {
    if (!m_closing) {
        m_closing = true;
        m_formJakieCOM->hide();
        m_linkDialog->hide();
        saveSettings();
        // The program ends when the port has been closed, a second from now.
        ShowDisconnected();
    }
    QMainWindow::closeEvent(event);
}

// --- Errors ------------------------------------------------------------------

void TMain::HandleError(const Error &E) {
    const bool portLost = E.kind == Error::Kind::Port;
    // A port that failed fails every write after it: one report is enough.
    if (!(portLost && m_portFailureReported)) {
        if (portLost) {
            m_portFailureReported = true;
            if (m_connected)
                ShowDisconnected();
        }
        ui->Button_polacz->setEnabled(true);
        m_messages.show(MessageSink::Kind::Error, E.text);
        if (E.kind == Error::Kind::Conversion) {
            m_messages.beep();
            m_messages.show(MessageSink::Kind::Error, tr(kPortUnavailable));
        }
    }
    if (m_closing)
        endProgram();
}

void TMain::portFailed(const QString &message) {
    // Lost during a firmware upload: the upload says so in its own words,
    // naming the port and what the board is left in; here only the
    // disconnected state follows.
    if (m_fboot && m_fboot->reportsPortFailure()) {
        m_portFailureReported = true;
        if (m_connected)
            ShowDisconnected();
        ui->Button_polacz->setEnabled(true);
        return;
    }
    // What happened and what to do, the system's words after them.
    HandleError(Error{Error::Kind::Port, portLostText(m_session.portName(), message)});
}

void TMain::requestNotSent() {
    // A close ends every request still queued at once: one message for them all.
    if (m_notSentPending)
        return;
    m_notSentPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_notSentPending = false;
            m_messages.show(MessageSink::Kind::Error, tr(kNotSent));
        },
        Qt::QueuedConnection);
}

// --- Ports -------------------------------------------------------------------

bool TMain::ListSerialPorts(QStringList &target) {
    std::optional<PortListing> listing = m_ports.list();
    if (!listing)
        return false;
    m_portNames = listing->names;
    m_portDevices = listing->devices;
    // Entry i of both lists describes the same port.
    while (m_portDevices.size() < m_portNames.size())
        m_portDevices.append(QString());
    m_portDevices.resize(m_portNames.size());
    target = m_portNames;
    return true;
}

void TMain::RefreshPortList() {
    ui->Button_polacz->setEnabled(false);
    QStringList items;
    for (int i = 0; i < ui->ComCombo->count(); ++i)
        items.append(ui->ComCombo->itemText(i));
    if (ListSerialPorts(items)) {
        ui->ComCombo->clear();
        ui->ComCombo->addItems(items);
        describePorts(*ui->ComCombo, m_portNames, m_portDevices);
    }
    if (ui->ComCombo->itemText(0).isEmpty()) {
        ui->ComCombo->setCurrentIndex(-1);
        return;
    }
    // A refresh never moves an open port to another board: the port in use
    // stays selected while it is listed; only one that went away is replaced.
    const int open = m_session.isOpen() ? ui->ComCombo->findText(m_comPortName) : -1;
    const int pick = open >= 0 ? open : 0;
    ui->ComCombo->setCurrentIndex(pick);
    setComPort(ui->ComCombo->itemText(pick));
    ui->Button_polacz->setEnabled(true);
}

void TMain::setComPort(const QString &name) {
    if (name == m_comPortName)
        return;
    m_comPortName = name;
    // Another port while open: close this one and open the new one.
    m_firmwareRead.reset();
    if (!m_session.switchPort(name)) {
        updateStatusBar();
        const QString text =
            portOpenFailureText(name, m_session.portOpenError(), m_session.portError());
        if (m_connected)
            ShowDisconnected();
        HandleError(Error{Error::Kind::PortOpen, text});
        return;
    }
    saveSettings();
    qCDebug(lcWindow) << "port switched to" << name;
    if (m_connected) {
        // Another board, maybe: nothing of the previous one is shown until it answers.
        ui->Labelfirmware->clear();
        ui->ComboTryb->setCurrentIndex(-1);
        m_firmwareVersion = kVersionUnknown;
        m_firmwareRead.reset();
        m_devices->showWhenAnswered(m_session.readVersion());
    }
}

void TMain::showPortList() {
    m_formJakieCOM->show();
    m_formJakieCOM->raise();
    m_formJakieCOM->clearPorts();
    RefreshPortList();
    m_formJakieCOM->showPorts(m_portNames, m_portDevices);
}

void TMain::choosePort(int index) {
    if (index < 0)
        return;
    ui->Button_polacz->setEnabled(true);
    setComPort(ui->ComCombo->itemText(index));
}

// --- Tick, trace, status bar ---------------------------------------------------

void TMain::tick() {
    // Reads never pile up behind a slow or silent board, and wait while the bus is scanned.
    if (m_ticker.tick() && m_session.isIdle() && !(m_bus && m_bus->scanning())) {
        MarkDisplayPending();
        m_devices->showWhenAnswered(m_session.readStatus());
    }
}

void TMain::switchAutoRead() { m_ticker.switchAutoRead(ui->AutoBox->isChecked()); }

void TMain::switchTrace() {
    m_traceOn = ui->BoxSerwis->isChecked();
    if (m_traceOn) {
        ui->Grouptrm->show();
        m_traceModel->clear();
        m_traceModel->setPaused(false);
    } else {
        ui->Grouptrm->hide();
        m_traceModel->setPaused(true);
    }
    ui->centralwidget->setFixedSize(m_traceOn ? kClientWidthWithTrace : kClientWidth,
                                    kClientHeight);
    placeOnScreen();
    saveSettings();
}

void TMain::placeOnScreen() {
    // The size the fixed layout gives, with the frame the window system adds.
    layout()->activate();
    const QSize decorations = frameGeometry().size() - geometry().size();
    const QSize frame = size() + decorations;
    const QScreen *on = screen();
    if (!on)
        return;
    // A shown window stays where it is when it fits there.
    const QPoint wanted = isVisible() ? pos() : kMainWindowPosition;
    move(fittedWindowPosition(frame, on->availableGeometry(), wanted));
}

void TMain::clearTrace() { m_traceModel->clear(); }

void TMain::setUpTrace() {
    // The view shows the session's own ring: nothing is copied, the ring bounds it.
    m_traceModel = new TraceModel(m_session.trace(), this);
    m_traceModel->setPaused(true);
    ui->trm->setModel(m_traceModel);
    ui->trm->setItemDelegate(new TraceDelegate(ui->trm));
    // The newest line is followed unless the user scrolled back to read.
    connect(m_traceModel, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        const QScrollBar *bar = ui->trm->verticalScrollBar();
        m_traceFollows = m_traceScroll.isActive() || bar->value() == bar->maximum();
    });
    // Scrolled once the view has laid out its new rows: a burst of lines costs one layout.
    m_traceScroll.setSingleShot(true);
    m_traceScroll.setInterval(0);
    connect(&m_traceScroll, &QTimer::timeout, ui->trm, &QListView::scrollToBottom);
    connect(m_traceModel, &QAbstractItemModel::rowsInserted, this, [this] {
        if (m_traceFollows && !m_traceScroll.isActive())
            m_traceScroll.start();
    });
    // The session adds a sent frame to its ring before anyone else hears of it,
    // and received bytes when the link reports them, before these run.
    connect(&m_session, &BoardSession::frameSent, m_traceModel, &TraceModel::refresh);
    connect(&m_session, &BoardSession::bytesReceived, m_traceModel, &TraceModel::refresh);
    connect(&m_session, &BoardSession::echoReceived, m_traceModel, &TraceModel::refresh);
}

void TMain::countersChanged() {
    // Every exchange changes the counters twice; the bar shows the first change
    // at once and the rest at most every kStatusBarPeriod.
    if (m_statusTimer.isActive()) {
        m_statusDirty = true;
        return;
    }
    updateStatusBar();
}

void TMain::updateStatusBar() {
    m_statusDirty = false;
    m_statusTimer.start();
    const LinkCounters &c = m_session.counters();
    const std::int64_t ms = m_session.lastResponseMs();
    const LinkFigures figures = linkFigures();
    m_statusLine->setText(
        tr("Zapytania: %1   Odpowiedzi: %2   Bez odpowiedzi: %3   Spóźnione: %4   "
           "Błędy CRC: %5   Niepasujące: %6   Czas odpowiedzi: %7\n"
           "%8   Czas oczekiwania na odpowiedź: %9 ms")
            .arg(c.requests)
            .arg(c.answers)
            .arg(c.timeouts)
            .arg(c.late)
            .arg(c.crcErrors)
            .arg(c.unmatched)
            .arg(ms < 0 ? QStringLiteral("–") : QStringLiteral("%1 ms").arg(ms))
            .arg(verdictShortText(figures.verdict))
            .arg(m_session.responseTimeout().count()));
    if (m_linkDialog->isVisible()) {
        m_linkDialog->showFigures(figures, linkAdvice(figures, m_comPortName, m_session.address()));
        m_linkDialog->showLine(m_session.lineTiming());
    }
}

// --- The link's details, the time-out, the report -------------------------------

void TMain::setUpLinkDetails() {
    // The verdict goes beneath the counters; a click on either shows the details.
    m_statusLine->setCursor(Qt::PointingHandCursor);
    m_statusLine->setToolTip(tr("Stan łącza: kliknij, aby zobaczyć szczegóły"));
    connect(m_statusLine, &StatusLine::clicked, this, &TMain::showLinkDetails);

    m_linkDialog = new LinkDialog(this);
    m_linkDialog->setFont(windowFont());
    m_linkDialog->setAnswerTimes(&m_session.answerTimes(), &m_session.clock());
    setResponseTimeoutMs(static_cast<int>(m_session.responseTimeout().count()));
    connect(m_linkDialog, &LinkDialog::timeoutChosen, this, &TMain::setResponseTimeoutMs);
    connect(m_linkDialog, &LinkDialog::reportRequested, this, &TMain::saveReport);
    connect(m_linkDialog, &LinkDialog::traceSaveRequested, this, &TMain::saveTrace);
    m_pathChooser = [this](const QString &caption, const QString &fileName) {
        return QFileDialog::getSaveFileName(this, caption, QDir::home().filePath(fileName),
                                            tr("Pliki tekstowe (*.txt);;Wszystkie pliki (*)"));
    };
}

LinkFigures TMain::linkFigures() const {
    LinkFigures figures = m_session.diagnosis();
    // Who holds the port, where its lock file says.
    if (figures.verdict == LinkVerdict::PortBusy)
        figures.holderPid = portHolderPid(m_comPortName);
    return figures;
}

void TMain::showLinkDetails() {
    const LinkFigures figures = linkFigures();
    m_linkDialog->showFigures(figures, linkAdvice(figures, m_comPortName, m_session.address()));
    m_linkDialog->showLine(m_session.lineTiming());
    m_linkDialog->show();
    m_linkDialog->raise();
}

void TMain::setResponseTimeoutMs(int ms) {
    m_session.setResponseTimeout(std::chrono::milliseconds(ms));
    if (m_linkDialog->timeoutMs() != ms)
        m_linkDialog->setTimeoutMs(ms);
    updateStatusBar();
    saveSettings();
}

void TMain::useSettings(QSettings &settings, bool restorePort) {
    // Nothing is written back while the kept values are applied.
    m_settings = nullptr;
    const WindowSettings kept = WindowSettings::load(settings);
    setResponseTimeoutMs(kept.responseTimeoutMs);
    const int portIndex =
        !restorePort || kept.port.isEmpty() ? -1 : ui->ComCombo->findText(kept.port);
    if (portIndex >= 0) {
        ui->ComCombo->setCurrentIndex(portIndex);
        choosePort(portIndex);
    }
    m_settings = &settings;
}

void TMain::saveSettings() {
    if (!m_settings)
        return;
    WindowSettings now;
    now.responseTimeoutMs = static_cast<int>(m_session.responseTimeout().count());
    now.port = m_comPortName;
    now.save(*m_settings);
    m_settings->sync();
}

ServiceReport TMain::serviceReport() const {
    ServiceReport report;
    report.toolVersion = QCoreApplication::applicationVersion();
    report.port = m_comPortName;
    const qsizetype portIndex = m_portNames.indexOf(m_comPortName);
    if (portIndex >= 0 && portIndex < m_portDevices.size())
        report.portDevice = m_portDevices[portIndex];
    report.address = m_session.address();
    report.firmware = m_firmwareRead;
    if (m_firmwareRead && m_firmwareRead->mode() != OperatingMode::Unknown)
        report.modeName = modeItems().value(modeItem(m_firmwareRead->mode()));
    report.counters = m_session.counters();
    report.figures = linkFigures();
    const LinkAdvice advice = linkAdvice(report.figures, m_comPortName, m_session.address());
    report.verdictSentence = (advice.sentence + QLatin1Char(' ') + advice.nextStep).simplified();
    report.answerTimes = m_session.answerTimeFigures();
    report.traceLines = m_session.trace().lastLines(ServiceReport::kTraceLines);
    return report;
}

void TMain::saveReport() {
    saveText(tr("Zapisz raport"),
             QStringLiteral("raport-qvd-%1.txt")
                 .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))),
             serviceReport().text(), tr("Raport"));
}

void TMain::saveTrace() {
    const TraceLog &trace = m_session.trace();
    QString text = trace.lastLines(trace.size()).join(QLatin1Char('\n'));
    if (!text.isEmpty())
        text += QLatin1Char('\n');
    saveText(tr("Zapisz ślad"),
             QStringLiteral("slad-qvd-%1.txt")
                 .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))),
             text, tr("Ślad"));
}

void TMain::saveText(const QString &caption, const QString &fileName, const QString &text,
                     const QString &what) {
    const QString path = m_pathChooser ? m_pathChooser(caption, fileName) : QString();
    if (path.isEmpty())
        return;
    if (const std::optional<WriteFailure> failure = writeWhole(path, text.toUtf8())) {
        m_linkDialog->setNote(QString());
        m_messages.show(MessageSink::Kind::Error,
                        tr("Nie udało się zapisać pliku %1:\n%2")
                            .arg(QDir::toNativeSeparators(path), writeFailureText(*failure)));
        return;
    }
    m_linkDialog->setNote(tr("%1 zapisano w pliku %2").arg(what, QDir::toNativeSeparators(path)));
}

void TMain::openFirmwareUpload() {
    if (m_closeRequested)
        return;
    StopAutoRead();
    // A fresh window for every upload, destroyed when its modal run ends.
    TFboot fboot(
        m_session, m_messages, [this] { disconnectAsStop(); }, this, &m_session.clock());
    fboot.setFont(windowFont());
    // A close asked for during the upload: the firmware window goes once the
    // upload has ended (after a failed write it would wait for its close button).
    connect(&fboot, &TFboot::uploadEnded, &fboot, [this, &fboot] {
        if (m_closeRequested)
            QMetaObject::invokeMethod(
                &fboot, [&fboot] { fboot.closeUnlessRunning(); }, Qt::QueuedConnection);
    });
    m_fboot = &fboot;
    fboot.exec();
    m_fboot = nullptr;
    if (m_closeRequested)
        close();
}

void TMain::openBus() {
    if (m_bus) {
        m_bus->raise();
        return;
    }
    // A fresh dialog each time, window-modal without a loop of its own.
    auto *bus = new BusDialog(m_session, this);
    bus->setAttribute(Qt::WA_DeleteOnClose);
    bus->setFont(windowFont());
    connect(bus, &BusDialog::addressChosen, this, &TMain::busAddressChosen);
    m_bus = bus;
    bus->open();
}

void TMain::busAddressChosen(std::uint8_t address) {
    ui->EditAdr->setText(QString::number(address));
    m_session.setAddress(address);
    // Its version and mode in the window, unless a scan holds the line.
    if (m_connected && !(m_bus && m_bus->scanning()))
        m_devices->showWhenAnswered(m_session.readVersion());
}

void TMain::closeOnRequest() {
    m_closeRequested = true;
    if (m_fboot) {
        // Without an upload its modal run ends with it and the window closes
        // after it; with one, once the upload has ended.
        if (!m_fboot->closeUnlessRunning())
            qCDebug(lcWindow) << "close asked for during a firmware upload: after it";
        return;
    }
    close();
}

} // namespace qvd
