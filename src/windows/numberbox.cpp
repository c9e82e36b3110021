#include "windows/numberbox.h"

#include "windows/numericfield.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <algorithm>
#include <iterator>

namespace qvd {

namespace {

bool hasPrintable(const QString &text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isPrint(); });
}

// The shortcuts a line edit acts on whose key may carry a character.
bool isEditingShortcut(const QKeyEvent *key) {
    static constexpr QKeySequence::StandardKey kShortcuts[] = {QKeySequence::Undo,
                                                               QKeySequence::Redo,
                                                               QKeySequence::Cut,
                                                               QKeySequence::Copy,
                                                               QKeySequence::Paste,
                                                               QKeySequence::SelectAll,
                                                               QKeySequence::Deselect,
                                                               QKeySequence::DeleteEndOfLine,
                                                               QKeySequence::DeleteStartOfWord,
                                                               QKeySequence::DeleteEndOfWord,
                                                               QKeySequence::MoveToStartOfLine,
                                                               QKeySequence::MoveToEndOfLine};
    return std::any_of(
        std::begin(kShortcuts), std::end(kShortcuts),
        [key](QKeySequence::StandardKey shortcut) { return key->matches(shortcut); });
}

} // namespace

NumberBox *NumberBox::install(QLineEdit *edit, std::function<void()> onExit, int typedLimit) {
    return new NumberBox(edit, std::move(onExit), typedLimit);
}

NumberBox::NumberBox(QLineEdit *edit, std::function<void()> onExit, int typedLimit)
    : QObject(edit), m_edit(edit), m_onExit(std::move(onExit)), m_typedLimit(typedLimit) {
    edit->installEventFilter(this);
}

bool NumberBox::eventFilter(QObject *watched, QEvent *event) {
    if (watched != m_edit)
        return false;
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Enter applies the box's rule at once, as leaving it does, and goes no
        // further: no default button acts on a text the rule has not seen.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & ~Qt::KeypadModifier)) {
            if (m_onExit)
                m_onExit();
            return true;
        }
        // With Ctrl, Alt or Meta held only the editing shortcuts (copy, paste,
        // undo, ...) and keys without text pass; a character typed so (AltGr
        // arrives as Ctrl+Alt) is dropped, digits too. Without them a printable
        // character must be a digit.
        const QString text = key->text();
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return isEditingShortcut(key) ? false : hasPrintable(text);
        for (const QChar c : text) {
            if (c.isPrint() && !numericKeyAllowed(c))
                return true;
        }
        if (m_typedLimit > 0 && !text.isEmpty() && text[0].isDigit() &&
            m_edit->text().size() - m_edit->selectedText().size() >= m_typedLimit)
            return true;
        return false;
    }
    if (event->type() == QEvent::FocusOut) {
        // Only leaving for another control counts, not a switch to another
        // window or a context menu (paste).
        const auto reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && m_onExit)
            m_onExit();
    }
    return false;
}

Result<void> applyExitRule(QLineEdit *edit, const QString &emptyDefault, bool bounded) {
    const QString text = edit->text();
    const Result<QString> result = numericFieldExit(text, emptyDefault, bounded);
    if (!result)
        return result.error();
    if (result.value() != text)
        edit->setText(result.value());
    return {};
}

} // namespace qvd
