// The handlers of the main window's device groups: display, LEDs, outputs,
// inputs, pulse times, mode, reset and address. Takes its controls from the
// main window's form; what they show of the board is the session's model of
// it (BoardState), and a decoded answer only ends a control's wait for it.
#pragma once

#include "board/boardstate.h"
#include "board/decoding.h"
#include "board/requests.h"
#include "protocol/error.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <array>
#include <cstdint>
#include <optional>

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
class DisplayPreview;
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

    // Ends the controls' wait when the reply's answer comes (the display
    // group's colours, a pulse box's grey); what the answer says reaches them
    // through the board's model. A reply that ends without an answer (time-out,
    // port closed) changes nothing, one that never went out is reported
    // through the window. A command whose answer came after the time-out, in
    // the late window, was carried out: a warning box says so, with the time it
    // took and a time-out it would fit in.
    void showWhenAnswered(BoardReply *reply);
    // What a decoded answer ends the wait of.
    void apply(const DecodedAnswer &answer);
    // Shows what the board's model holds in `field` on its controls: a known
    // value, or for an indicator that is not known, grey (a count: empty). The
    // display, the pulse boxes, the version and the mode box keep what they
    // show while their field is not known: the user edits them.
    void showField(BoardField field);

    // What "Zapis" of the LED group and of the outputs group send: the board's
    // value as the model holds it (off while not known), or the user's choice
    // on a panel clicked since.
    std::array<LedLight, kLedCount> ledsToWrite() const;
    std::array<bool, kOutputCount> outputsToWrite() const;

    // Click handlers; the buttons (object names in the form) call them, and so may the window.
    // Display:
    void readDisplay();  // ButtonCoLed
    void writeDisplay(); // ButtonUstawCyfra
    // LEDs, outputs, inputs:
    void cycleLed(int led); // the panels P1 .. P8, led 1-8
    void writeLeds();       // Button7
    void toggleOutput1();   // PanelPK1
    void toggleOutput2();   // PanelPK2
    void writeOutputs();    // Button8
    void readInputs();      // Button9
    // Pulse times:
    void readVacuumPulse();     // Button5
    void writeVacuumPulse();    // Button6
    void readDispenserPulse();  // Button10
    void writeDispenserPulse(); // Button11
    // Mode, version, reset, address:
    void readVersionAndMode(); // Button13
    void writeMode();          // Button12
    void resetBoard();         // Button3
    void openAddressChange();  // Button4

    // Exit rules of the number boxes, as each is left.
    void tidyDisplayNumber();  // EditCyfra
    void tidyVacuumPulse();    // EditOdkurzacz
    void tidyDispenserPulse(); // EditDozownik
    void useTypedAddress();    // EditAdr: the rule, then the session's address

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
    void showLeds();
    void showOutputs();
    void showInputs();
    void showCount(QLineEdit *box, const Held<std::uint8_t> &count);
    void showFirmware(BoardField field);
    void showOutput(std::size_t k);
    void toggleOutput(std::size_t k);
    // After a write that ended: the board's answer has been taken into the
    // model, or the board did not take it; the user's choices go either way.
    void showModelWhenDone(BoardReply *reply, BoardField field);

    QWidget *m_root;
    BoardSession &m_session;
    MainWindowHooks &m_hooks;
    MessageSink &m_messages;

    std::array<QComboBox *, kDigitCount> m_digitModes{};
    QLineEdit *m_editCyfra = nullptr;
    DisplayPreview *m_preview = nullptr;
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

    // Panels clicked since the board last told their value (a read, or an
    // acknowledged write) or since the last write of their group ended.
    std::array<std::optional<LedLight>, kLedCount> m_ledChoices{};
    std::array<std::optional<bool>, kOutputCount> m_outputChoices{};
};

} // namespace qvd
