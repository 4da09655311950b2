// Store set-up shared by the chain, download and qualification tests of the engine.
#pragma once

#include "receivercertificate.h"
#include "testutil.h"

#include <wincrypt.h>

#include <QDir>
#include <QTcpServer>

namespace chaintest {

inline PCCERT_CONTEXT certFromFile(const QString& name)
{
    const QByteArray der = testutil::readFile(testutil::pki(name));
    return CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.constData()),
                                        DWORD(der.size()));
}

inline HCERTSTORE openUserStore(const QString& name)
{
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                         name.utf16());
}

// Puts a fixture certificate (.cer) or CRL (.crl) into one of the current user's stores.
inline bool put(const QString& storeName, const QString& file)
{
    HCERTSTORE store = openUserStore(storeName);
    if (!store)
        return false;
    const QByteArray der = testutil::readFile(testutil::pki(file));
    BOOL ok = FALSE;
    if (file.endsWith(QLatin1String(".crl"))) {
        PCCRL_CONTEXT crl = CertCreateCRLContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.constData()),
                                                 DWORD(der.size()));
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

inline void clearStores()
{
    QDir(qEnvironmentVariable("CAPI_HOME") + QStringLiteral("/stores")).removeRecursively();
    QDir(qEnvironmentVariable("CAPI_MACHINE_HOME") + QStringLiteral("/stores")).removeRecursively();
}

// The DER of every CRL of the current user's CA store, read through a new handle.
inline QList<QByteArray> caCrls()
{
    QList<QByteArray> out;
    HCERTSTORE store = openUserStore(QStringLiteral("CA"));
    PCCRL_CONTEXT crl = nullptr;
    while (store && (crl = CertEnumCRLsInStore(store, crl)))
        out << QByteArray(reinterpret_cast<const char*>(crl->pbCrlEncoded), int(crl->cbCrlEncoded));
    if (store)
        CertCloseStore(store, 0);
    return out;
}

// A recipient record naming a certificate by issuer and serial number.
inline void fillRecord(ReceiverCertificate* record, PCCERT_CONTEXT cert, const QString& name)
{
    record->id = 1;
    record->type = 8;
    record->name = name;
    record->issuer = QByteArray(reinterpret_cast<const char*>(cert->pCertInfo->Issuer.pbData),
                                int(cert->pCertInfo->Issuer.cbData));
    record->serialNumber = QByteArray(reinterpret_cast<const char*>(cert->pCertInfo->SerialNumber.pbData),
                                      int(cert->pCertInfo->SerialNumber.cbData));
}

// A loopback port nothing listens on (bound, noted, released).
inline quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

// No download from any test that does not ask for one, and a connectivity probe that fails at once.
inline void offline()
{
    qputenv("NIMBO_NETWORK_INTERFACES", "loopback");
    qputenv("NIMBO_PROBE_HOST", "127.0.0.1");
    qputenv("NIMBO_PROBE_PORT", QByteArray::number(closedPort()));
}

}  // namespace chaintest
