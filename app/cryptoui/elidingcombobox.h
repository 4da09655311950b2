// A combo box whose closed box shows a long current text shortened to fit, with the whole text as its tool tip; the
// texts themselves stay as they are. An item may name the part of its text that gives way first (the organisation of
// a certificate label, so that the person's name and the end date stay readable), and may be marked unavailable
// (the closed box and the tool tip then say so after the text).
#pragma once

#include <QComboBox>

class ElidingComboBox : public QComboBox
{
    Q_OBJECT

public:
    // Item data roles: the part of the item's text that is shortened first (QString), and whether the item stands
    // for something that is not there now (bool).
    static constexpr int YieldingPartRole = Qt::UserRole + 1;
    static constexpr int UnavailableRole = Qt::UserRole + 2;

    explicit ElidingComboBox(QWidget* parent = nullptr);

    // The current item's text as the closed box shows it in the given width (pixels of its font).
    QString shownText(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // What the closed box and the tool tip say after an unavailable item's text.
    QString unavailableSuffix() const;
    void updateToolTip();
};
