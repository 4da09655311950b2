// Why an enveloped message did not decrypt, in words a user can act on.
#include "capierrortext.h"
#include "cryptpluginimpl.h"
#include "cryptpluginimpl_msgutil.h"

#include <QObject>
#include <QtDebug>

using namespace msgutil;

namespace {

// True when the recipient key names a certificate of the current user's My store (the store the keys are behind).
bool isOurs(HCERTSTORE myStore, const CERT_ID& recipient)
{
    if (!myStore || recipient.dwIdChoice != CERT_ID_ISSUER_SERIAL_NUMBER)
        return false;
    CERT_INFO info = {};
    info.Issuer = recipient.IssuerSerialNumber.Issuer;
    info.SerialNumber = recipient.IssuerSerialNumber.SerialNumber;
    CertContextHandle cert(CertFindCertificateInStore(myStore, Encoding, 0, CERT_FIND_SUBJECT_CERT, &info, nullptr));
    return cert.get() != nullptr;
}

}  // namespace

QStringList CryptPluginImpl::agreementSenders(const QByteArray& listing) const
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
        const QString sender = certIdText(agree->OriginatorCertId);
        all << sender;
        for (DWORD k = 0; k < agree->cRecipientEncryptedKeys; ++k) {
            if (isOurs(m_myStore, agree->rgpRecipientEncryptedKeys[k]->RecipientId)) {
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
        code == static_cast<DWORD>(CRYPT_E_NOT_FOUND) ? agreementSenders(listing) : QStringList();
    if (!senders.isEmpty())
        return QObject::tr(
                   "Ошибка расшифрования: не найден сертификат отправителя (%1), нужный для согласования "
                   "ключа. Добавьте сертификат отправителя в хранилище AddressBook: capitool add --store "
                   "AddressBook <файл сертификата>")
            .arg(senders.join(QStringLiteral("; ")));
    return QObject::tr("Ошибка расшифрования: %1").arg(capiErrorText(code));
}
