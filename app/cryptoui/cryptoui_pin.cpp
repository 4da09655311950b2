// The token roads' PIN: the PIN dialog and the login before a token signs.
#include "cryptoui.h"

#include "dialogseam.h"
#include "pkcs11.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// Overwrites a PIN before its memory is given back; volatile keeps the stores from being left out.
void wipe(std::string& secret)
{
    volatile char* bytes = &secret[0];
    for (std::size_t i = 0; i < secret.size(); ++i)
        bytes[i] = 0;
}

QPushButton* rowButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    return button;
}

}  // namespace

std::string CryptoUI::askPin()
{
    QDialog dialog(this);
    dialog.setWindowFlags(dialog.windowFlags() & ~Qt::WindowContextHelpButtonHint);
    dialog.setWindowTitle(tr("Введите PIN-код"));

    auto* field = new QLineEdit(&dialog);
    field->setEchoMode(QLineEdit::Password);
    auto* ok = rowButton(tr("Ok"), &dialog);
    auto* cancel = rowButton(tr("Отмена"), &dialog);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Expanding));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Expanding));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(field);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    std::string pin;
    if (DialogSeam::exec(&dialog) == QDialog::Accepted)
        pin = field->text().toStdString();
    field->clear();
    return pin;
}

CK_SLOT_ID CryptoUI::tokenSlot(const QString& label) const
{
    return tokenCerts.value(label).first;
}

bool CryptoUI::loginToken(PKCS11* token, CK_SLOT_ID slot)
{
    if (token->isLoggedIn(slot))
        return true;
    std::string pin = askPin();
    if (pin.empty())
        return false;
    const CK_RV result = token->login(slot, pin);
    wipe(pin);
    if (result != CKR_OK) {
        DialogSeam::critical(this, tr("Нимбо.подпись"), tr("Не удалось выполнить авторизацию на устройстве."),
                             QMessageBox::Ok);
        return false;
    }
    return true;
}
