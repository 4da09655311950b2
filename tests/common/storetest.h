// Store set-up of the tests: fixture certificates and CRLs put into the CryptoAPI stand-in's system stores.
#pragma once

#include "testutil.h"

#include <wincrypt.h>

#include <QDir>
#include <QStringList>

namespace storetest {

inline PCCERT_CONTEXT certFromFile(const QString& name)
{
    const QByteArray der = testutil::readFile(testutil::pki(name));
    return CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.constData()),
                                        DWORD(der.size()));
}

inline HCERTSTORE openUserStore(const QString& name)
{
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0, CERT_SYSTEM_STORE_CURRENT_USER, name.utf16());
}

// Puts a fixture certificate (.cer) or CRL (.crl) into a system store; "machine:" before the store name picks the
// local machine's scope.
inline bool put(const QString& storeName, const QString& file)
{
    const bool machine = storeName.startsWith(QLatin1String("machine:"));
    const QString name = machine ? storeName.mid(8) : storeName;
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0,
                      machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER, name.utf16());
    if (!store)
        return false;
    const QByteArray der = testutil::readFile(testutil::pki(file));
    BOOL ok = FALSE;
    if (file.endsWith(QLatin1String(".crl"))) {
        PCCRL_CONTEXT crl =
            CertCreateCRLContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.constData()), DWORD(der.size()));
        ok = crl && CertAddCRLContextToStore(store, crl, CERT_STORE_ADD_ALWAYS, nullptr);
        CertFreeCRLContext(crl);
    } else {
        ok = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.constData()),
                                              DWORD(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    }
    CertCloseStore(store, 0);
    return ok;
}

// "STORE=file" items.
inline bool putAll(const QStringList& items)
{
    for (const QString& item : items) {
        if (!put(item.section(QLatin1Char('='), 0, 0), item.section(QLatin1Char('='), 1)))
            return false;
    }
    return true;
}

// Empties every store of both scopes.
inline void clearStores()
{
    QDir(qEnvironmentVariable("CAPI_HOME") + QStringLiteral("/stores")).removeRecursively();
    QDir(qEnvironmentVariable("CAPI_MACHINE_HOME") + QStringLiteral("/stores")).removeRecursively();
}

// The name of the key container a certificate links (empty for none); *machine tells whether it is one of the
// machine's containers.
inline QString keyContainerOf(PCCERT_CONTEXT cert, bool* machine = nullptr)
{
    DWORD size = 0;
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size))
        return QString();
    QByteArray buf(int(size), '\0');
    if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &size))
        return QString();
    const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buf.constData());
    if (machine)
        *machine = (info->dwFlags & CRYPT_MACHINE_KEYSET) != 0;
    return QString::fromUtf16(info->pwszContainerName);
}

}  // namespace storetest
