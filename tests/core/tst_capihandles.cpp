// The owning CryptoAPI handles: ownership moves, copies of a certificate hold a reference of their own.
#include "capihandles.h"
#include "testutil.h"

#include <QtTest>

#include <utility>

namespace {

// Reads the named file from the test PKI folder and decodes it into a new certificate context that
// the caller owns and must free, either through a handle or by hand; the result is null when the
// bytes do not decode.
PCCERT_CONTEXT loadCert(const QString& name)
{
    const QByteArray der = testutil::readFile(testutil::pki(name));
    return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                        reinterpret_cast<const BYTE*>(der.constData()), DWORD(der.size()));
}

// Copies the certificate's encoded bytes out of the context; the handle must not be empty, since
// get() is dereferenced without a check.
QByteArray derOf(const CertContextHandle& cert)
{
    return QByteArray(reinterpret_cast<const char*>(cert.get()->pbCertEncoded), int(cert.get()->cbCertEncoded));
}

}  // namespace

class TestCapiHandles : public QObject
{
    Q_OBJECT

private slots:
    // Under the address sanitizer a missing duplicate or a double free shows as a use after free.
    void certificateCopiesOutliveTheOriginal()
    {
        CertContextHandle original(loadCert("user.cer"));
        QVERIFY(original);
        const QByteArray der = derOf(original);

        CertContextHandle copy(original);
        CertContextHandle assigned;
        assigned = copy;
        // Self-assignment must keep the reference it already holds; if it dropped it, the
        // comparison below would read a freed context.
        assigned = assigned;
        original.reset();
        QVERIFY(!original);
        QCOMPARE(derOf(copy), der);
        // Giving the copy a new certificate must leave the assigned handle's own reference to the
        // first one untouched.
        copy.reset(loadCert("user512.cer"));
        QCOMPARE(derOf(assigned), der);

        CertContextHandle moved(std::move(assigned));
        QVERIFY(!assigned);
        QCOMPARE(derOf(moved), der);
        // release() gives up ownership without freeing, so the test frees the context itself and
        // checks that the free succeeds.
        PCCERT_CONTEXT raw = moved.release();
        QVERIFY(!moved);
        QVERIFY(CertFreeCertificateContext(raw));
    }

    void storesAndMessagesMoveTheirOwnership()
    {
        StoreHandle store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
        QVERIFY(store);
        CertContextHandle cert(loadCert("user.cer"));
        QVERIFY(CertAddCertificateContextToStore(store.get(), cert.get(), CERT_STORE_ADD_NEW, nullptr));
        StoreHandle other(std::move(store));
        QVERIFY(!store);
        QVERIFY(other);
        // Assigning an empty handle closes the store it held and leaves the handle empty.
        other = StoreHandle();
        QVERIFY(!other);

        MsgHandle msg(CryptMsgOpenToDecode(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, 0, nullptr, nullptr));
        QVERIFY(msg);
        const HCRYPTMSG raw = msg.get();
        MsgHandle taken;
        // Move assignment hands over the same message handle value and leaves the source empty.
        taken = std::move(msg);
        QCOMPARE(taken.get(), raw);
        QVERIFY(!msg);
    }
};

QTEST_MAIN(TestCapiHandles)
#include "tst_capihandles.moc"
