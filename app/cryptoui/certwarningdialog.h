// The warning of the personal-certificate check: the red picture, the warning (rich text with links) and, when the
// user may go on, "Выполнять проверку личных сертификатов каждый раз" with "Продолжить"; always "Отмена", the default.
#pragma once

#include <QDialog>

class QCheckBox;

class CertWarningDialog : public QDialog
{
    Q_OBJECT

public:
    // Without mayGoOn the dialog offers only "Отмена".
    CertWarningDialog(const QString& warning, bool mayGoOn, bool checkEachTime, QWidget* parent = nullptr);

    // The state of the check box (false without one).
    bool checkEachTime() const;

private:
    QCheckBox* m_checkBox = nullptr;
};
