// The Base64 armour of the workers' outputs and the extension combos of the signature and encryption pages.
#include "cryptoui.h"

#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "ui_cryptoUI.h"

#include <QComboBox>
#include <QLineEdit>

#include <cstdio>

namespace {

QByteArray armorWith(const QByteArray& der, const QString& label)
{
    CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin();
    if (!plugin) {
        std::fputs("Error: Crypto provider is not installed\n", stderr);
        return QByteArray();
    }
    return plugin->armor(der, label);
}

// The last item of an extension combo lets the user type an extension of their own.
void followOtherItem(QComboBox* combo, int idx, int otherItem)
{
    if (idx == otherItem) {
        combo->setEditable(true);
        // What the user types stays the combo's text and never becomes an item of its own.
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setItemText(otherItem, QString());
        combo->lineEdit()->clear();
    } else {
        combo->setEditable(false);
        combo->setItemText(otherItem, QCoreApplication::translate("CryptoUI", "Другое..."));
    }
}

}  // namespace

QByteArray CryptoUI::armorSigned(QByteArray der, bool withHeaders)
{
    return armorWith(der, withHeaders ? QStringLiteral("PKCS7 SIGNED") : QString());
}

QByteArray CryptoUI::armorEncrypted(QByteArray der, bool withHeaders)
{
    return armorWith(der, withHeaders ? QStringLiteral("PKCS7 ENCRYPTED") : QString());
}

void CryptoUI::onSignExtentionIndexChanged(int idx)
{
    followOtherItem(ui->cbExtention, idx, 2);
}

void CryptoUI::onCryptExtentionIndexChanged(int idx)
{
    followOtherItem(ui->cbExtention_2, idx, 1);
}
