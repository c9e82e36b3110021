// The port list window "Porty COM": port names beside the system's device names.
#pragma once

#include <QDialog>
#include <QStringList>
#include <memory>

namespace Ui {
class TFormJakieCOM;
}

namespace qvd {

class TFormJakieCOM : public QDialog {
    Q_OBJECT
public:
    explicit TFormJakieCOM(QWidget *parent = nullptr);
    ~TFormJakieCOM() override;

    // Empties both lists.
    void clearPorts();
    // One line per port in each list: the port name and, on the same line, its
    // device. A list too narrow for its longest line grows, and the window with
    // it, up to the screen's width; the controls keep their places.
    void showPorts(const QStringList &names, const QStringList &devices);

    QStringList portLines() const;
    QStringList deviceLines() const;

signals:
    // "Odświerz": the main window lists the ports again and shows them here.
    void refreshRequested();

private:
    void refreshPorts(); // Button1 "Odświerz"
    void fitColumns(const QStringList &names, const QStringList &devices);

    std::unique_ptr<Ui::TFormJakieCOM> ui;
};

} // namespace qvd
