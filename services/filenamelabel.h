// The name of an attached file in its row: one line of plain text drawn as a link (underlined, in the palette's link
// colour, a pointing hand over it) whose size comes from the font. A click on the name emits linkActivated with the
// name. A long list of rows neither builds a rich-text document for each name nor lays out a name to measure it.
#pragma once

#include <QLabel>

class FileNameLabel : public QLabel
{
    Q_OBJECT

public:
    explicit FileNameLabel(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The area the name covers inside the label.
    QRect nameRect() const;

    // Whether the left button went down on the name: only a press and release both on it activate the link.
    bool m_pressedOnName = false;
};
