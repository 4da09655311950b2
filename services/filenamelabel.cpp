/*
 * Paints the name itself instead of letting QLabel lay out its text, and keeps hit testing in step
 * with the painting. nameRect() measures the text with the same underlined font, flags and margins
 * that paintEvent() draws with. A mouse move sets the hand cursor over that rectangle. A press and
 * a release both inside it emit linkActivated with the current text.
 */
#include "filenamelabel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace {
// Shared by painting and hit testing; if the two differed, the clickable area would no longer
// match the drawn name.
constexpr int NameFlags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
}  // namespace

FileNameLabel::FileNameLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setMouseTracking(true);
}

// The width comes from minimumWidth(), not from the text, so a long name never widens the row.
// Example: margin 2 and frame 1 give 6 pixels of edges, so a 16-pixel font height gives a hint
// height of 22.
QSize FileNameLabel::sizeHint() const
{
    const int edges = 2 * (margin() + frameWidth());
    return {minimumWidth() + edges, fontMetrics().height() + edges};
}

QSize FileNameLabel::minimumSizeHint() const
{
    return sizeHint();
}

QRect FileNameLabel::nameRect() const
{
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    QFont linkFont = font();
    linkFont.setUnderline(true);
    // The intersection keeps the part of the text that runs past the label from counting as a hit.
    return QFontMetrics(linkFont).boundingRect(area, NameFlags, text()) & area;
}

void FileNameLabel::paintEvent(QPaintEvent* event)
{
    // QFrame's paint draws only the frame and skips QLabel's own text drawing, so the name is
    // drawn once.
    QFrame::paintEvent(event);
    QPainter painter(this);
    QFont linkFont = font();
    linkFont.setUnderline(true);
    painter.setFont(linkFont);
    painter.setPen(palette().color(QPalette::Link));
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    painter.drawText(area, NameFlags, text());
}

void FileNameLabel::mouseMoveEvent(QMouseEvent* event)
{
    if (nameRect().contains(event->pos()))
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    QLabel::mouseMoveEvent(event);
}

void FileNameLabel::mousePressEvent(QMouseEvent* event)
{
    m_pressedOnName = event->button() == Qt::LeftButton && nameRect().contains(event->pos());
    QLabel::mousePressEvent(event);
}

void FileNameLabel::mouseReleaseEvent(QMouseEvent* event)
{
    const bool activated = m_pressedOnName && event->button() == Qt::LeftButton && nameRect().contains(event->pos());
    // The flag is cleared before anything else, so a later release outside any press never
    // activates.
    m_pressedOnName = false;
    QLabel::mouseReleaseEvent(event);
    if (activated)
        emit linkActivated(text());
}
