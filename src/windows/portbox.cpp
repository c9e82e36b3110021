#include "windows/portbox.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QScrollBar>
#include <QVariant>
#include <algorithm>

namespace qvd {

namespace {

constexpr char kFollowsEntry[] = "qvdToolTipFollowsEntry";

void showEntryToolTip(QComboBox &box) {
    box.setToolTip(box.currentIndex() < 0
                       ? QString()
                       : box.itemData(box.currentIndex(), Qt::ToolTipRole).toString());
}

} // namespace

QString portToolTip(const QString &name, const QString &device) {
    return device.isEmpty() ? name : name + QLatin1Char('\n') + device;
}

void describePorts(QComboBox &box, const QStringList &names, const QStringList &devices) {
    for (int i = 0; i < box.count(); ++i) {
        const QString name = box.itemText(i);
        const QString device = i < names.size() && names[i] == name ? devices.value(i) : QString();
        box.setItemData(i, portToolTip(name, device), Qt::ToolTipRole);
    }
    if (!box.property(kFollowsEntry).toBool()) {
        box.setProperty(kFollowsEntry, true);
        QObject::connect(&box, &QComboBox::currentIndexChanged, &box,
                         [&box] { showEntryToolTip(box); });
    }
    showEntryToolTip(box);
    // The open list shows whole names, however narrow the box.
    QAbstractItemView *view = box.view();
    view->setTextElideMode(Qt::ElideNone);
    int widest = 0;
    for (int i = 0; i < box.count(); ++i)
        widest = std::max(widest, view->sizeHintForIndex(box.model()->index(i, 0)).width());
    int width = widest + 2 * view->frameWidth();
    if (box.count() > box.maxVisibleItems())
        width += view->verticalScrollBar()->sizeHint().width();
    view->setMinimumWidth(width);
}

} // namespace qvd
