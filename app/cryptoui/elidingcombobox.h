// A combo box whose closed box shows a long current text shortened to fit, with the whole text as its tool tip; the
// texts themselves stay as they are. An item may name the parts of its text that give way first, in their order (the
// organisation of a certificate label, then the given names, so that the surname and the end date stay readable),
// and may be marked unavailable (the closed box then shows it greyed with a warning sign, and the tool tip says so).
#pragma once

#include <QComboBox>

class ElidingComboBox : public QComboBox
{
    Q_OBJECT

public:
    // Item data roles: the parts of the item's text that are shortened first, one after the other (QStringList, each
    // found in the text after the one before it), and whether the item stands for something that is not there now
    // (bool).
    static constexpr int YieldingPartsRole = Qt::UserRole + 1;
    static constexpr int UnavailableRole = Qt::UserRole + 2;

    explicit ElidingComboBox(QWidget* parent = nullptr);

    // The current item's text as the closed box shows it in the given width (pixels of its font).
    QString shownText(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void updateToolTip();
};
