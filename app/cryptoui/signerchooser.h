// The question which personal certificate signs, asked when a request leaves the choice to the clerk: the
// certificates of the page's list in its order (those there now), those that cannot do the operation shown but not
// choosable.
#pragma once

#include <QDialog>

class QComboBox;
class QListWidget;

class SignerChooser : public QDialog
{
    Q_OBJECT

public:
    // list: the page's certificate list; its items whose data is not 0 (token certificates) cannot be chosen. The
    // current item of the list is the one proposed when it can be chosen.
    SignerChooser(const QComboBox* list, QWidget* parent = nullptr);

    // The index in the page's list of the certificate chosen, or -1.
    int chosenIndex() const;

private:
    QListWidget* m_certificates;
};
