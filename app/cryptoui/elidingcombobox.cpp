// The closed box drawn as QComboBox draws it, with the current text shortened to the box's text field: first the
// item's yielding parts, one after the other, then the middle of what is left.
#include "elidingcombobox.h"

#include "plaintooltip.h"

#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QVector>

ElidingComboBox::ElidingComboBox(QWidget* parent) : QComboBox(parent)
{
    view()->setTextElideMode(Qt::ElideMiddle);
    connect(this, &QComboBox::currentTextChanged, this, &ElidingComboBox::updateToolTip);
    connect(this, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ElidingComboBox::updateToolTip);
}

void ElidingComboBox::updateToolTip()
{
    const bool unavailable = currentData(UnavailableRole).toBool();
    setToolTip(plainToolTip(currentText() + (unavailable ? tr(" — недоступен") : QString())));
}

QString ElidingComboBox::shownText(int width) const
{
    const QFontMetrics metrics = fontMetrics();
    const QString text = currentText();
    if (metrics.horizontalAdvance(text) <= width)
        return text;

    // The text in pieces: each yielding part is a piece of its own that may shorten, in the order given.
    QStringList pieces;
    QVector<int> yielding;
    int from = 0;
    for (const QString& part : currentData(YieldingPartsRole).toStringList()) {
        const int at = part.isEmpty() ? -1 : text.indexOf(part, from);
        if (at < 0)
            continue;
        pieces << text.mid(from, at - from);
        yielding << pieces.size();
        pieces << part;
        from = at + part.size();
    }
    pieces << text.mid(from);

    const QString ellipsis(QChar(0x2026));
    for (const int index : qAsConst(yielding)) {
        const QString part = pieces.at(index);
        pieces[index].clear();
        const int partRoom = width - metrics.horizontalAdvance(pieces.join(QString()));
        if (partRoom >= metrics.horizontalAdvance(part.left(1) + ellipsis)) {
            pieces[index] = metrics.elidedText(part, Qt::ElideRight, partRoom);
            return pieces.join(QString());
        }
        pieces[index] = ellipsis;
    }
    return metrics.elidedText(pieces.join(QString()), Qt::ElideMiddle, width);
}

void ElidingComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (currentData(UnavailableRole).toBool()) {
        // Greyed, with a warning sign, whatever colour role the style draws the label with.
        const QColor grey = palette().color(QPalette::Disabled, QPalette::Text);
        for (const QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
            option.palette.setColor(role, grey);
        painter.setPen(grey);
        option.currentIcon = style()->standardIcon(QStyle::SP_MessageBoxWarning, &option, this);
    }
    int width = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this).width();
    if (!option.currentIcon.isNull())
        width -= option.iconSize.width() + 4;
    option.currentText = shownText(width);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
