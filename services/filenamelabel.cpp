#include "filenamelabel.h"

FileNameLabel::FileNameLabel(QWidget* parent) : QLabel(parent) {}

QSize FileNameLabel::sizeHint() const
{
    const int edges = 2 * (margin() + frameWidth());
    return {minimumWidth() + edges, fontMetrics().height() + edges};
}

QSize FileNameLabel::minimumSizeHint() const
{
    return sizeHint();
}
