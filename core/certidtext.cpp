// How the reports and errors name a certificate that is nowhere to be found: a signer's, a countersigner's or a
// key-agreement sender's.
#include "cryptpluginimpl_msgutil.h"

#include "dertlv.h"

#include <QObject>

namespace msgutil {

namespace {

// The key identifier of a key identifier name, the name a signer named by its key identifier gets in place of an
// issuer: one attribute szOID_KEYID_RDN whose value is the identifier as an OCTET STRING. Empty for any other name.
QByteArray keyIdOfName(const CERT_NAME_BLOB& name)
{
    static const QByteArray keyIdRdn = QByteArray::fromHex("060a2b0601040182370a0701");
    const QByteArray der = QByteArray::fromRawData(reinterpret_cast<const char*>(name.pbData), int(name.cbData));
    DerTlv sequence, set, attribute, type, value;
    if (!readDerTlv(der, 0, der.size(), &sequence) || sequence.tag != 0x30 || sequence.end() != der.size()
        || !readDerTlv(der, sequence.content(), sequence.end(), &set) || set.tag != 0x31 || set.end() != sequence.end()
        || !readDerTlv(der, set.content(), set.end(), &attribute) || attribute.end() != set.end()
        || !readDerTlv(der, attribute.content(), attribute.end(), &type)
        || der.mid(type.start, type.end() - type.start) != keyIdRdn
        || !readDerTlv(der, type.end(), attribute.end(), &value) || value.tag != 0x04 || value.end() != attribute.end())
        return QByteArray();
    return der.mid(value.content(), value.length);
}

}  // namespace

QString certIdText(const CERT_ID& id)
{
    if (id.dwIdChoice == CERT_ID_KEY_IDENTIFIER) {
        const QByteArray keyId(reinterpret_cast<const char*>(id.KeyId.pbData), int(id.KeyId.cbData));
        return QObject::tr("идентификатор ключа: %1").arg(QString::fromLatin1(keyId.toHex()));
    }
    // The serial number as certificate viewers show it, without the sign byte of its encoding.
    QString serial = serialText(id.IssuerSerialNumber.SerialNumber);
    while (serial.size() > 2 && serial.startsWith(QLatin1String("00")))
        serial.remove(0, 2);
    return QObject::tr("издатель: %1, серийный номер: %2").arg(nameText(id.IssuerSerialNumber.Issuer), serial);
}

QString signerIdText(HCRYPTMSG msg, DWORD index)
{
    QByteArray param;
    if (!readParam(msg, CMSG_SIGNER_CERT_ID_PARAM, index, &param))
        return QString();
    return certIdText(*reinterpret_cast<const CERT_ID*>(param.constData()));
}

QString signerIdText(const CERT_INFO& signerId)
{
    CERT_ID id = {};
    QByteArray keyId = signerId.SerialNumber.cbData == 0 ? keyIdOfName(signerId.Issuer) : QByteArray();
    if (!keyId.isEmpty()) {
        id.dwIdChoice = CERT_ID_KEY_IDENTIFIER;
        id.KeyId = {static_cast<DWORD>(keyId.size()), reinterpret_cast<BYTE*>(keyId.data())};
    } else {
        id.dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
        id.IssuerSerialNumber.Issuer = signerId.Issuer;
        id.IssuerSerialNumber.SerialNumber = signerId.SerialNumber;
    }
    return certIdText(id);
}

}  // namespace msgutil
