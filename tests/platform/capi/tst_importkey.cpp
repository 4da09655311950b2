// CryptImportPublicKeyInfo: a certificate's public key is taken only as a valid key of its parameter set.
#include "testutil.h"

#include <wincrypt.h>

#include <QtTest>

namespace {

// Both the X.509 and PKCS #7 encoding flags, used for decoding the certificate and for importing
// its key.
const DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Takes the base64 body between the first BEGIN and END certificate markers of the PEM file and
// decodes it to DER; 27 is the length of the BEGIN marker, so the body starts right after it.
QByteArray certDer(const QString& pem)
{
    const QByteArray text = testutil::readFile(pem);
    const int begin = text.indexOf("-----BEGIN CERTIFICATE-----");
    const int end = text.indexOf("-----END CERTIFICATE-----");
    return QByteArray::fromBase64(text.mid(begin + 27, end - begin - 27));
}

}  // namespace

class TestImportKey : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A verify-only context needs no key container; it is acquired once for all rows and
        // released in cleanupTestCase.
        QVERIFY(CryptAcquireContextW(&m_prov, nullptr, nullptr, PROV_GOST_2012_256, CRYPT_VERIFYCONTEXT));
    }
    void cleanupTestCase() { CryptReleaseContext(m_prov, 0); }

    // Each of the four certificates yields five rows: the key as issued, which must import, and
    // four single changes, each of which must be refused.
    void keys_data()
    {
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("valid");
        const QStringList certs{testutil::pki("user.pem"), testutil::pki("user512.pem"), testutil::pki("user2001.pem"),
                                testutil::interop("tc26_cms/sender512_cert.pem")};
        for (const QString& cert : certs) {
            const QString name = QFileInfo(cert).completeBaseName();
            QTest::newRow(qPrintable(name + ": as issued")) << cert << QString() << true;
            QTest::newRow(qPrintable(name + ": a bit of the point changed")) << cert << "flip" << false;
            QTest::newRow(qPrintable(name + ": one octet short")) << cert << "short" << false;
            QTest::newRow(qPrintable(name + ": not in whole octets")) << cert << "unused bits" << false;
            QTest::newRow(qPrintable(name + ": unknown parameter set")) << cert << "parameter set" << false;
        }
    }

    // Of a key the engine can read only a point of its parameter set's curve is taken; every other change is
    // refused with NTE_BAD_PUBLIC_KEY and no key handle.
    void keys()
    {
        QFETCH(QString, cert);
        QFETCH(QString, change);
        QFETCH(bool, valid);
        const QByteArray der = certDer(cert);
        PCCERT_CONTEXT context =
            CertCreateCertificateContext(kEnc, reinterpret_cast<const BYTE*>(der.constData()), DWORD(der.size()));
        QVERIFY(context);
        // A copy of the key info, so its pointers can be redirected to the altered buffers below
        // while the certificate context stays untouched.
        CERT_PUBLIC_KEY_INFO info = context->pCertInfo->SubjectPublicKeyInfo;
        // The key and parameters are copied into buffers the test owns, so each change touches
        // only these copies.
        QByteArray key(reinterpret_cast<const char*>(info.PublicKey.pbData), int(info.PublicKey.cbData));
        QByteArray params(reinterpret_cast<const char*>(info.Algorithm.Parameters.pbData),
                          int(info.Algorithm.Parameters.cbData));
        // XOR with 0x04 flips one bit in the fifth octet from the end, which lies inside the key's
        // point.
        if (change == QLatin1String("flip"))
            key[key.size() - 5] = char(key.at(key.size() - 5) ^ 0x04);
        else if (change == QLatin1String("short"))
            key.chop(1);
        else if (change == QLatin1String("unused bits"))
            info.PublicKey.cUnusedBits = 1;
        else if (change == QLatin1String("parameter set")) {
            // The first OID of the parameters names the curve: its last arc becomes one no curve has.
            QVERIFY(params.size() > 4 && params.at(2) == 0x06);
            // Byte 3 is the OID's short-form length and its contents start at byte 4, so this is
            // the OID's last octet; for a length of 7 it is index 10.
            params[4 + params.at(3) - 1] = char(0x7F);
        }
        info.PublicKey.pbData = reinterpret_cast<BYTE*>(key.data());
        info.PublicKey.cbData = DWORD(key.size());
        // The parameters' size is left unchanged because no change alters their length.
        info.Algorithm.Parameters.pbData = reinterpret_cast<BYTE*>(params.data());
        HCRYPTKEY handle = 0;
        const BOOL imported = CryptImportPublicKeyInfo(m_prov, kEnc, &info, &handle);
        // The error is read right after the import, before any later call can overwrite it.
        const DWORD error = GetLastError();
        // The context is freed only after the import, because the algorithm OID in the copied info
        // still points into it.
        CertFreeCertificateContext(context);
        QCOMPARE(bool(imported), valid);
        if (valid) {
            QVERIFY(handle);
            // The key handle is destroyed so that valid rows do not leave keys behind.
            QVERIFY(CryptDestroyKey(handle));
        } else {
            QCOMPARE(handle, HCRYPTKEY(0));
            QCOMPARE(error, DWORD(NTE_BAD_PUBLIC_KEY));
        }
    }

private:
    // Verify-only provider shared by every row.
    HCRYPTPROV m_prov = 0;
};

QTEST_MAIN(TestImportKey)
#include "tst_importkey.moc"
