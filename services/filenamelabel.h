// The name of an attached file in its row: one line of rich text (a link) whose size comes from the font, so laying
// out a long list of rows never lays out each name's text to measure it.
#pragma once

#include <QLabel>

class FileNameLabel : public QLabel
{
    Q_OBJECT

public:
    explicit FileNameLabel(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};
