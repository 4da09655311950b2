// The closed box drawn as QComboBox draws it, with the current text shortened to the box's text field: first the
// item's yielding part, then the middle of what is left.
#include "elidingcombobox.h"

#include "plaintooltip.h"

#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QStylePainter>

ElidingComboBox::ElidingComboBox(QWidget* parent) : QComboBox(parent)
{
    view()->setTextElideMode(Qt::ElideMiddle);
    connect(this, &QComboBox::currentTextChanged, this, &ElidingComboBox::updateToolTip);
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ElidingComboBox::updateToolTip);
}

QString ElidingComboBox::unavailableSuffix() const
{
    return currentData(UnavailableRole).toBool() ? tr(" — недоступен") : QString();
}

void ElidingComboBox::updateToolTip()
{
    setToolTip(plainToolTip(currentText() + unavailableSuffix()));
}

QString ElidingComboBox::shownText(int width) const
{
    const QFontMetrics metrics = fontMetrics();
    const QString text = currentText();
    const QString suffix = unavailableSuffix();
    if (metrics.horizontalAdvance(text + suffix) <= width)
        return text + suffix;
    const int room = width - metrics.horizontalAdvance(suffix);
    const QString part = currentData(YieldingPartRole).toString();
    const int at = part.isEmpty() ? -1 : text.indexOf(part);
    if (at < 0)
        return metrics.elidedText(text, Qt::ElideMiddle, room) + suffix;
    const QString before = text.left(at);
    const QString after = text.mid(at + part.size());
    const QString ellipsis(QChar(0x2026));
    const int partRoom = room - metrics.horizontalAdvance(before + after);
    if (partRoom >= metrics.horizontalAdvance(ellipsis))
        return before + metrics.elidedText(part, Qt::ElideRight, partRoom) + after + suffix;
    return metrics.elidedText(before + ellipsis + after, Qt::ElideMiddle, room) + suffix;
}

void ElidingComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    int width = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this).width();
    if (!option.currentIcon.isNull())
        width -= option.iconSize.width() + 4;
    option.currentText = shownText(width);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
