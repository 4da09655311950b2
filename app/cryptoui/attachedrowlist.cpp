#include "attachedrowlist.h"

#include <QEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

constexpr int RowsPerGroup = 50;

// A group holds one widget, its rows, whose layout stacks them.
QWidget* rowsOf(const QWidget* group)
{
    return group->layout()->itemAt(0)->widget();
}

// The rows of a group other than the given one that are neither closed nor closing.
int openRows(const QWidget* group, const QWidget* except)
{
    int count = 0;
    for (const QObject* child : rowsOf(group)->children()) {
        const auto* row = qobject_cast<const QWidget*>(child);
        if (row && row != except && !(row->isHidden() && row->testAttribute(Qt::WA_WState_ExplicitShowHide)))
            ++count;
    }
    return count;
}

}  // namespace

AttachedRowList::AttachedRowList(QScrollArea* area, QVBoxLayout* list, QObject* parent)
    : QObject(parent), m_area(area), m_list(list)
{
    m_list->parentWidget()->installEventFilter(this);
}

QWidget* AttachedRowList::nextRowParent()
{
    if (const int groups = m_list->count()) {
        QWidget* rows = rowsOf(m_list->itemAt(groups - 1)->widget());
        if (rows->layout()->count() < RowsPerGroup)
            return rows;
    }
    auto* group = new QWidget(m_list->parentWidget());
    group->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* holder = new QVBoxLayout(group);
    holder->setContentsMargins(0, 0, 0, 0);
    auto* rows = new QWidget(group);
    auto* stack = new QVBoxLayout(rows);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(m_list->spacing());
    holder->addWidget(rows);
    // The first group is at the top, in view: it shows its rows at once.
    if (m_list->count() > 0) {
        rows->hide();
        m_waiting.append(group);
    }
    m_list->addWidget(group);
    return rows;
}

void AttachedRowList::place(QWidget* row)
{
    QWidget* rows = row->parentWidget();
    rows->layout()->addWidget(row);
    QWidget* group = rows->parentWidget();
    if (m_waiting.contains(group)) {
        if (!m_rowHeight)
            m_rowHeight = row->sizeHint().height();
        keepHeight(group, rows->layout()->count());
        showGroupsInViewLater();
    }
}

void AttachedRowList::forget(QWidget* row)
{
    QWidget* rows = row->parentWidget();
    QWidget* group = rows ? rows->parentWidget() : nullptr;
    if (!group || m_list->indexOf(group) < 0)
        return;
    const int left = openRows(group, row);
    if (left > 0) {
        if (m_waiting.contains(group))
            keepHeight(group, left);
        return;
    }
    // A group left without rows leaves the list at once, so no new row goes into it.
    m_waiting.removeOne(group);
    m_list->removeWidget(group);
    group->hide();
    group->deleteLater();
}

void AttachedRowList::clear()
{
    // The groups leave the list whole, with their rows: closing thousands of rows one by one would lay the list out
    // again for each of them.
    while (QLayoutItem* item = m_list->takeAt(0)) {
        if (QWidget* group = item->widget()) {
            group->hide();
            group->deleteLater();
        }
        delete item;
    }
    m_waiting.clear();
}

bool AttachedRowList::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
        // Scrolling moves the list: the rows coming into view are shown before it is drawn.
        showGroupsInView();
        break;
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::LayoutRequest:
        // The groups take their new places once the list is laid out.
        showGroupsInViewLater();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void AttachedRowList::keepHeight(QWidget* group, int rows)
{
    group->setFixedHeight(rows * m_rowHeight + (rows - 1) * m_list->spacing());
}

void AttachedRowList::showGroupsInView()
{
    QWidget* list = m_list->parentWidget();
    if (m_waiting.isEmpty() || !list->isVisible())
        return;
    // The groups' places as they are now, not as they were before the last change.
    m_list->activate();
    const QRect view(list->mapFrom(m_area->viewport(), QPoint()), m_area->viewport()->size());
    const QList<QWidget*> waiting = m_waiting;
    for (QWidget* group : waiting) {
        if (!group->isVisible() || !group->geometry().intersects(view))
            continue;
        m_waiting.removeOne(group);
        group->setMinimumHeight(0);
        group->setMaximumHeight(QWIDGETSIZE_MAX);
        rowsOf(group)->show();
    }
}

void AttachedRowList::showGroupsInViewLater()
{
    if (m_showQueued || m_waiting.isEmpty())
        return;
    m_showQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_showQueued = false;
            showGroupsInView();
        },
        Qt::QueuedConnection);
}
