// The address change dialog: writes a new bus address into the board.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TFAdres;
}

namespace qvd {

class ModbusLink;

class TFAdres : public QDialog {
    Q_OBJECT
public:
    // FormCreate: "Aktualny adres" shows the link's DeviceAddress.
    TFAdres(ModbusLink &link, QWidget *parent = nullptr);
    ~TFAdres() override;

    // "Zmień adres": sends the command with "Nowy adres" to DeviceAddress and
    // closes. A text that is no number throws ConvertError; the dialog stays.
    void Button1Click();
    void EditAdresExit();
    void EditNAdresExit();

private:
    std::unique_ptr<Ui::TFAdres> m_ui;
    ModbusLink &m_link;
};

} // namespace qvd
