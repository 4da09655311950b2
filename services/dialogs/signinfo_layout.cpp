// The first layout of the signature report: a tree pane wide and tall enough for the lines of one signer, the
// content pane beside it, the whole report inside the screen it opens on, and the tree pane's width remembered
// between reports.
#include "signinfo.h"

#include "ui_signinfo.h"
#include "uistate.h"

#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QStyle>
#include <QTreeWidget>

#include <functional>

namespace {

// The content pane's width when the screen has room for it, and the least it is given.
const int kContentPreferredWidth = 600;
const int kContentLeastWidth = 352;
// Room the window manager's frame and title bar take around the dialog.
const QSize kWindowFrame(16, 48);
// What an item adds to its icon and text: the delegate's margins and the gap between them.
const int kItemPadding = 12;
const int kRowPadding = 4;

// Drops the sizes that the layouts of a window and their items keep, after a widget's minimum size changed while
// the window is not shown yet: a hidden window's nested layouts are not told of it, and would answer with the sizes
// of before.
void forgetLayoutSizes(QWidget* window)
{
    for (QWidget* widget : window->findChildren<QWidget*>())
        widget->updateGeometry();
    for (QLayout* layout : window->findChildren<QLayout*>())
        layout->invalidate();
}

// The screen the dialog opens on: its parent's, else the one under the pointer, as the dialog is placed.
QScreen* openingScreen(const QWidget* dialog)
{
    if (const QWidget* parent = dialog->parentWidget())
        return parent->window()->screen();
    if (QScreen* under = QGuiApplication::screenAt(QCursor::pos()))
        return under;
    return dialog->screen();
}

}  // namespace

int SignInfo::linesWidth(bool shownOnly) const
{
    QTreeWidget* tree = m_ui->treeWidget;
    const int iconWidth = style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, tree);
    int widest = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        QTreeWidgetItem* item = *it;
        int depth = tree->rootIsDecorated() ? 1 : 0;
        bool shown = true;
        for (QTreeWidgetItem* parent = item->parent(); parent; parent = parent->parent()) {
            ++depth;
            shown = shown && parent->isExpanded();
        }
        if (shownOnly && !shown)
            continue;
        const QWidget* label = tree->itemWidget(item, 0);
        const int width = label ? label->sizeHint().width()
                                : iconWidth + kItemPadding + tree->fontMetrics().horizontalAdvance(item->text(0));
        widest = qMax(widest, depth * tree->indentation() + width);
    }
    return widest;
}

int SignInfo::tallestSignerHeight() const
{
    QTreeWidget* tree = m_ui->treeWidget;
    const int textRow =
        qMax(tree->fontMetrics().height(), style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, tree)) + kRowPadding;
    const std::function<int(QTreeWidgetItem*)> rowsHeight = [&](QTreeWidgetItem* item) {
        const QWidget* label = tree->itemWidget(item, 0);
        int height = label ? qMax(label->sizeHint().height(), textRow) : textRow;
        for (int i = 0; i < item->childCount(); ++i)
            height += rowsHeight(item->child(i));
        return height;
    };
    int tallest = 0;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        tallest = qMax(tallest, rowsHeight(tree->topLevelItem(i)));
    return tallest;
}

void SignInfo::arrangePanes()
{
    ensurePolished();
    const QSize room = openingScreen(this)->availableGeometry().size() - kWindowFrame;
    const QMargins margins = layout()->contentsMargins();
    const int chrome = margins.left() + margins.right();
    const int handle = m_ui->splitter->handleWidth();
    const bool withContent = !m_ui->dockWidget->isHidden();
    fitPaneMinimum(room.width() - chrome - (withContent ? handle + kContentLeastWidth : 0));

    QTreeWidget* tree = m_ui->treeWidget;
    const int treeChrome = 2 * tree->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tree);
    // What the left pane asks for while its tree must show every line of its tallest signer whole.
    tree->setMinimumSize(linesWidth(false) + treeChrome, tallestSignerHeight() + treeChrome);
    forgetLayoutSizes(this);
    const QSize pane = m_ui->layoutWidget->sizeHint();
    tree->setMinimumSize(0, 0);
    forgetLayoutSizes(this);
    const int paneLeast = m_ui->layoutWidget->minimumSizeHint().width();

    const int contentHeight = withContent ? m_ui->dockWidget->minimumHeight() : 0;
    const int height = qMin(qMax(pane.height(), contentHeight) + margins.top() + margins.bottom(), room.height());
    const int saved = UiStateSettings().value(UiState::SignInfoTreePaneWidth).toInt();
    int paneWidth = qMax(saved > 0 ? saved : pane.width(), paneLeast);

    if (!withContent) {
        resize(qMin(paneWidth + chrome, room.width()), height);
        return;
    }
    const int contentWidth =
        qBound(kContentLeastWidth, room.width() - chrome - handle - paneWidth, kContentPreferredWidth);
    paneWidth = qMax(qMin(paneWidth, room.width() - chrome - handle - contentWidth), paneLeast);
    m_ui->dockWidget->setMinimumWidth(contentWidth);
    m_ui->splitter->setSizes({paneWidth, contentWidth});
    resize(paneWidth + handle + contentWidth + chrome, height);
}

void SignInfo::fitPaneMinimum(int widest)
{
    forgetLayoutSizes(this);
    const int excess = m_ui->layoutWidget->minimumSizeHint().width() - widest;
    QLabel* status = m_ui->labelStatusText;
    // The verdict gives way first: it wraps into more lines.
    if (excess > 0)
        status->setMinimumWidth(qMax(0, status->minimumWidth() - excess));
}

void SignInfo::done(int result)
{
    if (isVisible())
        UiStateSettings().setValue(UiState::SignInfoTreePaneWidth, m_ui->layoutWidget->width());
    QDialog::done(result);
}
