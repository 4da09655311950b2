// The attached-file rows of the file panel. They sit in groups inside the panel's list: placing a row looks at every
// row beside it, so thousands of rows side by side would take a time growing with the square of their count. Every
// group but the first shows its rows only once some of it comes into view; until then it keeps the height its rows
// take, so the list scrolls as though every row were shown, and attaching thousands of documents does not show
// thousands of rows nobody sees.
#pragma once

#include <QList>
#include <QObject>

class QScrollArea;
class QVBoxLayout;
class QWidget;

class AttachedRowList : public QObject
{
    Q_OBJECT

public:
    // The list is the layout of the scroll area's widget.
    AttachedRowList(QScrollArea* area, QVBoxLayout* list, QObject* parent = nullptr);

    // The widget the next row is made in: the last group while it has room, otherwise a new group.
    QWidget* nextRowParent();
    // Puts a row made in nextRowParent() at the end of its group.
    void place(QWidget* row);
    // For a row that is closing or leaves the documents: its group leaves the list when no other open row is left
    // in it. A row that is not in the list is left alone.
    void forget(QWidget* row);
    // Every group leaves the list with its rows.
    void clear();

protected:
    // Scrolling, resizing and laying out the list bring groups into view.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Sets the height a group keeps while its rows are not shown, from the number of its open rows.
    void keepHeight(QWidget* group, int rows);
    // Shows the rows of the waiting groups in view.
    void showGroupsInView();
    // The same once the events already waiting (laying out the list) have been handled.
    void showGroupsInViewLater();

    QScrollArea* m_area;
    QVBoxLayout* m_list;
    // The groups whose rows are not shown yet.
    QList<QWidget*> m_waiting;
    int m_rowHeight = 0;
    bool m_showQueued = false;
};
