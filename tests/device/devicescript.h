// Drives the device controls under a window by name, the way a user does, and
// checks what they show. Shared by the device group tests.
#pragma once

#include "windows/panelcolour.h"
#include "board/registers.h"
#include "windows/tfadres.h"
#include "protocol/crc16.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <functional>

namespace devicetest {

// The bytes given as spaced hex, then their CRC (low byte first).
inline QByteArray withCrc(const QString &hexBody) {
    return qvd::withCrc(QByteArray::fromHex(hexBody.toLatin1()));
}
inline QByteArray withCrc(const char *hexBody) { return withCrc(QString::fromLatin1(hexBody)); }

inline QString spaced(const QByteArray &bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

inline QString colourName(std::uint32_t rgb) {
    switch (rgb) {
    case qvd::kGrey: return QStringLiteral("grey");
    case qvd::kLime: return QStringLiteral("lime");
    case qvd::kRed: return QStringLiteral("red");
    case qvd::kSilver: return QStringLiteral("silver");
    default:
        return rgb == qvd::systemWindowColour() ? QStringLiteral("window")
                                                : QString::number(rgb, 16);
    }
}

// Opens the address dialog with "Zmiana adresu" and runs `inside` on it once it
// is active. The dialog is closed afterwards whatever `inside` did. Returns
// false when the dialog never came up.
inline bool withAddressDialog(QWidget *root, const std::function<void(qvd::TFAdres *)> &inside) {
    bool ran = false;
    QTimer::singleShot(0, root, [&] {
        auto *dialog = qobject_cast<qvd::TFAdres *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Focus moves (and so the exit rules) need the dialog active.
        const bool exposed = QTest::qWaitForWindowExposed(dialog);
        dialog->activateWindow();
        ran = exposed && QTest::qWaitForWindowActive(dialog) && dialog->isActiveWindow();
        if (ran)
            inside(dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    QTest::mouseClick(root->findChild<QPushButton *>(QStringLiteral("Button4")), Qt::LeftButton);
    // Typing in the window again needs it active again.
    root->window()->activateWindow();
    const bool back = QTest::qWaitForWindowActive(root->window());
    return ran && back && !root->findChild<qvd::TFAdres *>(); // destroyed after its modal run
}

struct Script {
    QWidget *root = nullptr;
    std::function<void(const QByteArray &)> inject; // the board's answer, for "answer"

    template <class T = QWidget> T *w(const QString &name) const {
        return root->findChild<T *>(name);
    }

    // Leaves the focused box by giving the focus to another control.
    void leave() const { w(QStringLiteral("Button4"))->setFocus(Qt::TabFocusReason); }

    // Steps, separated by ";": "click NAME"; "text NAME TEXT" (types into the
    // emptied box, then leaves it); "set NAME TEXT" (as a paste or an answer
    // would leave it); "item NAME INDEX"; "edit NAME TEXT" (a combo box's own
    // text); "answer HEX" (the board's answer, CRC added); "dialog TEXT" (the
    // address dialog: types TEXT as the new address and presses its button).
    // Returns an empty string, or what went wrong.
    QString run(const QString &script) const {
        for (const QString &step : script.split(u';', Qt::SkipEmptyParts)) {
            const QStringList words = step.trimmed().split(u' ');
            const QString verb = words.at(0);
            const QString name = words.value(1);
            const QString arg = words.size() > 2 ? words.mid(2).join(u' ') : QString();
            if (verb == u"answer") {
                inject(withCrc(words.mid(1).join(u' ')));
                continue;
            }
            if (verb == u"dialog") {
                const bool ran = withAddressDialog(root, [&](qvd::TFAdres *dialog) {
                    auto *fresh = dialog->findChild<QLineEdit *>(QStringLiteral("EditNAdres"));
                    fresh->setFocus(Qt::TabFocusReason);
                    fresh->clear();
                    QTest::keyClicks(fresh, name);
                    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("Button1")),
                                      Qt::LeftButton);
                });
                if (!ran)
                    return QStringLiteral("address dialog did not run");
                continue;
            }
            QWidget *widget = w(name);
            if (!widget)
                return QStringLiteral("no control ") + name;
            if (verb == u"click") {
                QTest::mouseClick(widget, Qt::LeftButton);
            } else if (verb == u"text") {
                auto *edit = qobject_cast<QLineEdit *>(widget);
                edit->setFocus(Qt::TabFocusReason);
                edit->clear();
                QTest::keyClicks(edit, arg);
                leave();
            } else if (verb == u"set") {
                qobject_cast<QLineEdit *>(widget)->setText(arg);
            } else if (verb == u"item") {
                qobject_cast<QComboBox *>(widget)->setCurrentIndex(arg.toInt());
            } else if (verb == u"edit") {
                qobject_cast<QComboBox *>(widget)->setEditText(arg);
            } else {
                return QStringLiteral("unknown step ") + step;
            }
        }
        return {};
    }

    // "Name=text" for boxes and labels, "Name#index" for combo boxes,
    // "Name~colour" for panels (background), edit and combo boxes (base).
    // Returns an empty string, or the first mismatch.
    QString check(const QStringList &items) const {
        static const QRegularExpression kinds(QStringLiteral("[=#~]"));
        for (const QString &item : items) {
            const qsizetype at = item.indexOf(kinds);
            const QString name = item.left(at);
            const QChar kind = item[at];
            const QString expected = item.mid(at + 1);
            QWidget *widget = w(name);
            if (!widget)
                return QStringLiteral("no control ") + name;
            QString actual;
            if (kind == u'#') {
                actual = QString::number(qobject_cast<QComboBox *>(widget)->currentIndex());
            } else if (kind == u'=') {
                if (auto *combo = qobject_cast<QComboBox *>(widget))
                    actual = combo->currentText();
                else if (auto *edit = qobject_cast<QLineEdit *>(widget))
                    actual = edit->text();
                else
                    actual = qobject_cast<QLabel *>(widget)->text();
            } else if (qobject_cast<QLineEdit *>(widget) || qobject_cast<QComboBox *>(widget)) {
                actual = colourName(qvd::boxColour(widget));
            } else {
                actual = colourName(qvd::panelColour(widget));
            }
            if (actual != expected)
                return QStringLiteral("%1: \"%2\", expected \"%3\"").arg(name, actual, expected);
        }
        return {};
    }
};

} // namespace devicetest
