// How a question names the certificate it is about, so the user knows what is to be trusted or deleted.
#include "certificatenames.h"

#include "cryptplugin.h"
#include "receivercertificate.h"

#include <QCoreApplication>
#include <QCryptographicHash>

QString certificateLines(CryptPlugin* engine, PCCERT_CONTEXT cert, const QString& label)
{
    DWORD strType = CERT_X500_NAME_STR;
    const QString subject = engine->getCertName(cert, CERT_NAME_RDN_TYPE, 0, &strType);
    const QByteArray der(reinterpret_cast<const char*>(cert->pbCertEncoded), int(cert->cbCertEncoded));
    const QByteArray sha1 = QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex(' ').toUpper();
    return QCoreApplication::translate("CryptoUI", "%1: %2\nОтпечаток (SHA-1): %3")
        .arg(label, subject, QString::fromLatin1(sha1));
}

QString recipientLine(const ReceiverCertificate& record)
{
    return QCoreApplication::translate("CryptoUI", "Сертификат: %1 — %2, действителен до %3")
        .arg(record.name, record.org, record.date.toString(QStringLiteral("dd.MM.yyyy")));
}
