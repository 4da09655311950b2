// Asks for the subject of a new self-signed personal certificate and writes it as an X.500 name string.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>

namespace Ui {
class SelfSignedDialog;
}

class SelfSignedDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SelfSignedDialog(QWidget* parent = nullptr);
    ~SelfSignedDialog() override;

    // The subject for CryptPlugin::makeSelfSignedCert, read after an accepted exec():
    // "CN=..., OU=..., O=..., L=..., S=..., E=..., 1.2.643.3.131.1.1=..., C=RU" with only the filled-in parts.
    // A value holding a separator, "=", a quote, "<", ">", "#" or blanks at either end is quoted, inner quotes
    // doubled, so it reaches the certificate unchanged.
    QString subject() const;

private slots:
    // Clears the red mark of the edited line edit.
    void validate();
    // Accepts when the name is filled in and the INN is empty or whole (10 or 12 digits); otherwise marks each
    // refused field red and says in a box what is wrong.
    void onOkButtonClicked();

private:
    std::unique_ptr<Ui::SelfSignedDialog> m_ui;
};
