/*
 * Paints a widget and its child controls from grabs of their earlier looks. One event filter
 * watches the root and every child that shares its window. On each paint, it builds a Look from
 * their size, style, font, colours, texts and cursor positions. A look seen before is drawn from
 * the kept grab, cut to the painted part's place. A new look is painted normally, and a queued
 * keepRendering grabs it afterwards. Kept grabs form a newest-first list capped at the
 * install-time count. While a part is being worked, or the root is hidden, no look is built and
 * every paint is normal.
 */
#include "windows/rendercache.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <iterator>

namespace qvd {

namespace {

// The colours a control draws with.
constexpr QPalette::ColorRole kRoles[] = {
    QPalette::Window, QPalette::WindowText,     QPalette::Base,      QPalette::Text,
    QPalette::Button, QPalette::ButtonText,     QPalette::Highlight, QPalette::HighlightedText,
    QPalette::Light,  QPalette::Midlight,       QPalette::Mid,       QPalette::Dark,
    QPalette::Shadow, QPalette::PlaceholderText};

} // namespace

RenderCache *RenderCache::install(QWidget *root, int looks) { return new RenderCache(root, looks); }

// Parts are gathered once, so widgets added under the root later are neither filtered nor part of
// any look.
RenderCache::RenderCache(QWidget *root, int looks) : QObject(root), m_root(root), m_looks(looks) {
    m_parts.emplace_back(root);
    for (QWidget *child : root->findChildren<QWidget *>()) {
        // A combo box's list is a window of its own, with its own children.
        if (child->window() == root->window())
            m_parts.emplace_back(child);
    }
    for (const QPointer<QWidget> &part : m_parts)
        part->installEventFilter(this);
}

// Expects a default-constructed Look: colours, texts and positions are appended, not assigned.
bool RenderCache::currentLook(Look &look) const {
    if (!m_root->isVisible())
        return false;
    look.size = m_root->size();
    look.pixelRatio = m_root->devicePixelRatioF();
    look.style = m_root->style();
    look.font = m_root->font();
    look.enabled = m_root->isEnabled();
    look.active = m_root->isActiveWindow();
    // Focus on a part, or a held button over one, means it is being worked. No look is given then,
    // so caret and pressed states are never served from a grab.
    const bool buttonHeld = QApplication::mouseButtons() != Qt::NoButton;
    for (const QPointer<QWidget> &part : m_parts) {
        if (!part)
            return false;
        if (part->hasFocus() || (buttonHeld && part->underMouse()))
            return false;
        // Hover is one flag for all parts: any part under the mouse marks the whole look hovered.
        look.hovered = look.hovered || part->underMouse();
        static_assert(std::size(kRoles) == kRoleCount);
        const QPalette &palette = part->palette();
        // Colours come from the group the part draws in: disabled first, otherwise active or
        // inactive as the root's window is. With fourteen roles, a root plus one line edit gives
        // 28 entries.
        const QPalette::ColorGroup group = !part->isEnabled() ? QPalette::Disabled
                                           : look.active      ? QPalette::Active
                                                              : QPalette::Inactive;
        for (const QPalette::ColorRole role : kRoles)
            look.colours.append(palette.color(group, role).rgba());
        if (const auto *edit = qobject_cast<const QLineEdit *>(part.data())) {
            if (edit->hasSelectedText())
                return false;
            look.texts.append(edit->text());
            look.positions.push_back(edit->cursorPosition());
        } else if (const auto *combo = qobject_cast<const QComboBox *>(part.data())) {
            // Its list open: a window of its own, among its children.
            for (const QObject *child : combo->children()) {
                if (child->isWidgetType() && static_cast<const QWidget *>(child)->isWindow() &&
                    static_cast<const QWidget *>(child)->isVisible())
                    return false;
            }
            look.texts.append(combo->currentText());
            look.positions.push_back(combo->currentIndex());
        }
    }
    return true;
}

const RenderCache::Kept *RenderCache::find(const Look &look) const {
    // This is a linear scan over at most m_looks entries. A hit does not move its entry forward,
    // so the oldest kept look is dropped first, not the least used one.
    for (const Kept &kept : m_kept) {
        if (kept.look == look)
            return &kept;
    }
    return nullptr;
}

bool RenderCache::eventFilter(QObject *watched, QEvent *event) {
    // Paints caused by grab() inside keepRendering pass straight through because m_rendering is
    // set. This way the grab renders the real widgets, not kept pixmaps.
    if (event->type() != QEvent::Paint || m_rendering || !m_enabled)
        return false;
    Look look;
    if (!currentLook(look))
        return false;
    const Kept *kept = find(look);
    if (!kept) {
        // Painted as usual now; the rendering of this look is kept right
        // after this paint, outside any paint event, and before the events of
        // the next pass (an answer that changes the look again) come in.
        if (!m_keepQueued) {
            m_keepQueued = true;
            QMetaObject::invokeMethod(this, &RenderCache::keepRendering, Qt::QueuedConnection);
        }
        return false;
    }
    auto *part = static_cast<QWidget *>(watched);
    const qreal ratio = kept->pixmap.devicePixelRatio();
    // A child is cut from the root's grab at its offset in the root, scaled by the pixmap's ratio.
    // For example, a child at (10,4) with ratio 2 reads its source from (20,8).
    const QPoint at = part == m_root ? QPoint() : part->mapTo(m_root, QPoint());
    QPainter painter(part);
    painter.drawPixmap(
        QRectF(QPointF(), part->size()), kept->pixmap,
        QRectF(at.x() * ratio, at.y() * ratio, part->width() * ratio, part->height() * ratio));
    ++m_reused;
    // Returning true keeps the part's own paintEvent from running.
    return true;
}

void RenderCache::keepRendering() {
    m_keepQueued = false;
    Look look;
    // The look is taken again when the queued call runs. If the part is now being worked, or its
    // look is already kept, nothing is grabbed.
    if (!currentLook(look) || find(look))
        return;
    m_rendering = true;
    QPixmap pixmap = m_root->grab();
    m_rendering = false;
    ++m_renders;
    // Newest first: with looks = 4, a fifth distinct look drops the entry at the back.
    m_kept.insert(m_kept.begin(), Kept{std::move(look), std::move(pixmap)});
    if (static_cast<int>(m_kept.size()) > m_looks)
        m_kept.pop_back();
}

} // namespace qvd
