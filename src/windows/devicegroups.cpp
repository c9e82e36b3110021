#include "windows/devicegroups.h"

#include "windows/displaypreview.h"
#include "windows/mainwindowhooks.h"
#include "windows/numberbox.h"
#include "windows/controlvalues.h"
#include "windows/numericfield.h"
#include "windows/boardtexts.h"
#include "windows/panelcolour.h"
#include "board/registers.h"
#include "windows/tfadres.h"
#include "protocol/frames.h"
#include "windows/messagesink.h"
#include "board/boardsession.h"
#include "board/linkdiagnosis.h"

#include "ui_tmain.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMouseEvent>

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

// The drawn digits' place in the display group.
constexpr QRect kPreviewPlace(108, 30, 42, 116);

} // namespace

DeviceGroups::DeviceGroups(const Ui::TMain &ui, BoardSession &session, MainWindowHooks &hooks,
                           MessageSink &messages, QObject *parent)
    : QObject(parent), m_root(ui.centralwidget), m_session(session), m_hooks(hooks),
      m_messages(messages) {
    m_digitModes = {ui.Combo1cyfra, ui.Combo2cyfra, ui.Combo3cyfra};
    m_editCyfra = ui.EditCyfra;
    // The drawn digits sit between the mode boxes and the big number box, in
    // the room the group leaves there, each beside its mode box; no control
    // moves for them.
    m_preview = new DisplayPreview(ui.GroupCyfry);
    m_preview->setGeometry(kPreviewPlace);
    m_preview->showDisplay(m_session.state().display());
    m_leds = {ui.P1, ui.P2, ui.P3, ui.P4, ui.P5, ui.P6, ui.P7, ui.P8};
    for (QWidget *led : m_leds)
        led->installEventFilter(this);
    m_panelPK1 = ui.PanelPK1;
    m_panelPK2 = ui.PanelPK2;
    m_panelPK1->installEventFilter(this);
    m_panelPK2->installEventFilter(this);
    m_inputs = {ui.IN1, ui.IN2, ui.IN3, ui.IN4, ui.IN5, ui.IN6, ui.IN7, ui.IN8};
    m_panelFAB = ui.PanelFAB;
    m_acp = ui.ACP;
    m_tkr = ui.TKR;
    m_bil = ui.BIL;
    m_editOdkurzacz = ui.EditOdkurzacz;
    m_editDozownik = ui.EditDozownik;
    m_comboTryb = ui.ComboTryb;
    m_labelFirmware = ui.Labelfirmware;
    m_editAdr = ui.EditAdr;

    connect(ui.ButtonCoLed, &QAbstractButton::clicked, this, &DeviceGroups::readDisplay);
    connect(ui.ButtonUstawCyfra, &QAbstractButton::clicked, this, &DeviceGroups::writeDisplay);
    connect(ui.Button7, &QAbstractButton::clicked, this, &DeviceGroups::writeLeds);
    connect(ui.Button8, &QAbstractButton::clicked, this, &DeviceGroups::writeOutputs);
    connect(ui.Button9, &QAbstractButton::clicked, this, &DeviceGroups::readInputs);
    connect(ui.Button5, &QAbstractButton::clicked, this, &DeviceGroups::readVacuumPulse);
    connect(ui.Button6, &QAbstractButton::clicked, this, &DeviceGroups::writeVacuumPulse);
    connect(ui.Button10, &QAbstractButton::clicked, this, &DeviceGroups::readDispenserPulse);
    connect(ui.Button11, &QAbstractButton::clicked, this, &DeviceGroups::writeDispenserPulse);
    connect(ui.Button13, &QAbstractButton::clicked, this, &DeviceGroups::readVersionAndMode);
    connect(ui.Button12, &QAbstractButton::clicked, this, &DeviceGroups::writeMode);
    connect(ui.Button3, &QAbstractButton::clicked, this, &DeviceGroups::resetBoard);
    connect(ui.Button4, &QAbstractButton::clicked, this, &DeviceGroups::openAddressChange);

    // A decoded 1023 has four characters while typing stops at three, so the
    // limit is kept by the key filter and not by the box.
    const int typedLimit =
        m_editCyfra->maxLength() < QLineEdit().maxLength() ? m_editCyfra->maxLength() : 0;
    m_editCyfra->setMaxLength(QLineEdit().maxLength());
    connect(&m_session.state(), &BoardState::changed, this, &DeviceGroups::showField);
    // The board stopped answering or answers again: the drawn digits go grey
    // with the last value it told, or show it as current.
    connect(&m_session.state(), &BoardState::answeringChanged, this, [this] {
        const BoardState &state = m_session.state();
        m_preview->showDisplay(state.display(), state.stale(BoardField::Display));
    });

    m_numberBoxes = {NumberBox::install(
                         m_editCyfra, [this] { tidyDisplayNumber(); }, typedLimit),
                     NumberBox::install(m_editOdkurzacz, [this] { tidyVacuumPulse(); }),
                     NumberBox::install(m_editDozownik, [this] { tidyDispenserPulse(); }),
                     NumberBox::install(m_editAdr, [this] { useTypedAddress(); })};
}

DeviceGroups::~DeviceGroups() {
    // The boxes may outlive this controller; their exit rules must not call into it.
    for (const QPointer<NumberBox> &box : std::as_const(m_numberBoxes))
        delete box.data();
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
        toggleOutput1();
    } else if (panel == m_panelPK2) {
        toggleOutput2();
    } else {
        for (std::size_t i = 0; i < kLedCount; ++i) {
            if (panel == m_leds[i])
                cycleLed(static_cast<int>(i) + 1);
        }
    }
    return false;
}

// ---- Display ----

void DeviceGroups::readDisplay() {
    m_hooks.StopAutoRead();
    m_hooks.MarkDisplayPending();
    showWhenAnswered(m_session.readDisplay());
}

void DeviceGroups::writeDisplay() {
    m_hooks.StopAutoRead();
    const Result<DisplayValue> display = displayOfControls(
        m_editCyfra->text(), {selectedItem(m_digitModes[0]), selectedItem(m_digitModes[1]),
                              selectedItem(m_digitModes[2])});
    // A refused write sends nothing, so the group keeps its look.
    if (!display) {
        refuse(display.error());
        return;
    }
    m_hooks.MarkDisplayPending();
    BoardReply *reply = m_session.writeDisplay(display.value());
    showModelWhenDone(reply, BoardField::Display);
    showWhenAnswered(reply);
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

void DeviceGroups::tidyDisplayNumber() { exitRule(m_editCyfra, kFieldDefault, false); }

// ---- LEDs, outputs, inputs ----

void DeviceGroups::cycleLed(int led) {
    if (led < 1 || led > kLedCount)
        return;
    m_hooks.StopAutoRead();
    const auto i = static_cast<std::size_t>(led - 1);
    // The panel goes on from the value the board holds, or the one chosen since.
    const LedLight chosen = nextLedLight(ledsToWrite()[i]);
    m_ledChoices[i] = chosen;
    setPanelColour(m_leds[i], ledColour(chosen, kGrey));
}

std::array<LedLight, kLedCount> DeviceGroups::ledsToWrite() const {
    const Held<std::array<LedLight, kLedCount>> &held = m_session.state().leds();
    std::array<LedLight, kLedCount> leds{};
    for (std::size_t i = 0; i < kLedCount; ++i) {
        if (m_ledChoices[i])
            leds[i] = *m_ledChoices[i];
        // A field the board left unchanged is never written back as such.
        else if (held.known() && held.value[i] != LedLight::Unchanged)
            leds[i] = held.value[i];
    }
    return leds;
}

std::array<bool, kOutputCount> DeviceGroups::outputsToWrite() const {
    const Held<std::array<bool, kOutputCount>> &held = m_session.state().outputs();
    std::array<bool, kOutputCount> outputs{};
    for (std::size_t k = 0; k < kOutputCount; ++k)
        outputs[k] = m_outputChoices[k].value_or(held.known() && held.value[k]);
    return outputs;
}

void DeviceGroups::writeLeds() {
    m_hooks.StopAutoRead();
    BoardReply *reply = m_session.writeLeds(ledsToWrite());
    showModelWhenDone(reply, BoardField::Leds);
    showWhenAnswered(reply);
}

void DeviceGroups::toggleOutput(std::size_t k) {
    m_hooks.StopAutoRead();
    m_outputChoices[k] = !outputsToWrite()[k];
    showOutput(k);
}

void DeviceGroups::toggleOutput1() { toggleOutput(0); }

void DeviceGroups::toggleOutput2() { toggleOutput(1); }

void DeviceGroups::writeOutputs() {
    m_hooks.StopAutoRead();
    BoardReply *reply = m_session.writeOutputs(outputsToWrite());
    showModelWhenDone(reply, BoardField::Outputs);
    showWhenAnswered(reply);
}

void DeviceGroups::showModelWhenDone(BoardReply *reply, BoardField field) {
    connect(reply, &BoardReply::finished, this, [this, field] { showField(field); });
}

void DeviceGroups::readInputs() {
    m_hooks.StopAutoRead();
    showWhenAnswered(m_session.readInputs());
}

// ---- Pulse times ----

void DeviceGroups::sendPulseRead(std::uint16_t reg, QLineEdit *box) {
    m_hooks.StopAutoRead();
    setBoxColour(box, kGrey);
    BoardReply *reply = m_session.readPulse(reg);
    QPointer<BoardReply> &latest = box == m_editOdkurzacz ? m_vacuumRead : m_dispenserRead;
    latest = reply;
    // An earlier read's answer may have made the box look read since: the
    // latest one failing takes that back.
    connect(reply, &BoardReply::finished, this, [this, reply, box] {
        const QPointer<BoardReply> &now = box == m_editOdkurzacz ? m_vacuumRead : m_dispenserRead;
        if (now == reply && !reply->ok() && reply->error() != BoardReply::Error::Exception)
            setBoxColour(box, kGrey);
    });
    showWhenAnswered(reply);
}

void DeviceGroups::sendPulseWrite(std::uint16_t reg, const QLineEdit *box) {
    m_hooks.StopAutoRead();
    const Result<std::uint8_t> seconds = pulseOfBox(box->text());
    if (!seconds) {
        m_hooks.reportError(seconds.error());
        return;
    }
    showWhenAnswered(m_session.writePulse(reg, seconds.value()));
}

void DeviceGroups::readVacuumPulse() { sendPulseRead(Register::VacuumPulse, m_editOdkurzacz); }
void DeviceGroups::writeVacuumPulse() { sendPulseWrite(Register::VacuumPulse, m_editOdkurzacz); }
void DeviceGroups::readDispenserPulse() { sendPulseRead(Register::DispenserPulse, m_editDozownik); }
void DeviceGroups::writeDispenserPulse() {
    sendPulseWrite(Register::DispenserPulse, m_editDozownik);
}

void DeviceGroups::tidyVacuumPulse() { exitRule(m_editOdkurzacz, kFieldDefault, true); }
void DeviceGroups::tidyDispenserPulse() { exitRule(m_editDozownik, kFieldDefault, true); }

// ---- Mode, version, reset, address ----

void DeviceGroups::readVersionAndMode() {
    m_hooks.StopAutoRead();
    showWhenAnswered(m_session.readVersion());
}

void DeviceGroups::writeMode() {
    m_hooks.StopAutoRead();
    const Result<OperatingMode> mode = modeOfItem(selectedItem(m_comboTryb));
    if (!mode) {
        refuse(mode.error());
        return;
    }
    showWhenAnswered(m_session.writeMode(mode.value()));
}

void DeviceGroups::resetBoard() {
    m_hooks.StopAutoRead();
    showWhenAnswered(m_session.resetBoard());
    // The disconnected state closes the port a second later, time enough for
    // the board's answer to the reset write.
    m_hooks.disconnectAsStop();
}

void DeviceGroups::openAddressChange() {
    m_hooks.StopAutoRead();
    TFAdres dialog(m_session, m_root->window());
    connect(&dialog, &TFAdres::addressCommandSent, this, &DeviceGroups::showWhenAnswered);
    connect(&dialog, &TFAdres::failed, this,
            [this](const Error &error) { m_hooks.reportError(error); });
    dialog.exec();
}

void DeviceGroups::useTypedAddress() {
    if (const Result<void> done = applyExitRule(m_editAdr, kFieldDefault, true); !done) {
        m_hooks.reportError(done.error());
        return;
    }
    const Result<std::uint8_t> address = addressOfBox(m_editAdr->text());
    if (!address) {
        m_hooks.reportError(address.error());
        return;
    }
    m_session.setAddress(address.value());
}

// ---- Answers ----

void DeviceGroups::showWhenAnswered(BoardReply *reply) {
    connect(reply, &BoardReply::finished, this, [this, reply] {
        if (reply->error() == BoardReply::Error::None ||
            reply->error() == BoardReply::Error::Exception)
            apply(reply->decoded());
        else if (reply->error() == BoardReply::Error::NotSent)
            m_hooks.requestNotSent();
        // A command answered in the late window was carried out: said so, with
        // a time-out it would fit in, never left as a request without answer.
        if (reply->error() == BoardReply::Error::None && reply->answeredLate() &&
            reply->request().function == Function::WriteMultiple)
            reportLateCommand(reply->answerMs());
    });
}

void DeviceGroups::reportLateCommand(std::int64_t answerMs) {
    const QString text = lateCommandText(answerMs, m_session.responseTimeout().count(),
                                         suggestedTimeoutMs(answerMs));
    // The box is shown once the reply's handlers have run.
    QMetaObject::invokeMethod(
        this, [this, text] { m_messages.show(MessageSink::Kind::Warning, text); },
        Qt::QueuedConnection);
}

void DeviceGroups::apply(const DecodedAnswer &answer) {
    if (std::holds_alternative<DisplayValue>(answer) ||
        std::holds_alternative<StatusBlock>(answer) ||
        std::holds_alternative<WriteAcknowledged>(answer)) {
        m_hooks.MarkDisplayFresh();
    } else if (const auto *pulse = std::get_if<PulseLength>(&answer)) {
        setBoxColour(pulse->reg == Register::VacuumPulse ? m_editOdkurzacz : m_editDozownik,
                     systemWindowColour());
    } else if (const auto *exception = std::get_if<ExceptionAnswer>(&answer)) {
        qCDebug(lcDevice) << "exception answer, function" << exception->function << "code"
                          << exception->code;
    }
}

void DeviceGroups::showField(BoardField field) {
    const BoardState &state = m_session.state();
    switch (field) {
    case BoardField::Display:
        // A single read and the status block alike: the number's three parts
        // in the big box, the digit modes in theirs, so that "Zapis" writes
        // back what was read.
        m_preview->showDisplay(state.display(), state.stale(BoardField::Display));
        if (const Held<DisplayValue> &display = state.display(); display.known()) {
            for (std::size_t digit = 0; digit < kDigitCount; ++digit)
                showItem(m_digitModes[digit], digitModeItem(display.value.modes[digit]));
            showText(m_editCyfra, display.value.digits());
        }
        break;
    case BoardField::Leds: showLeds(); break;
    case BoardField::Outputs:
        m_outputChoices = {};
        showOutputs();
        break;
    case BoardField::Inputs: showInputs(); break;
    case BoardField::Acceptor: showCount(m_acp, state.acceptor()); break;
    case BoardField::KeyPayment: showCount(m_tkr, state.keyPayment()); break;
    case BoardField::BillReader: showCount(m_bil, state.billReader()); break;
    case BoardField::VacuumPulse:
    case BoardField::DispenserPulse: {
        const bool vacuum = field == BoardField::VacuumPulse;
        const Held<std::uint8_t> &pulse = vacuum ? state.vacuumPulse() : state.dispenserPulse();
        if (pulse.known())
            showText(vacuum ? m_editOdkurzacz : m_editDozownik, QString::number(pulse.value));
        break;
    }
    case BoardField::Version:
    case BoardField::Mode: showFirmware(field); break;
    }
}

void DeviceGroups::showLeds() {
    // The board has told the LEDs' values, or a write of them has ended.
    m_ledChoices = {};
    const Held<std::array<LedLight, kLedCount>> &leds = m_session.state().leds();
    for (const std::size_t i : {4, 5, 6, 7, 0, 1, 2, 3}) {
        // A field the board left unchanged leaves its panel as it is.
        if (!leds.known())
            setPanelColour(m_leds[i], kGrey);
        else if (leds.value[i] != LedLight::Unchanged)
            setPanelColour(m_leds[i], ledColour(leds.value[i], kGrey));
    }
}

void DeviceGroups::showOutput(std::size_t k) {
    QWidget *panel = k == 0 ? m_panelPK1 : m_panelPK2;
    if (!m_outputChoices[k] && !m_session.state().outputs().known())
        setPanelColour(panel, kGrey);
    else
        setPanelColour(panel, activeColour(outputsToWrite()[k]));
}

void DeviceGroups::showOutputs() {
    for (std::size_t k = 0; k < kOutputCount; ++k)
        showOutput(k);
}

void DeviceGroups::showInputs() {
    const Held<InputsValue> &inputs = m_session.state().inputs();
    const auto show = [&inputs](QWidget *panel, bool active) {
        setPanelColour(panel, inputs.known() ? activeColour(active) : kGrey);
    };
    show(m_panelFAB, inputs.value.fab);
    for (std::size_t k = 0; k < kInputCount; ++k)
        show(m_inputs[k], inputs.value.inputs[k]);
}

void DeviceGroups::showCount(QLineEdit *box, const Held<std::uint8_t> &count) {
    showText(box, count.known() ? QString::number(count.value) : QString());
}

void DeviceGroups::showFirmware(BoardField field) {
    const BoardState &state = m_session.state();
    if (field == BoardField::Version && state.version().known()) {
        const QString version = FirmwareInfo{state.version().value, 0}.version();
        m_hooks.setFirmwareVersion(version);
        m_labelFirmware->setText(version);
    }
    if (field == BoardField::Mode && state.mode().known())
        m_comboTryb->setCurrentIndex(modeItem(operatingMode(state.mode().value)));
    if (const std::optional<FirmwareInfo> firmware = state.firmware())
        m_hooks.firmwareRead(*firmware);
}

} // namespace qvd
