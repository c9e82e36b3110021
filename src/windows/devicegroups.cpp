#include "windows/devicegroups.h"

#include "windows/mainwindowhooks.h"
#include "windows/numberbox.h"
#include "board/numericfield.h"
#include "windows/boardtexts.h"
#include "windows/panelcolour.h"
#include "board/registers.h"
#include "windows/tfadres.h"
#include "protocol/frames.h"
#include "firmware/messagesink.h"
#include "board/boardsession.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <stdexcept>

namespace qvd {

Q_LOGGING_CATEGORY(lcDevice, "qvd.device", QtWarningMsg)

namespace {

// The item index of a mode box; a typed text that is no item counts as none.
int selectedItem(const QComboBox *combo) {
    const int index = combo->currentIndex();
    if (index >= 0 && combo->isEditable() && combo->currentText() != combo->itemText(index))
        return -1;
    return index;
}

// Automatic reading shows the same values every 200 ms: a box is only touched,
// and so repainted, when its text or item changes.
void showText(QLineEdit *box, const QString &text) {
    if (box->text() != text)
        box->setText(text);
}

void showItem(QComboBox *combo, int index) {
    if (combo->currentIndex() != index || combo->currentText() != combo->itemText(index))
        combo->setCurrentIndex(index);
}

QString panelName(const char *prefix, std::size_t number) {
    return QLatin1String(prefix) + QString::number(number);
}

} // namespace

template <class T> T *DeviceGroups::control(const char *name) const {
    T *found = m_root->findChild<T *>(QLatin1String(name));
    if (!found)
        throw std::logic_error(std::string("device control missing: ") + name);
    return found;
}

DeviceGroups::DeviceGroups(QWidget *root, BoardSession &session, MainWindowHooks &hooks,
                           MessageSink &messages, QObject *parent)
    : QObject(parent), m_root(root), m_session(session), m_hooks(hooks), m_messages(messages) {
    m_digitModes = {control<QComboBox>("Combo1cyfra"), control<QComboBox>("Combo2cyfra"),
                    control<QComboBox>("Combo3cyfra")};
    m_editCyfra = control<QLineEdit>("EditCyfra");
    for (std::size_t i = 0; i < kLedCount; ++i) {
        const QByteArray name = panelName("P", i + 1).toLatin1();
        m_leds[i] = control<QWidget>(name.constData());
        m_leds[i]->installEventFilter(this);
    }
    m_panelPK1 = control<QWidget>("PanelPK1");
    m_panelPK2 = control<QWidget>("PanelPK2");
    m_panelPK1->installEventFilter(this);
    m_panelPK2->installEventFilter(this);
    for (std::size_t i = 0; i < kInputCount; ++i) {
        const QByteArray name = panelName("IN", i + 1).toLatin1();
        m_inputs[i] = control<QWidget>(name.constData());
    }
    m_panelFAB = control<QWidget>("PanelFAB");
    m_acp = control<QLineEdit>("ACP");
    m_tkr = control<QLineEdit>("TKR");
    m_bil = control<QLineEdit>("BIL");
    m_editOdkurzacz = control<QLineEdit>("EditOdkurzacz");
    m_editDozownik = control<QLineEdit>("EditDozownik");
    m_comboTryb = control<QComboBox>("ComboTryb");
    m_labelFirmware = control<QLabel>("Labelfirmware");
    m_editAdr = control<QLineEdit>("EditAdr");

    connectButton("ButtonCoLed", &DeviceGroups::ButtonCoLedClick);
    connectButton("ButtonUstawCyfra", &DeviceGroups::ButtonUstawCyfraClick);
    connectButton("Button7", &DeviceGroups::Button7Click);
    connectButton("Button8", &DeviceGroups::Button8Click);
    connectButton("Button9", &DeviceGroups::Button9Click);
    connectButton("Button5", &DeviceGroups::Button5Click);
    connectButton("Button6", &DeviceGroups::Button6Click);
    connectButton("Button10", &DeviceGroups::Button10Click);
    connectButton("Button11", &DeviceGroups::Button11Click);
    connectButton("Button13", &DeviceGroups::Button13Click);
    connectButton("Button12", &DeviceGroups::Button12Click);
    connectButton("Button3", &DeviceGroups::Button3Click);
    connectButton("Button4", &DeviceGroups::Button4Click);

    // A decoded 1023 has four characters while typing stops at three, so the
    // limit is kept by the key filter and not by the box.
    const int typedLimit = m_editCyfra->maxLength() < QLineEdit().maxLength() ? m_editCyfra->maxLength() : 0;
    m_editCyfra->setMaxLength(QLineEdit().maxLength());
    m_numberBoxes = {NumberBox::install(m_editCyfra, [this] { EditCyfraExit(); }, typedLimit),
                     NumberBox::install(m_editOdkurzacz, [this] { EditOdkurzaczExit(); }),
                     NumberBox::install(m_editDozownik, [this] { EditDozownikExit(); }),
                     NumberBox::install(m_editAdr, [this] { EditAdrExit(); })};
}

DeviceGroups::~DeviceGroups() {
    // The boxes may outlive this controller; their exit rules must not call into it.
    for (const QPointer<NumberBox> &box : std::as_const(m_numberBoxes))
        delete box.data();
}

void DeviceGroups::connectButton(const char *name, void (DeviceGroups::*handler)()) {
    connect(control<QAbstractButton>(name), &QAbstractButton::clicked, this, handler);
}

bool DeviceGroups::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    const auto *mouse = static_cast<QMouseEvent *>(event);
    auto *panel = qobject_cast<QWidget *>(watched);
    // A panel of a disabled group takes no clicks, as a disabled control.
    if (!panel || !panel->isEnabled() || mouse->button() != Qt::LeftButton ||
        !panel->rect().contains(mouse->position().toPoint()))
        return false;
    if (panel == m_panelPK1) {
        PanelPK1Click();
    } else if (panel == m_panelPK2) {
        PanelPK2Click();
    } else {
        for (std::size_t i = 0; i < kLedCount; ++i) {
            if (panel == m_leds[i])
                LedPanelClick(static_cast<int>(i) + 1);
        }
    }
    return false;
}

// ---- Display ----

void DeviceGroups::ButtonCoLedClick() {
    m_hooks.StopAutoRead();
    m_hooks.MarkDisplayPending();
    showWhenAnswered(m_session.readDisplay());
}

void DeviceGroups::ButtonUstawCyfraClick() {
    m_hooks.StopAutoRead();
    m_hooks.MarkDisplayPending();
    const Result<std::uint16_t> value =
        displayValue(m_editCyfra->text(), {selectedItem(m_digitModes[0]), selectedItem(m_digitModes[1]),
                                           selectedItem(m_digitModes[2])});
    if (!value) {
        refuse(value.error());
        return;
    }
    showWhenAnswered(m_session.writeDisplay(value.value()));
}

void DeviceGroups::refuse(const Error &error) {
    // A number out of range or a missing mode is the user's to correct; a text
    // that is no number ends the handler as the window's error.
    if (error.kind == Error::Kind::Conversion)
        m_hooks.reportError(error);
    else
        m_messages.show(MessageSink::Kind::Error, encodeErrorText(error));
}

void DeviceGroups::exitRule(QLineEdit *box, const QString &emptyDefault, bool bounded) {
    if (const Result<void> done = applyExitRule(box, emptyDefault, bounded); !done)
        m_hooks.reportError(done.error());
}

void DeviceGroups::EditCyfraExit() { exitRule(m_editCyfra, kFieldDefault, false); }

// ---- LEDs, outputs, inputs ----

void DeviceGroups::LedPanelClick(int led) {
    if (led < 1 || led > kLedCount)
        return;
    m_hooks.StopAutoRead();
    const auto i = static_cast<std::size_t>(led - 1);
    m_ledState[i] = nextLedCount(m_ledState[i]);
    // The panel cycles on from the colour it shows, which a read may have changed.
    setPanelColour(m_leds[i], nextLedPanelColour(panelColour(m_leds[i])));
}

void DeviceGroups::Button7Click() {
    m_hooks.StopAutoRead();
    showWhenAnswered(m_session.writeLeds(ledValue(m_ledState)));
}

void DeviceGroups::PanelPK1Click() {
    m_hooks.StopAutoRead();
    const OutputToggle toggled = toggleOutput(m_outputPK1);
    m_outputPK1 = toggled.value;
    setPanelColour(m_panelPK1, toggled.colour);
}

void DeviceGroups::PanelPK2Click() {
    m_hooks.StopAutoRead();
    const OutputToggle toggled = toggleOutput(m_outputPK2);
    m_outputPK2 = toggled.value;
    setPanelColour(m_panelPK2, toggled.colour);
}

void DeviceGroups::Button8Click() {
    m_hooks.StopAutoRead();
    showWhenAnswered(m_session.writeOutputs(outputsValue(m_outputPK1, m_outputPK2)));
}

void DeviceGroups::Button9Click() {
    m_hooks.StopAutoRead();
    showWhenAnswered(m_session.readInputs());
}

// ---- Pulse times ----

void DeviceGroups::sendPulseRead(std::uint16_t reg, QLineEdit *box) {
    m_hooks.StopAutoRead();
    setBoxColour(box, kGrey);
    showWhenAnswered(m_session.readPulse(reg));
}

void DeviceGroups::sendPulseWrite(std::uint16_t reg, const QLineEdit *box) {
    m_hooks.StopAutoRead();
    const Result<std::uint16_t> value = pulseValue(box->text());
    if (!value) {
        m_hooks.reportError(value.error());
        return;
    }
    showWhenAnswered(m_session.writePulse(reg, value.value()));
}

void DeviceGroups::Button5Click() { sendPulseRead(Register::VacuumPulse, m_editOdkurzacz); }
void DeviceGroups::Button6Click() { sendPulseWrite(Register::VacuumPulse, m_editOdkurzacz); }
void DeviceGroups::Button10Click() { sendPulseRead(Register::DispenserPulse, m_editDozownik); }
void DeviceGroups::Button11Click() { sendPulseWrite(Register::DispenserPulse, m_editDozownik); }

void DeviceGroups::EditOdkurzaczExit() { exitRule(m_editOdkurzacz, kFieldDefault, true); }
void DeviceGroups::EditDozownikExit() { exitRule(m_editDozownik, kFieldDefault, true); }

// ---- Mode, version, reset, address ----

void DeviceGroups::Button13Click() {
    m_hooks.StopAutoRead();
    showWhenAnswered(m_session.readVersion());
}

void DeviceGroups::Button12Click() {
    m_hooks.StopAutoRead();
    const Result<std::uint16_t> command = modeCommand(selectedItem(m_comboTryb));
    if (!command) {
        refuse(command.error());
        return;
    }
    showWhenAnswered(m_session.writeMode(command.value()));
}

void DeviceGroups::Button3Click() {
    m_hooks.StopAutoRead();
    showWhenAnswered(m_session.resetBoard());
    // The disconnected state closes the port a second later, time enough for
    // the board's answer to the reset write.
    m_hooks.disconnectAsStop();
}

void DeviceGroups::Button4Click() {
    m_hooks.StopAutoRead();
    TFAdres dialog(m_session, m_root->window());
    connect(&dialog, &TFAdres::addressCommandSent, this, &DeviceGroups::showWhenAnswered);
    connect(&dialog, &TFAdres::failed, this, [this](const Error &error) { m_hooks.reportError(error); });
    dialog.exec();
}

void DeviceGroups::EditAdrExit() {
    if (const Result<void> done = applyExitRule(m_editAdr, kFieldDefault, true); !done) {
        m_hooks.reportError(done.error());
        return;
    }
    const Result<std::uint8_t> address = addressFromText(m_editAdr->text());
    if (!address) {
        m_hooks.reportError(address.error());
        return;
    }
    m_session.setAddress(address.value());
}

// ---- Answers ----

void DeviceGroups::showWhenAnswered(BoardReply *reply) {
    connect(reply, &BoardReply::finished, this, [this, reply] {
        if (reply->error() == BoardReply::Error::None || reply->error() == BoardReply::Error::Exception)
            apply(reply->decoded());
    });
}

void DeviceGroups::applyIndicator(QWidget *panel, Indicator indicator) {
    if (indicator != Indicator::Unchanged)
        setPanelColour(panel, indicatorColour(indicator, panelColour(panel)));
}

void DeviceGroups::applyDisplay(const DisplayView &view) {
    for (std::size_t digit = 0; digit < kDigitCount; ++digit)
        showItem(m_digitModes[digit], view.modes[digit]);
    showText(m_editCyfra, view.text);
    m_hooks.MarkDisplayFresh();
}

void DeviceGroups::applyInputs(const InputsView &view) {
    applyIndicator(m_panelFAB, view.fab);
    for (std::size_t k = 0; k < kInputCount; ++k)
        applyIndicator(m_inputs[k], view.inputs[k]);
}

void DeviceGroups::apply(const DecodedAnswer &answer) {
    if (const auto *display = std::get_if<DisplayView>(&answer)) {
        applyDisplay(*display);
    } else if (const auto *block = std::get_if<StatusBlockView>(&answer)) {
        applyDisplay(block->display);
        for (const std::size_t i : {4, 5, 6, 7, 0, 1, 2, 3})
            applyIndicator(m_leds[i], block->leds[i]);
        applyIndicator(m_panelPK1, block->pk1);
        applyIndicator(m_panelPK2, block->pk2);
        applyInputs(block->inputs);
        showText(m_acp, QString::number(block->acceptor));
        showText(m_tkr, QString::number(block->keyPayment));
        showText(m_bil, QString::number(block->billReader));
    } else if (const auto *inputs = std::get_if<InputsView>(&answer)) {
        applyInputs(*inputs);
    } else if (const auto *pulse = std::get_if<PulseView>(&answer)) {
        QLineEdit *box = pulse->reg == Register::VacuumPulse ? m_editOdkurzacz : m_editDozownik;
        box->setText(QString::number(pulse->seconds));
        setBoxColour(box, systemWindowColour());
    } else if (const auto *version = std::get_if<VersionView>(&answer)) {
        m_hooks.setFirmwareVersion(version->version);
        m_labelFirmware->setText(version->version);
        m_comboTryb->setCurrentIndex(version->modeIndex);
    } else if (std::holds_alternative<WriteAcknowledged>(answer)) {
        m_hooks.MarkDisplayFresh();
    } else if (const auto *exception = std::get_if<ExceptionAnswer>(&answer)) {
        qCDebug(lcDevice) << "exception answer, function" << exception->function << "code"
                          << exception->code;
    }
}

} // namespace qvd
