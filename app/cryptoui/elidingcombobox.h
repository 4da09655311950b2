// A combo box whose closed box shows a long current text elided in the middle, with the whole text as its tool tip;
// the texts themselves stay as they are.
#pragma once

#include <QComboBox>

class ElidingComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit ElidingComboBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
