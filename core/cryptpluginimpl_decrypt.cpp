/*
 * Decrypts enveloped messages with the user's My and AddressBook stores and reports who the
 * recipients were. decryptAny cuts the content off a copy of the message first, so the recipient
 * list survives both the in-place decryption and a failed one. listRecipients turns that shell
 * into flat CERT_INFO blobs holding issuer and serial. appendRecipients and recipientFields then
 * look those up in the same stores. The in-memory paths (decrypt, decryptWithInfo) and the stream
 * path (decryptStreamWithInfo) differ only in how they obtain that list, and decryptAny leaves its
 * failure text in m_lastError through decryptionFailure.
 */
#include "cryptpluginimpl.h"

#include "armor.h"
#include "cryptpluginimpl_msgutil.h"
#include "recipientinfo.h"

#include <QObject>
#include <QVector>
#include <QtDebug>

#include <algorithm>
#include <utility>

using namespace msgutil;

namespace {

// CryptDecryptMessage over the stores: the sizing call, then the data call, which decrypts the message in place:
// *message becomes the plaintext (a message still shared with the caller is copied first, by QByteArray). Failures
// are logged; false leaves *message unusable.
bool decryptMessage(QVector<HCERTSTORE> stores, QByteArray* message)
{
    // Zero-initialised so every field not set below stays zero.
    CRYPT_DECRYPT_MESSAGE_PARA para = {};
    para.cbSize = sizeof para;
    para.dwMsgAndCertEncodingType = Encoding;
    // The store handles are lent to both calls; stores is a by-value copy, so the pointer into it
    // stays valid until this returns.
    para.cCertStore = static_cast<DWORD>(stores.size());
    para.rghCertStore = stores.data();
    // The encrypted length is taken once, before the buffer is overwritten, and both calls read
    // that many bytes.
    const DWORD length = static_cast<DWORD>(message->size());
    DWORD size = 0;
    // Sizing call: with no output buffer it only sets size to the room the plaintext needs.
    if (!CryptDecryptMessage(&para, reinterpret_cast<const BYTE*>(message->constData()), length, nullptr, &size,
                             nullptr)) {
        qCritical("First call of CryptDecryptMessage failed. Error = 0x%X", GetLastError());
        return false;
    }
    BYTE* bytes = reinterpret_cast<BYTE*>(message->data());
    // Input and output share one buffer. size still holds the sizing call's answer and, on
    // success, becomes the plaintext's real length.
    if (!CryptDecryptMessage(&para, bytes, length, bytes, &size, nullptr)) {
        qCritical("Second call of CryptDecryptMessage failed. Error = 0x%X", GetLastError());
        return false;
    }
    // Drops the envelope bytes left after the plaintext: a 3000-byte envelope holding 2600 bytes
    // of text keeps its first 2600 bytes.
    message->truncate(static_cast<int>(size));
    return true;
}

// True when the bytes decode as an enveloped message.
bool isEnvelope(const QByteArray& der)
{
    // Opened without a message type, so the type is learned from the bytes themselves.
    HCRYPTMSG raw = CryptMsgOpenToDecode(Encoding, 0, 0, 0, nullptr, nullptr);
    // The handle is closed when msg leaves scope, on every return below.
    MsgHandle msg(raw);
    // A null handle or bytes that do not parse both count as not an envelope; TRUE marks this
    // update as the final one.
    if (!raw
        || !CryptMsgUpdate(raw, reinterpret_cast<const BYTE*>(der.constData()), static_cast<DWORD>(der.size()), TRUE))
        return false;
    DWORD type = 0, size = sizeof type;
    // Any other content type, such as signed data, gives false.
    return CryptMsgGetParam(raw, CMSG_TYPE_PARAM, 0, &type, &size) && type == CMSG_ENVELOPED;
}

// The first organisation (2.5.4.10) of an encoded name, as text; empty when it has none.
QString organizationOf(const CERT_NAME_BLOB& name)
{
    DWORD size = 0;
    if (!CryptDecodeObject(Encoding, X509_NAME, name.pbData, name.cbData, 0, nullptr, &size)) {
        qCritical("CryptDecodeObject failed with %x\n", GetLastError());
        return QString();
    }
    // The decoded structure and the strings it points to all live inside this buffer, so info
    // below is valid only while buffer lives.
    QByteArray buffer(static_cast<int>(size), '\0');
    if (!CryptDecodeObject(Encoding, X509_NAME, name.pbData, name.cbData, 0, buffer.data(), &size)) {
        qCritical("CryptDecodeObject failed with %x\n", GetLastError());
        return QString();
    }
    const auto* info = reinterpret_cast<const CERT_NAME_INFO*>(buffer.constData());
    // Walks every attribute of every RDN in order and returns on the first organisation found;
    // later ones are ignored.
    for (DWORD r = 0; r < info->cRDN; ++r) {
        for (DWORD a = 0; a < info->rgRDN[r].cRDNAttr; ++a) {
            const CERT_RDN_ATTR& attr = info->rgRDN[r].rgRDNAttr[a];
            if (qstrcmp(attr.pszObjId, szOID_ORGANIZATION_NAME) != 0)
                continue;
            switch (attr.dwValueType) {
            // Both string kinds are read as 16-bit units, so the byte count is halved: 12 bytes
            // give 6 characters.
            case CERT_RDN_UTF8_STRING:
            case CERT_RDN_BMP_STRING:
                return QString::fromUtf16(reinterpret_cast<const char16_t*>(attr.Value.pbData),
                                          static_cast<int>(attr.Value.cbData / 2));
            // Any other value type is taken as one byte per character.
            default:
                return QString::fromLatin1(reinterpret_cast<const char*>(attr.Value.pbData),
                                           static_cast<int>(attr.Value.cbData));
            }
        }
    }
    return QString();
}

// A recipient named by issuer and serial number, as a flat CERT_INFO holding only those two (the blobs point into
// the same bytes, which are never changed). A recipient named by key identifier alone is not listed.
void appendIssuerSerial(const CERT_ID& id, QList<QByteArray>* infos)
{
    if (id.dwIdChoice != CERT_ID_ISSUER_SERIAL_NUMBER)
        return;
    const CERT_ISSUER_SERIAL_NUMBER& named = id.IssuerSerialNumber;
    // One allocation holds the structure followed by copies of both blobs. A 60-byte issuer and a
    // 16-byte serial give sizeof(CERT_INFO) + 76 bytes, with the serial starting 60 bytes after
    // the issuer; every other CERT_INFO field stays zero.
    QByteArray flat(static_cast<int>(sizeof(CERT_INFO) + named.Issuer.cbData + named.SerialNumber.cbData), '\0');
    auto* info = reinterpret_cast<CERT_INFO*>(flat.data());
    BYTE* issuer = reinterpret_cast<BYTE*>(flat.data()) + sizeof(CERT_INFO);
    BYTE* serial = issuer + named.Issuer.cbData;
    std::copy_n(named.Issuer.pbData, named.Issuer.cbData, issuer);
    std::copy_n(named.SerialNumber.pbData, named.SerialNumber.cbData, serial);
    info->Issuer = {named.Issuer.cbData, issuer};
    info->SerialNumber = {named.SerialNumber.cbData, serial};
    // Callers read each entry back as a CERT_INFO through its constData().
    infos->append(flat);
}

}  // namespace

// My first, then AddressBook; a null handle is left out, so the vector holds zero to two stores.
QVector<HCERTSTORE> CryptPluginImpl::decryptionStores() const
{
    QVector<HCERTSTORE> stores;
    for (HCERTSTORE store : {m_myStore, m_addressBookStore}) {
        if (store)
            stores << store;
    }
    return stores;
}

// Works on a copy, so data is untouched. A failure and an empty plaintext both come back as an
// empty array, and m_lastError is not set here.
QByteArray CryptPluginImpl::decryptDer(const QByteArray& data)
{
    QByteArray message = data;
    return decryptMessage(decryptionStores(), &message) ? message : QByteArray();
}

QByteArray CryptPluginImpl::decryptAny(QByteArray data, QByteArray* listing)
{
    // The recipients are listed from the message without its content, taken before the content is decrypted in
    // place; an envelope that cannot be decrypted still names them.
    QByteArray shell = withoutContent(data);
    // Bytes that are not a binary envelope go through readEncryptedMessage, and the shell is cut
    // again from what that returns.
    if (!isEnvelope(shell)) {
        data = readEncryptedMessage(data);
        shell = withoutContent(data);
    }
    *listing = shell;
    // Drops this reference; listing keeps the shell for the recipient listing and for
    // decryptionFailure.
    shell.clear();
    // data is the by-value parameter, so decrypting it in place leaves the caller's bytes alone.
    if (decryptMessage(decryptionStores(), &data))
        return data;
    // decryptionFailure uses listing to name a missing key-agreement sender when the code is
    // CRYPT_E_NOT_FOUND, and gives the plain error text otherwise.
    m_lastError = decryptionFailure(GetLastError(), *listing);
    return QByteArray();
}

// Each entry is a flat CERT_INFO built by appendIssuerSerial; a message that cannot be opened
// gives an empty list.
QList<QByteArray> CryptPluginImpl::listRecipients(const QByteArray& der)
{
    QList<QByteArray> infos;
    // Only the recipient infos are read: the encrypted content is left out of the decoding.
    MsgHandle msg(openToDecode(withoutContent(der), false, QByteArray()));
    if (!msg.get())
        return infos;
    // The count comes back as raw bytes and is read as one DWORD.
    QByteArray count;
    if (!readParam(msg.get(), CMSG_CMS_RECIPIENT_COUNT_PARAM, 0, &count)) {
        qCritical("CryptMsgGetParam failed with 0x%X\n", GetLastError());
        return infos;
    }
    for (DWORD index = 0; index < *reinterpret_cast<const DWORD*>(count.constData()); ++index) {
        QByteArray raw;
        // A recipient that cannot be read is logged and skipped; the rest are still listed.
        if (!readParam(msg.get(), CMSG_CMS_RECIPIENT_INFO_PARAM, index, &raw)) {
            qCritical("CryptMsgGetParam failed with 0x%X\n", GetLastError());
            continue;
        }
        const auto* info = reinterpret_cast<const CMSG_CMS_RECIPIENT_INFO*>(raw.constData());
        // Only key-transport and key-agreement recipients are listed; other kinds are passed over.
        if (info->dwRecipientChoice == CMSG_KEY_TRANS_RECIPIENT) {
            appendIssuerSerial(info->pKeyTrans->RecipientId, &infos);
        } else if (info->dwRecipientChoice == CMSG_KEY_AGREE_RECIPIENT) {
            // Every recipient key of a key agreement names a recipient of its own.
            const CMSG_KEY_AGREE_RECIPIENT_INFO* agree = info->pKeyAgree;
            for (DWORD k = 0; k < agree->cRecipientEncryptedKeys; ++k)
                appendIssuerSerial(agree->rgpRecipientEncryptedKeys[k]->RecipientId, &infos);
        }
    }
    return infos;
}

// Searches My before AddressBook and returns the first certificate whose issuer and serial match
// info, or null. The caller frees the returned context, as the CertContextHandle callers here do.
PCCERT_CONTEXT CryptPluginImpl::findRecipientCert(const CERT_INFO* info) const
{
    for (HCERTSTORE store : {m_myStore, m_addressBookStore}) {
        if (!store)
            continue;
        if (PCCERT_CONTEXT cert = CertFindCertificateInStore(store, Encoding, 0, CERT_FIND_SUBJECT_CERT, info, nullptr))
            return cert;
    }
    return nullptr;
}

// Adds one entry per listed recipient, in listing order, including recipients whose certificate is
// unknown. decryptStreamWithInfo later frees such entries with releaseRecipientInfos.
void CryptPluginImpl::appendRecipients(const QByteArray& listing, QList<CERT_INFO>* recipients)
{
    for (const QByteArray& raw : listRecipients(listing)) {
        const auto* info = reinterpret_cast<const CERT_INFO*>(raw.constData());
        CertContextHandle cert(findRecipientCert(info));
        if (cert.get()) {
            recipients->append(copyRecipientInfo(*cert.get()->pCertInfo));
        } else {
            // Unknown certificate: only the serial is kept, so that entry's issuer and subject are
            // empty.
            CERT_INFO serialOnly = {};
            serialOnly.SerialNumber = info->SerialNumber;
            recipients->append(copyRecipientInfo(serialOnly));
        }
    }
}

// Recipients are appended even when decryption fails, because the listing is taken before the
// attempt; plain is then empty.
QByteArray CryptPluginImpl::decrypt(QByteArray data, QList<CERT_INFO>* recipients)
{
    QByteArray listing;
    const QByteArray plain = decryptAny(std::move(data), &listing);
    appendRecipients(listing, recipients);
    return plain;
}

// A certificate found in the stores adds its subject details, validity, type, chain problems and a
// link. The issuer's organisation and the serial are added in every case, so an unknown recipient
// still shows those two fields.
ReceiverInfo CryptPluginImpl::recipientFields(const CERT_INFO* info)
{
    ReceiverInfo fields;
    CertContextHandle cert(findRecipientCert(info));
    if (cert.get()) {
        const CertDescription cd = describeCert(this, cert.get());
        const CertAttributes& attrs = cd.attributes;
        // The recipients dialog shows every detail as rich text: values from the certificate are escaped.
        fields.insert(QObject::tr("ФИО"), attrs.value(szOID_COMMON_NAME).toHtmlEscaped());
        fields.insert(QObject::tr("Организация"), attrs.value(szOID_ORGANIZATION_NAME).toHtmlEscaped());
        fields.insert(QObject::tr("Должность"), attrs.value(szOID_TITLE).toHtmlEscaped());
        fields.insert(QObject::tr("ИНН"), attrs.value("1.2.643.3.131.1.1").toHtmlEscaped());
        fields.insert(QObject::tr("Сертификат действителен до"), cd.notAfter);
        fields.insert(QObject::tr("Тип сертификата"), qualifiedText(cd.qualified));
        // Chain problems and the link are added only when describeCert reported them.
        if (!cd.chainReport.isEmpty())
            fields.insert(QObject::tr("Сертификат содержит ошибки"), cd.chainReport);
        if (!cd.copyPath.isEmpty())
            fields.insert(QObject::tr("подробнее"), copyLink(cd.copyPath, QObject::tr("открыть сертификат")));
    }
    fields.insert(QObject::tr("УЦ"), organizationOf(info->Issuer).toHtmlEscaped());
    fields.insert(QObject::tr("Серийный номер"), serialText(info->SerialNumber));
    return fields;
}

QByteArray CryptPluginImpl::decryptWithInfo(QByteArray data, QList<ReceiverInfo>* recipients)
{
    QByteArray listing;
    const QByteArray plain = decryptAny(std::move(data), &listing);
    // Each listed recipient is looked up afresh in the stores by recipientFields.
    for (const QByteArray& raw : listRecipients(listing))
        recipients->append(recipientFields(reinterpret_cast<const CERT_INFO*>(raw.constData())));
    return plain;
}

// The plaintext reaches out through decryptStream; the fields are built from its recipient list,
// which is released afterwards.
bool CryptPluginImpl::decryptStreamWithInfo(QIODevice* message, QIODevice* out, QList<ReceiverInfo>* recipients)
{
    QList<CERT_INFO> listed;
    const bool decrypted = decryptStream(message, out, &listed);
    for (const CERT_INFO& info : qAsConst(listed))
        recipients->append(recipientFields(&info));
    // The CERT_INFO copies are freed only after every field has been built from them, so listed
    // must not be read after this.
    releaseRecipientInfos(&listed);
    return decrypted;
}
