// Store set-up shared by the chain, download and qualification tests of the engine.
#pragma once

#include "receivercertificate.h"
#include "storetest.h"
#include "testutil.h"

#include <wincrypt.h>

#include <QDir>
#include <QTcpServer>

namespace chaintest {

using namespace storetest;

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
    record->issuer =
        QByteArray(reinterpret_cast<const char*>(cert->pCertInfo->Issuer.pbData), int(cert->pCertInfo->Issuer.cbData));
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
