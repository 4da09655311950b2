// The token roads' PIN: the PIN dialog and the login before a token signs.
#include "cryptoui.h"
#include "cryptoui_steps.h"

#include "dialogseam.h"
#include "pindialog.h"
#include "pkcs11.h"
#include "tokenfailure.h"

#include <QFileInfo>

namespace {

// Overwrites a PIN before its memory is given back; volatile keeps the stores from being left out.
void wipe(std::string& secret)
{
    volatile char* bytes = &secret[0];
    for (std::size_t i = 0; i < secret.size(); ++i)
        bytes[i] = 0;
}

// A refused login in the user's words: what failed, then why.
QString loginRefusedText(const QString& refusal)
{
    return CryptoUI::tr("Не удалось выполнить авторизацию на устройстве.") + QLatin1Char('\n') + refusal;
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

bool CryptoUI::loginToken(PKCS11* token, CK_SLOT_ID slot, QString* refusal)
{
    refusal->clear();
    if (token->isLoggedIn(slot))
        return true;
    std::string pin = askPin();
    if (pin.empty())
        return false;
    const CK_RV result = token->login(slot, pin);
    wipe(pin);
    if (result != CKR_OK) {
        *refusal = tokenFailureReason(result);
        return false;
    }
    return true;
}

void CryptoUI::showLoginRefused(const QString& refusal)
{
    DialogSeam::critical(this, tr("Нимбо.подпись"), loginRefusedText(refusal), QMessageBox::Ok);
}

void CryptoUI::tokenLoginStopped(const QString& path, const QString& refusal, bool madeOutputs, bool toCloud)
{
    if (refusal.isEmpty() && !madeOutputs)
        return;
    const QString text = refusal.isEmpty()
                             ? tr("Файл %1 не подписан: PIN-код не введён.").arg(QFileInfo(path).fileName())
                             : loginRefusedText(refusal);
    m_steps->showRunStopped(text, path, QString(), toCloud, tr("Нимбо.подпись"));
}
