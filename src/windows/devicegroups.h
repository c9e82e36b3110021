// The handlers of the main window's device groups: display, LEDs, outputs,
// inputs, pulse times, mode, reset and address. Takes its controls from the
// main window's form and applies decoded answers to them.
#pragma once

#include "board/decoding.h"
#include "board/requests.h"
#include "protocol/error.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <array>
#include <cstdint>

class QComboBox;
class QLabel;
class QLineEdit;
class QAbstractButton;
class QWidget;

namespace Ui {
class TMain;
}

namespace qvd {

class NumberBox;
class MainWindowHooks;
class MessageSink;
class BoardSession;
class BoardReply;

class DeviceGroups : public QObject {
    Q_OBJECT
public:
    // Connects the device controls of the main window's form.
    DeviceGroups(const Ui::TMain &ui, BoardSession &session, MainWindowHooks &hooks,
                 MessageSink &messages, QObject *parent = nullptr);
    ~DeviceGroups() override;

    // Shows the reply's answer on the controls when it comes; a reply that ends
    // without an answer (time-out, port closed) changes nothing, one that never
    // went out is reported through the window. A command whose answer came
    // after the time-out, in the late window, was carried out: a warning box
    // says so, with the time it took and a time-out it would fit in.
    void showWhenAnswered(BoardReply *reply);
    // Shows a decoded answer on the controls (register 100 included: Labelfirmware,
    // ComboTryb and FirmwareVersion through the hooks).
    void apply(const DecodedAnswer &answer);

    const LedState &ledState() const { return m_ledState; }
    std::uint8_t outputPK1() const { return m_outputPK1; }
    std::uint8_t outputPK2() const { return m_outputPK2; }

    // Click handlers; the buttons call them, and so may the window.
    void ButtonCoLedClick();
    void ButtonUstawCyfraClick();
    void LedPanelClick(int led); // P1Click .. P8Click, led 1-8
    void Button7Click();
    void PanelPK1Click();
    void PanelPK2Click();
    void Button8Click();
    void Button9Click();
    void Button5Click();
    void Button6Click();
    void Button10Click();
    void Button11Click();
    void Button13Click();
    void Button12Click();
    void Button3Click();
    void Button4Click();

    // Exit rules of the number boxes.
    void EditCyfraExit();
    void EditOdkurzaczExit();
    void EditDozownikExit();
    void EditAdrExit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refuse(const Error &error);
    void reportLateCommand(std::int64_t answerMs);
    void exitRule(QLineEdit *box, const QString &emptyDefault, bool bounded);
    void sendPulseRead(std::uint16_t reg, QLineEdit *box);
    void sendPulseWrite(std::uint16_t reg, const QLineEdit *box);
    // `text` is the big box's: the digits of a single read, or what the board
    // shows for the status block.
    void applyDisplay(const DisplayValue &value, const QString &text);
    void applyInputs(const InputsValue &value);
    void applyLed(QWidget *panel, LedLight light);
    void applyActive(QWidget *panel, bool active);

    QWidget *m_root;
    BoardSession &m_session;
    MainWindowHooks &m_hooks;
    MessageSink &m_messages;

    std::array<QComboBox *, kDigitCount> m_digitModes{};
    QLineEdit *m_editCyfra = nullptr;
    std::array<QWidget *, kLedCount> m_leds{};
    QWidget *m_panelPK1 = nullptr;
    QWidget *m_panelPK2 = nullptr;
    std::array<QWidget *, kInputCount> m_inputs{};
    QWidget *m_panelFAB = nullptr;
    QLineEdit *m_acp = nullptr;
    QLineEdit *m_tkr = nullptr;
    QLineEdit *m_bil = nullptr;
    QLineEdit *m_editOdkurzacz = nullptr;
    QLineEdit *m_editDozownik = nullptr;
    QComboBox *m_comboTryb = nullptr;
    QLabel *m_labelFirmware = nullptr;
    QLineEdit *m_editAdr = nullptr;

    QList<QPointer<NumberBox>> m_numberBoxes;
    // The latest read of each pulse box: a failed one leaves its box grey.
    QPointer<BoardReply> m_vacuumRead;
    QPointer<BoardReply> m_dispenserRead;

    LedState m_ledState{};
    std::uint8_t m_outputPK1 = 0;
    std::uint8_t m_outputPK2 = 0;
};

} // namespace qvd
