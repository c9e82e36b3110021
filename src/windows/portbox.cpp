/*
 * Gives the port combo box a tooltip for each entry, a box tooltip that follows the current entry,
 * a closed-box label shortened to fit, and an open list wide enough for whole names. describePorts
 * does the setup and may be called again when the list changes; its one-time parts are guarded by
 * a dynamic property on the box. From then on the closed box is painted by an event filter that
 * takes its label from shownPortName.
 */
#include "windows/portbox.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QVariant>
#include <algorithm>

namespace qvd {

namespace {

// Dynamic property marking a box whose signal connection and paint filter are already in place, so
// that repeated describePorts calls do not stack them.
constexpr char kFollowsEntry[] = "qvdToolTipFollowsEntry";

void showEntryToolTip(QComboBox &box) {
    box.setToolTip(box.currentIndex() < 0
                       ? QString()
                       : box.itemData(box.currentIndex(), Qt::ToolTipRole).toString());
}

QStyleOptionComboBox closedBoxOption(const QComboBox &box) {
    QStyleOptionComboBox option;
    option.initFrom(&box);
    option.editable = box.isEditable();
    option.frame = box.hasFrame();
    option.currentText = box.currentText();
    option.currentIcon = box.itemIcon(box.currentIndex());
    option.iconSize = box.iconSize();
    option.subControls = QStyle::SC_All;
    if (box.hasFocus() && !box.isEditable())
        option.state |= QStyle::State_Selected;
    return option;
}

// Draws a closed port box as the box draws itself, with its name cut in the
// middle where it is too long: the start and the end of a path tell ports apart.
class ElidedPortName final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        auto *box = qobject_cast<QComboBox *>(watched);
        // An editable box shows its text in its own line edit, so its painting is left alone.
        if (!box || event->type() != QEvent::Paint || box->isEditable())
            return false;
        QStyleOptionComboBox option = closedBoxOption(*box);
        QStylePainter painter(box);
        // The frame and arrow are drawn first from the full option, then the label over them with
        // the shortened name; returning true keeps the box's own paint from drawing the full name
        // again.
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        option.currentText = shownPortName(*box);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
        return true;
    }
};

} // namespace

QString shownPortName(const QComboBox &box) {
    const QStyleOptionComboBox option = closedBoxOption(box);
    const QRect field = box.style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                    QStyle::SC_ComboBoxEditField, &box);
    const QFontMetrics metrics = box.fontMetrics();
    QString name = box.currentText();
    if (metrics.horizontalAdvance(name) <= field.width())
        return name;
    // The directory every port is in tells nothing: the name in it first.
    for (const QLatin1String dir : {QLatin1String("/dev/serial/by-id/"), QLatin1String("/dev/")}) {
        if (name.startsWith(dir)) {
            name = name.mid(dir.size());
            break;
        }
    }
    return metrics.elidedText(name, Qt::ElideMiddle, field.width());
}

QString portToolTip(const QString &name, const QString &device) {
    return device.isEmpty() ? name : name + QLatin1Char('\n') + device;
}

void describePorts(QComboBox &box, const QStringList &names, const QStringList &devices) {
    for (int i = 0; i < box.count(); ++i) {
        const QString name = box.itemText(i);
        // A device is paired with an entry only when the names list has the same text at the same
        // index; otherwise the tooltip is the entry's name alone.
        const QString device = i < names.size() && names[i] == name ? devices.value(i) : QString();
        box.setItemData(i, portToolTip(name, device), Qt::ToolTipRole);
    }
    if (!box.property(kFollowsEntry).toBool()) {
        box.setProperty(kFollowsEntry, true);
        QObject::connect(&box, &QComboBox::currentIndexChanged, &box,
                         [&box] { showEntryToolTip(box); });
        // The filter is parented to the box, which owns it.
        box.installEventFilter(new ElidedPortName(&box));
    }
    showEntryToolTip(box);
    // The open list shows whole names, however narrow the box.
    QAbstractItemView *view = box.view();
    view->setTextElideMode(Qt::ElideNone);
    int widest = 0;
    for (int i = 0; i < box.count(); ++i)
        widest = std::max(widest, view->sizeHintForIndex(box.model()->index(i, 0)).width());
    int width = widest + 2 * view->frameWidth();
    // Past maxVisibleItems the list scrolls, so room is added for its scroll bar.
    if (box.count() > box.maxVisibleItems())
        width += view->verticalScrollBar()->sizeHint().width();
    view->setMinimumWidth(width);
}

} // namespace qvd
