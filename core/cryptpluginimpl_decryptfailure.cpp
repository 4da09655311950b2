// Why an enveloped message did not decrypt, in words a user can act on.
#include "capierrortext.h"
#include "cryptpluginimpl.h"
#include "cryptpluginimpl_msgutil.h"

#include <QObject>

#include <initializer_list>

using namespace msgutil;

namespace {

// True when the certificate named by issuer and serial number is in one of the stores.
bool inStores(std::initializer_list<HCERTSTORE> stores, const CERT_ID& id)
{
    if (id.dwIdChoice != CERT_ID_ISSUER_SERIAL_NUMBER)
        return false;
    CERT_INFO info = {};
    info.Issuer = id.IssuerSerialNumber.Issuer;
    info.SerialNumber = id.IssuerSerialNumber.SerialNumber;
    for (HCERTSTORE store : stores) {
        CertContextHandle cert(
            store ? CertFindCertificateInStore(store, Encoding, 0, CERT_FIND_SUBJECT_CERT, &info, nullptr) : nullptr);
        if (cert.get())
            return true;
    }
    return false;
}

}  // namespace

QStringList CryptPluginImpl::missingAgreementSenders(const QByteArray& listing) const
{
    QStringList ours, all;
    MsgHandle msg(openToDecode(listing, false, QByteArray()));
    QByteArray count;
    if (!msg.get() || !readParam(msg.get(), CMSG_CMS_RECIPIENT_COUNT_PARAM, 0, &count))
        return all;
    for (DWORD index = 0; index < *reinterpret_cast<const DWORD*>(count.constData()); ++index) {
        QByteArray raw;
        if (!readParam(msg.get(), CMSG_CMS_RECIPIENT_INFO_PARAM, index, &raw))
            continue;
        const auto* info = reinterpret_cast<const CMSG_CMS_RECIPIENT_INFO*>(raw.constData());
        if (info->dwRecipientChoice != CMSG_KEY_AGREE_RECIPIENT
            || info->pKeyAgree->dwOriginatorChoice != CMSG_KEY_AGREE_ORIGINATOR_CERT)
            continue;
        const CMSG_KEY_AGREE_RECIPIENT_INFO* agree = info->pKeyAgree;
        if (inStores({m_myStore, m_addressBookStore}, agree->OriginatorCertId))
            continue;
        const QString sender = certIdText(agree->OriginatorCertId);
        all << sender;
        // The recipient keys are behind the certificates of the user's My store.
        for (DWORD k = 0; k < agree->cRecipientEncryptedKeys; ++k) {
            if (inStores({m_myStore}, agree->rgpRecipientEncryptedKeys[k]->RecipientId)) {
                ours << sender;
                break;
            }
        }
    }
    all.removeDuplicates();
    ours.removeDuplicates();
    return ours.isEmpty() ? all : ours;
}

QString CryptPluginImpl::decryptionFailure(DWORD code, const QByteArray& listing) const
{
    // The key agreement needs the sender's certificate, which the message only names: the user is told which one
    // and where it goes.
    const QStringList senders =
        code == static_cast<DWORD>(CRYPT_E_NOT_FOUND) ? missingAgreementSenders(listing) : QStringList();
    if (!senders.isEmpty())
        return QObject::tr(
                   "Ошибка расшифрования: не найден сертификат отправителя (%1), нужный для согласования "
                   "ключа. Добавьте сертификат отправителя в хранилище AddressBook: capitool add --store "
                   "AddressBook <файл сертификата>")
            .arg(senders.join(QStringLiteral("; ")));
    return QObject::tr("Ошибка расшифрования: %1").arg(capiErrorText(code));
}
