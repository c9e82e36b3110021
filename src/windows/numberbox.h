// Key filter and exit rule of a number box, as an event filter on a QLineEdit.
#pragma once

#include "protocol/error.h"

#include <QObject>
#include <QString>
#include <functional>

class QLineEdit;

namespace qvd {

class NumberBox : public QObject {
    Q_OBJECT
public:
    // Drops typed characters other than digits (and, past `typedLimit`
    // characters, digits too; 0 means the box's own limit); runs `onExit` when
    // the box loses the focus to another control of the application, and when
    // Enter is pressed in it (the key goes no further). Owned by `edit`.
    static NumberBox *install(QLineEdit *edit, std::function<void()> onExit, int typedLimit = 0);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    NumberBox(QLineEdit *edit, std::function<void()> onExit, int typedLimit);

    QLineEdit *m_edit;
    std::function<void()> m_onExit;
    int m_typedLimit;
};

// The exit rule applied to a box: an empty text becomes `emptyDefault`; in a
// bounded box a number above 255 becomes "255". A text that is no number there
// stays, and its conversion error comes back.
Result<void> applyExitRule(QLineEdit *edit, const QString &emptyDefault, bool bounded);

} // namespace qvd
