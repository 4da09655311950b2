// Certificate stores: installing certificate files and root certificates, and making self-signed certificates.
#include "cryptpluginimpl.h"

#include "capihandles.h"
#include "randomid.h"
#include "utils.h"

#include <QObject>
#include <QtDebug>

#include <vector>

namespace {

// Every encoding argument in this file uses this pair, so certificates and keys are handled in
// both X.509 and PKCS #7 ASN encodings.
const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The pointer aims into the string's own null-terminated UTF-16 buffer, so it stays usable only
// while that QString lives unchanged; each caller passes it straight into a single API call.
LPCWSTR wide(const QString& text)
{
    return reinterpret_cast<LPCWSTR>(text.utf16());
}

// A provider parameter as bytes (sizing call, then reading call); false when either fails.
bool provParam(HCRYPTPROV prov, DWORD param, QByteArray* out)
{
    DWORD size = 0;
    // The first call passes no buffer and only learns the byte count needed.
    if (!CryptGetProvParam(prov, param, nullptr, &size, 0))
        return false;
    QByteArray buf(int(size), '\0');
    if (!CryptGetProvParam(prov, param, reinterpret_cast<BYTE*>(buf.data()), &size, 0))
        return false;
    // The second call may report fewer bytes than the first asked for, so the buffer shrinks to
    // what was written.
    buf.resize(int(size));
    // The value arrives as a C string: a 7-byte reply ending in a NUL keeps the 6 bytes before it.
    const int zero = buf.indexOf('\0');
    *out = zero < 0 ? buf : buf.left(zero);
    return true;
}

// The container's public key of the spec when it matches the certificate's.
bool containerKeyMatches(HCRYPTPROV prov, DWORD keySpec, PCCERT_CONTEXT cert, bool* exported)
{
    // The flag 'exported' tells a key that failed to export apart from one that exported but
    // differs, so the caller tries the other key spec only in the first case.
    DWORD size = 0;
    *exported = false;
    if (!CryptExportPublicKeyInfo(prov, keySpec, kEncoding, nullptr, &size))
        return false;
    // The vector of 64-bit words gives the key info structure an aligned buffer of at least size
    // bytes: 100 bytes asks for 13 words, which is 104 bytes.
    std::vector<uint64_t> buf(size / sizeof(uint64_t) + 1);
    auto* info = reinterpret_cast<PCERT_PUBLIC_KEY_INFO>(buf.data());
    if (!CryptExportPublicKeyInfo(prov, keySpec, kEncoding, info, &size))
        return false;
    *exported = true;
    // True only when the container's key equals the certificate's subject public key.
    return CertComparePublicKeyInfo(kEncoding, &cert->pCertInfo->SubjectPublicKeyInfo, info) != FALSE;
}

// Failures while releasing or closing are logged and not returned, so cleanup never changes a
// caller's result.
void releaseContext(HCRYPTPROV prov)
{
    if (!CryptReleaseContext(prov, 0))
        qCritical("Error during CryptReleaseContext!. Last error = 0x%X", GetLastError());
}

void closeStore(HCERTSTORE store)
{
    // A null store is skipped, which lets callers close a store they may never have opened.
    if (store && !CertCloseStore(store, 0))
        qCritical("Error during CertCloseStore!. Last error = 0x%X", GetLastError());
}

}  // namespace

// Finds the key container whose public key matches the certificate and records it on the
// certificate as its key provider info; an empty string means success, and any other return is a
// message for the user.
QString CryptPluginImpl::linkKeyContainer(PCCERT_CONTEXT cert, HCRYPTPROV verifyProv)
{
    const QString failed = QObject::tr("Произошла ошибка во время выполнения операции");
    DWORD size = 0;
    // With CRYPT_FIRST and no buffer, the call reports a buffer length that is then reused for
    // every name; one extra byte keeps room for a terminating NUL.
    if (!CryptGetProvParam(verifyProv, PP_ENUMCONTAINERS, nullptr, &size, CRYPT_FIRST)) {
        qCritical("Error during CryptGetProvParam!. Last error = 0x%X", GetLastError());
        return QObject::tr("Не найдено ни одного контейнера.");
    }
    QStringList containers;
    std::vector<char> name(size + 1);
    // All names are collected before any container is opened, so acquiring contexts never
    // interleaves with the enumeration; the loop ends at the first failing call, normally when no
    // names remain.
    for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
        DWORD len = size;
        if (!CryptGetProvParam(verifyProv, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name.data()), &len, flags))
            break;
        containers << QString::fromUtf8(name.data(), int(qstrnlen(name.data(), len)));
    }
    for (const QString& container : qAsConst(containers)) {
        HCRYPTPROV prov = 0;
        if (!CryptAcquireContextW(&prov, wide(container), nullptr, m_provType, CRYPT_SILENT)) {
            qCritical("CryptAcquireContext failed. Last error = 0x%X", GetLastError());
            continue;
        }
        // The exchange key is tried first; the signature key is tried only when the exchange key
        // could not be exported at all, not when it exported and differed.
        DWORD keySpec = AT_KEYEXCHANGE;
        bool exported = false;
        bool match = containerKeyMatches(prov, keySpec, cert, &exported);
        if (!exported) {
            keySpec = AT_SIGNATURE;
            match = containerKeyMatches(prov, keySpec, cert, &exported);
        }
        if (!exported) {
            qCritical("Error during CryptExportPublicKeyInfo. Last error = 0x%X", GetLastError());
            releaseContext(prov);
            continue;
        }
        // A container with a different key is released and the search goes on; the first matching
        // container ends it.
        if (!match) {
            releaseContext(prov);
            continue;
        }
        QByteArray provName;
        if (!provParam(prov, PP_NAME, &provName)) {
            qCritical("Error during CryptGetProvParam!. Last error = 0x%X", GetLastError());
            releaseContext(prov);
            // A failure after a match ends the whole search rather than trying further containers.
            return failed;
        }
        // Local copies give writable UTF-16 buffers that stay alive through the property call
        // below.
        QString containerName = container;
        QString providerName = fromCp1251(provName);
        CRYPT_KEY_PROV_INFO info = {};
        info.pwszContainerName = reinterpret_cast<LPWSTR>(containerName.data());
        info.pwszProvName = reinterpret_cast<LPWSTR>(providerName.data());
        info.dwProvType = m_provType;
        info.dwFlags = CERT_SET_KEY_CONTEXT_PROP_ID;
        info.dwKeySpec = keySpec;
        if (!CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 1, &info)) {
            qCritical("Error during CryptGetProvParam!. Last error = 0x%X", GetLastError());
            releaseContext(prov);
            return failed;
        }
        releaseContext(prov);
        return QString();
    }
    return QObject::tr("Не найден контейнер, соответствующий выбранному сертификату");
}

// Reads the first certificate of a certificate file and adds it to the named current-user system
// store, replacing an equal one, after linking its key container when linkKey is set; it returns a
// user message on every path, success included.
QString CryptPluginImpl::installCertFromFile(const QString& fileName, const QString& storeName, bool linkKey)
{
    const QString notRead = QObject::tr("Не удалось получить сертификат из файла");
    const QString failed = QObject::tr("Произошла ошибка во время выполнения операции");
    HCERTSTORE fileStore =
        CertOpenStore(CERT_STORE_PROV_FILENAME_W, kEncoding, 0, CERT_STORE_OPEN_EXISTING_FLAG, wide(fileName));
    if (!fileStore) {
        qCritical("CertOpenStore failed. Last error = 0x%X", GetLastError());
        return notRead;
    }
    // Only the first certificate of the file is taken; any others are ignored.
    PCCERT_CONTEXT cert = CertEnumCertificatesInStore(fileStore, nullptr);
    if (!cert) {
        qCritical("CertEnumCertificatesInStore failed. Last error = 0x%X", GetLastError());
        closeStore(fileStore);
        return notRead;
    }
    HCRYPTPROV verifyProv = 0;
    QString result;
    HCERTSTORE target = nullptr;
    if (linkKey) {
        if (!CryptAcquireContextW(&verifyProv, nullptr, nullptr, m_provType, CRYPT_VERIFYCONTEXT)) {
            qCritical("CryptAcquireContext failed. Last error = 0x%X", GetLastError());
            // Zero marks that there is no context to release at the end.
            verifyProv = 0;
            result = failed;
        } else {
            result = linkKeyContainer(cert, verifyProv);
        }
    }
    // An empty result means either that no linking was asked for or that linking succeeded; any
    // message from linking skips the install and is returned as is.
    if (result.isEmpty()) {
        target = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, wide(storeName));
        if (!target) {
            qCritical("The store was not opened. Last error = 0x%X", GetLastError());
            result = failed;
        } else if (!CertAddCertificateContextToStore(target, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
            qCritical("CertAddCertificateContextToStore failed. Last error = 0x%X", GetLastError());
            result = failed;
        } else {
            result = QObject::tr("Сертификат добавлен в хранилище");
        }
    }
    // Cleanup runs on every path once a certificate was found: the context is freed before its
    // file store is closed, and the verify context is released last.
    CertFreeCertificateContext(cert);
    closeStore(target);
    closeStore(fileStore);
    if (verifyProv && !CryptReleaseContext(verifyProv, 0))
        qCritical("Error during CryptReleaseContext!. Last error = 0x%X", GetLastError());
    return result;
}

// Adds the certificate to the current user's ROOT system store, replacing an equal one; true only
// when the add succeeds.
bool CryptPluginImpl::installRootCert(PCCERT_CONTEXT cert)
{
    // The context is the caller's to give: it is freed on every path.
    const CertContextHandle given(cert);
    const StoreHandle store(CertOpenSystemStoreW(0, u"ROOT"));
    if (!store) {
        qCritical("Error on open system store. Error = 0x%X", GetLastError());
        return false;
    }
    const bool added = CertAddCertificateContextToStore(store.get(), cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    if (!added)
        qCritical("Error on AddCertificateContextToStore. Error = 0x%X", GetLastError());
    return added;
}

// Creates a fresh machine key container with a random name and a self-signed certificate in it; on
// failure it returns nullptr.
PCCERT_CONTEXT CryptPluginImpl::makeSelfSignedCert(const std::wstring& subject)
{
    QString container = "nimbo-" + randomId();
    HCRYPTPROV prov = 0;
    // CRYPT_NEWKEYSET makes the acquire fail if a container of that name already exists.
    if (!CryptAcquireContextW(&prov, wide(container), nullptr, m_provType, CRYPT_NEWKEYSET | CRYPT_MACHINE_KEYSET)) {
        qCritical("CryptAcquireContext failed. Last error = 0x%X", GetLastError());
        return nullptr;
    }
    PCCERT_CONTEXT cert = makeSelfSignedInContainer(prov, container, QString::fromStdWString(subject));
    if (!cert) {
        // The new container goes with the certificate that failed.
        const DWORD error = GetLastError();
        HCRYPTPROV gone = 0;
        // Deleting the key set is the last use of the container; the delete's own result is not
        // checked, and the saved error is put back so the caller sees why creation failed.
        CryptAcquireContextW(&gone, wide(container), nullptr, m_provType, CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET);
        SetLastError(error);
    }
    return cert;
}

// Generates an exportable exchange key in the given context and creates a self-signed certificate
// bound to that container, adding it to the store held in m_myStore; the returned context is the
// caller's to free.
PCCERT_CONTEXT CryptPluginImpl::makeSelfSignedInContainer(HCRYPTPROV prov, QString container, const QString& subject)
{
    ProvHandle provider(prov);
    HCRYPTKEY key = 0;
    if (!CryptGenKey(prov, AT_KEYEXCHANGE, CRYPT_EXPORTABLE, &key)) {
        qCritical("CryptGenKey failed. Last error = 0x%X", GetLastError());
        return nullptr;
    }
    KeyHandle keyHandle(key);

    DWORD size = 0;
    // The subject in X.500 string form is encoded in two calls: first for the size, then into the
    // buffer.
    if (!CertStrToNameW(X509_ASN_ENCODING, wide(subject), CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr)) {
        qCritical("CertStrToName 1 failed. Last error = 0x%X", GetLastError());
        return nullptr;
    }
    QByteArray name(int(size), '\0');
    if (!CertStrToNameW(X509_ASN_ENCODING, wide(subject), CERT_X500_NAME_STR, nullptr,
                        reinterpret_cast<BYTE*>(name.data()), &size, nullptr)) {
        qCritical("CertStrToName 2 failed. Last error = 0x%X", GetLastError());
        return nullptr;
    }

    size = 0;
    // The provider name recorded in the certificate is read from m_hProv, not from the new
    // container's context.
    if (!CryptGetProvParam(m_hProv, PP_NAME, nullptr, &size, 0)) {
        qCritical("CryptGetProvParam 1 failed. Last error = 0x%X", GetLastError());
        return nullptr;
    }
    QByteArray provName(int(size), '\0');
    if (!CryptGetProvParam(m_hProv, PP_NAME, reinterpret_cast<BYTE*>(provName.data()), &size, 0)) {
        qCritical("CryptGetProvParam 2 failed. Last error = 0x%X", GetLastError());
        return nullptr;
    }
    const int zero = provName.indexOf('\0');
    QString providerName = fromCp1251(zero < 0 ? provName : provName.left(zero));

    CRYPT_KEY_PROV_INFO info = {};
    info.pwszContainerName = reinterpret_cast<LPWSTR>(container.data());
    info.pwszProvName = reinterpret_cast<LPWSTR>(providerName.data());
    info.dwProvType = m_provType;
    // CRYPT_MACHINE_KEYSET matches the flag the container was created with, so the key is looked
    // up among machine key sets.
    info.dwFlags = CRYPT_MACHINE_KEYSET;
    info.dwKeySpec = AT_KEYEXCHANGE;
    // A writable array is needed because the algorithm identifier's OID field is a non-const char
    // pointer.
    char algOid[] = szOID_CP_GOST_R3411_R3410EL;
    CRYPT_ALGORITHM_IDENTIFIER alg = {algOid, {0, nullptr}};

    // Two years from now; 29 February becomes 28 February in a common year.
    SYSTEMTIME end;
    FILETIME now;
    // The end time starts from the current UTC time, so the certificate expires at the same UTC
    // time of day two years on.
    GetSystemTimeAsFileTime(&now);
    FileTimeToSystemTime(&now, &end);
    end.wYear = WORD(end.wYear + 2);
    if (end.wMonth == 2 && end.wDay == 29 && !QDate::isLeapYear(end.wYear))
        end.wDay = 28;

    // The blob points into name, which must outlive the creation call.
    CERT_NAME_BLOB blob{DWORD(name.size()), reinterpret_cast<BYTE*>(name.data())};
    // Only the end time is given; the start time and extensions are left to the API's defaults.
    PCCERT_CONTEXT cert = CertCreateSelfSignCertificate(0, &blob, 0, &info, &alg, nullptr, &end, nullptr);
    if (!cert) {
        qCritical("CertCreateSelfSignCertificate failed. Last error = 0x%X", GetLastError());
        return nullptr;
    }
    // A certificate that cannot be stored is freed and nullptr returned, with the last error kept
    // across the free so makeSelfSignedCert can delete the container and still report the failure.
    if (!CertAddCertificateContextToStore(m_myStore, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
        qCritical("CertAddCertificateContextToStore MY failed. Last error = 0x%X", GetLastError());
        const DWORD error = GetLastError();
        CertFreeCertificateContext(cert);
        SetLastError(error);
        return nullptr;
    }
    return cert;
}
