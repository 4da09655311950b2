// The PIN question before a token signs: a password field, "Ok" and "Отмена".
#pragma once

#include <QDialog>

#include <string>

class QLineEdit;

class PinDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PinDialog(QWidget* parent = nullptr);

    // The PIN typed; the field is emptied.
    std::string takePin();

private:
    QLineEdit* m_field;
};
