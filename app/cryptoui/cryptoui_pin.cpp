// The token roads' PIN: the PIN dialog and the login before a token signs.
#include "cryptoui.h"

#include "dialogseam.h"
#include "pindialog.h"
#include "pkcs11.h"
#include "tokenfailure.h"

namespace {

// Overwrites a PIN before its memory is given back; volatile keeps the stores from being left out.
void wipe(std::string& secret)
{
    volatile char* bytes = &secret[0];
    for (std::size_t i = 0; i < secret.size(); ++i)
        bytes[i] = 0;
}

}  // namespace

std::string CryptoUI::askPin()
{
    PinDialog dialog(this);
    if (DialogSeam::exec(&dialog) != QDialog::Accepted)
        return std::string();
    return dialog.takePin();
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
        DialogSeam::critical(
            this, tr("Нимбо.подпись"),
            tr("Не удалось выполнить авторизацию на устройстве.") + QLatin1Char('\n') + tokenFailureReason(result),
            QMessageBox::Ok);
        return false;
    }
    return true;
}
