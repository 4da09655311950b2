// Recipient certificate registry: the map from stored recipient records to their certificates in AddressBook.
#include "cryptpluginimpl.h"

#include "capihandles.h"
#include "certcopyfiles.h"
#include "certificatedecoder.h"

#include <QFile>
#include <QObject>
#include <QtDebug>

#include <vector>

namespace {

// Only the issuer-and-serial store search in findTheirCert uses this encoding pair.
const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

QByteArray blobBytes(const CRYPT_INTEGER_BLOB& blob)
{
    // The bytes are copied, so receiver records keep valid issuer and serial values after the
    // certificate context they came from is freed.
    return QByteArray(reinterpret_cast<const char*>(blob.pbData), int(blob.cbData));
}

// The certificate's bytes as Base64 text (PEM with its header lines, or bare); false when encoding fails.
bool encodeCertificate(PCCERT_CONTEXT cert, DWORD form, QByteArray* text, bool* sizingFailed)
{
    DWORD size = 0;
    *sizingFailed = false;
    // sizingFailed is set only when this first call fails; getTheirCertBase64 uses it to decide
    // whether to try the next record.
    if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, form, nullptr, &size)) {
        *sizingFailed = true;
        return false;
    }
    // The sizing call counts the terminating null, while the second call reports the characters
    // written without it, so the QByteArray built from size holds no trailing null.
    std::vector<char> buf(size);
    if (!CryptBinaryToStringA(cert->pbCertEncoded, cert->cbCertEncoded, form, buf.data(), &size))
        return false;
    *text = QByteArray(buf.data(), int(size));
    return true;
}

// The one certificate of a recipient's file; empty when the file holds none, or several: which of them the
// recipient is, nobody can tell.
CertContextHandle recipientCertificate(const QByteArray& data)
{
    // A count above one rejects the file before decoding; a count of zero or one goes on to
    // decode, and a failed decode then yields an empty handle.
    const int certificates = certificatedecoder::certificateCount(data);
    if (certificates > 1) {
        qCritical("The certificate file holds %d certificates; a recipient's file holds one", certificates);
        return CertContextHandle();
    }
    CertContextHandle cert = certificatedecoder::decode(data);
    if (!cert)
        qCritical("error CertCreateCertificateContext  LastError  = 0x%X", GetLastError());
    return cert;
}

}  // namespace

// Searches AddressBook by the issuer and serial number recorded on the receiver; the result is a
// new reference the caller must free, and nullptr means no store, no receiver or no match.
PCCERT_CONTEXT CryptPluginImpl::findTheirCert(ReceiverCertificate* receiver)
{
    if (!m_addressBookStore || !receiver)
        return nullptr;
    // Local copies give the non-const pointers CERT_INFO needs, and they live until the search
    // returns.
    QByteArray issuer = receiver->issuer;
    QByteArray serial = receiver->serialNumber;
    CERT_INFO id = {};
    id.Issuer.cbData = DWORD(issuer.size());
    id.Issuer.pbData = reinterpret_cast<BYTE*>(issuer.data());
    id.SerialNumber.cbData = DWORD(serial.size());
    id.SerialNumber.pbData = reinterpret_cast<BYTE*>(serial.data());
    return CertFindCertificateInStore(m_addressBookStore, kEncoding, 0, CERT_FIND_SUBJECT_CERT, &id, nullptr);
}

// The map owns one context per receiver: a different previous context is freed before it is
// overwritten, so old A and new B frees A and stores B, while old A and new A frees nothing, since
// that would leave the map holding a released context.
void CryptPluginImpl::mapReceiver(ReceiverCertificate* receiver, PCCERT_CONTEXT cert)
{
    PCCERT_CONTEXT old = m_receivers.value(receiver, nullptr);
    if (old && old != cert)
        CertFreeCertificateContext(old);
    m_receivers.insert(receiver, cert);
}

// Adds the decoded certificate to AddressBook, replacing a matching one already there, and returns
// the context built from the bytes rather than the store's copy; the caller takes ownership.
PCCERT_CONTEXT CryptPluginImpl::addToAddressBook(const QByteArray& data)
{
    if (!m_addressBookStore) {
        qCritical("error CertOpenSystemStore AddressBook  LastError  = 0x%X", GetLastError());
        return nullptr;
    }
    CertContextHandle cert = recipientCertificate(data);
    if (!cert)
        return nullptr;
    if (!CertAddCertificateContextToStore(m_addressBookStore, cert.get(), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        qCritical("error CertAddCertificateContextToStore AddressBook  LastError  = 0x%X", GetLastError());
        return nullptr;
    }
    return cert.release();
}

// The receiver is mapped only when its recorded issuer and serial are found; otherwise any
// existing mapping stays as it is.
void CryptPluginImpl::addTheirCert(ReceiverCertificate* receiver)
{
    if (!m_addressBookStore) {
        qCritical("error call CryptPluginImpl::addTheirCert  LastError  = 0x%X", GetLastError());
        return;
    }
    PCCERT_CONTEXT cert = findTheirCert(receiver);
    if (cert)
        mapReceiver(receiver, cert);
}

bool CryptPluginImpl::addTheirCertFromData(const QByteArray& data, ReceiverCertificate* receiver)
{
    PCCERT_CONTEXT cert = addToAddressBook(data);
    if (!cert)
        return false;
    // Issuer and serial are overwritten from the added certificate, so findTheirCert and
    // removeTheirCert later locate this same certificate in AddressBook.
    receiver->issuer = blobBytes(cert->pCertInfo->Issuer);
    receiver->serialNumber = blobBytes(cert->pCertInfo->SerialNumber);
    mapReceiver(receiver, cert);
    return true;
}

bool CryptPluginImpl::addTheirCertFromFile(const QString& fileName, ReceiverCertificate* receiver)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical("error load file , %s", qUtf8Printable(fileName));
        return false;
    }
    PCCERT_CONTEXT cert = addToAddressBook(file.readAll());
    if (!cert)
        return false;
    receiver->issuer = blobBytes(cert->pCertInfo->Issuer);
    receiver->serialNumber = blobBytes(cert->pCertInfo->SerialNumber);
    // Unlike addTheirCertFromData, this path also fills date from the certificate's NotAfter and
    // org from its common-name attribute.
    receiver->date = getCertEndDate(cert);
    // A writable array, because getCertName takes the OID as a non-const void pointer.
    char commonName[] = szOID_COMMON_NAME;
    receiver->org = getCertName(cert, CERT_NAME_ATTR_TYPE, 0, commonName);
    mapReceiver(receiver, cert);
    return true;
}

bool CryptPluginImpl::replaceTheirCert(const QString& fileName, ReceiverCertificate* receiver)
{
    // Only a receiver already mapped to a non-null context can be replaced; any other receiver
    // returns false before the file is opened.
    if (m_receivers.isEmpty() || !m_receivers.contains(receiver) || !m_receivers.value(receiver))
        return false;
    // The new certificate is read before the old one is removed, so a bad file loses nothing.
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug("%s", qUtf8Printable(QObject::tr("Ошибка загрузки файла %1").arg(fileName)));
        return false;
    }
    const QByteArray data = file.readAll();
    if (!m_addressBookStore)
        return false;
    CertContextHandle cert = recipientCertificate(data);
    // removeTheirCert runs only after the new file decodes; if it returns false, replacement stops
    // and the new certificate is not added.
    if (!cert || !removeTheirCert(receiver))
        return false;
    if (!CertAddCertificateContextToStore(m_addressBookStore, cert.get(), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        qCritical("error CertAddCertificateContextToStore AddressBook  LastError  = 0x%X", GetLastError());
        return false;
    }
    receiver->issuer = blobBytes(cert.get()->pCertInfo->Issuer);
    receiver->serialNumber = blobBytes(cert.get()->pCertInfo->SerialNumber);
    mapReceiver(receiver, cert.release());
    return true;
}

// The entry leaves the map before the store search, and the store copy is found again through the
// receiver's issuer and serial, which are still set; the result reports only whether the store
// deletion succeeded.
bool CryptPluginImpl::removeTheirCert(ReceiverCertificate* receiver)
{
    if (m_receivers.isEmpty() || !m_receivers.contains(receiver))
        return false;
    PCCERT_CONTEXT mapped = m_receivers.take(receiver);
    if (!mapped)
        return false;
    // The certificate leaves AddressBook whether the record holds the store's context or one made from the bytes.
    bool removed = false;
    if (PCCERT_CONTEXT stored = findTheirCert(receiver))
        removed = CertDeleteCertificateFromStore(stored) != FALSE;
    CertFreeCertificateContext(mapped);
    return removed;
}

void CryptPluginImpl::forgetTheirCert(ReceiverCertificate* receiver)
{
    // Drops the mapping and frees its context without touching AddressBook; take returns nullptr
    // for an unknown receiver, so nothing happens then.
    if (PCCERT_CONTEXT mapped = m_receivers.take(receiver))
        CertFreeCertificateContext(mapped);
}

QByteArray CryptPluginImpl::getTheirCertPem(int type, const QString& receiverId)
{
    // Several records can share a type and receiverId; the first in iteration order whose
    // certificate encodes wins, and any failed encoding moves on to the next.
    for (auto it = m_receivers.constBegin(); it != m_receivers.constEnd(); ++it) {
        if (it.key()->type != type || it.key()->receiverId != receiverId || !it.value())
            continue;
        QByteArray text;
        bool sizingFailed = false;
        if (encodeCertificate(it.value(), CRYPT_STRING_BASE64HEADER, &text, &sizingFailed))
            return text;
    }
    return QByteArray();
}

QByteArray CryptPluginImpl::getTheirCertBase64(int type, const QString& receiverId)
{
    for (auto it = m_receivers.constBegin(); it != m_receivers.constEnd(); ++it) {
        if (it.key()->type != type || it.key()->receiverId != receiverId || !it.value())
            continue;
        QByteArray text;
        bool sizingFailed = false;
        if (encodeCertificate(it.value(), CRYPT_STRING_BASE64, &text, &sizingFailed))
            return text;
        // Here only a failed sizing call tries the next record; a failure after sizing returns
        // empty at once.
        if (!sizingFailed)
            return QByteArray();
    }
    return QByteArray();
}

QString CryptPluginImpl::saveTheirCertToTemp(int id)
{
    for (auto it = m_receivers.constBegin(); it != m_receivers.constEnd(); ++it) {
        // The first record with this id decides: a null certificate there returns empty without
        // looking at later records.
        if (it.key()->id != id)
            continue;
        PCCERT_CONTEXT cert = it.value();
        if (!cert)
            return QString();
        return certcopyfiles::save(cert->pbCertEncoded, cert->cbCertEncoded);
    }
    return QString();
}

QString CryptPluginImpl::getTheirCertName(ReceiverCertificate* receiver, DWORD nameType, DWORD flags, void* typePara)
{
    // The name is read from the store's copy found by issuer and serial, not from the context held
    // in m_receivers.
    const CertContextHandle cert(findTheirCert(receiver));
    if (!cert)
        return QString();
    return getCertName(cert.get(), nameType, flags, typePara);
}

QString CryptPluginImpl::getCertName(PCCERT_CONTEXT cert, DWORD nameType, DWORD flags, void* typePara)
{
    // The length counts the terminating null, so a success is at least one; zero means failure and
    // sets m_lastError.
    const DWORD length = CertGetNameStringW(cert, nameType, flags, typePara, nullptr, 0);
    if (length == 0) {
        qCritical("CertGetName 1 failed. Last error = 0x%X", GetLastError());
        m_lastError = QObject::tr("Ошибка выполнения операции");
        return QString();
    }
    std::vector<WCHAR> buf(length);
    if (CertGetNameStringW(cert, nameType, flags, typePara, buf.data(), length) == 0) {
        qCritical("CertGetName 2 failed. Last error = 0x%X", GetLastError());
        m_lastError = QObject::tr("Ошибка выполнения операции");
        return QString();
    }
    // Without a size, fromUtf16 reads up to the terminator the second call wrote.
    return QString::fromUtf16(buf.data());
}
