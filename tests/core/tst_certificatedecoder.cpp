// The certificate decoder: file bytes in each input form to a certificate, and what it refuses.
#include "armor.h"
#include "certificatedecoder.h"
#include "testutil.h"

#include <QtTest>

class TestCertificateDecoder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void decodes_data();
    void decodes();
    void refuses_data();
    void refuses();
    void counts_data();
    void counts();

private:
    QByteArray m_user;
    QByteArray m_pem;
};

void TestCertificateDecoder::initTestCase()
{
    m_user = testutil::readFile(testutil::pki(QStringLiteral("user.cer")));
    m_pem = testutil::readFile(testutil::pki(QStringLiteral("user.pem")));
    QVERIFY(!m_user.isEmpty());
    QVERIFY(m_pem.startsWith("-----BEGIN CERTIFICATE-----"));
}

void TestCertificateDecoder::decodes_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("DER") << m_user;
    QTest::newRow("PEM") << m_pem;
    QByteArray crlf = m_pem;
    QTest::newRow("PEM with CR LF line ends") << crlf.replace("\n", "\r\n");
    QTest::newRow("PEM after openssl's text")
        << testutil::openssl({"x509", "-in", testutil::pki("user.pem"), "-text"}).out;
    QTest::newRow("bare Base64 on one line") << m_user.toBase64();
    QTest::newRow("bare Base64 in lines") << base64Lines(m_user);
    // Text saved by an editor that puts a byte-order mark in front.
    QTest::newRow("PEM after a byte-order mark") << "\xEF\xBB\xBF" + m_pem;
    QTest::newRow("bare Base64 after a byte-order mark") << "\xEF\xBB\xBF" + m_user.toBase64();
    // Like CertCreateCertificateContext, the decoder takes the first element and leaves what follows: the checks of
    // a certificate file (certificatefile::fault) are the ones that refuse such a file.
    QTest::newRow("DER with bytes after it") << m_user + QByteArray::fromHex("00ff3000");
    QTest::newRow("Base64 with bytes after the certificate") << (m_user + "trailing").toBase64();
    QTest::newRow("PEM with text after its armour") << m_pem + "Bag Attributes\n";
}

// Every input form gives the certificate's own DER, nothing more.
void TestCertificateDecoder::decodes()
{
    QFETCH(QByteArray, file);
    const CertContextHandle cert = certificatedecoder::decode(file);
    QVERIFY(cert);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(cert.get()->pbCertEncoded), int(cert.get()->cbCertEncoded)),
             m_user);
    QVERIFY(cert.get()->pCertInfo->Subject.cbData > 0);
}

void TestCertificateDecoder::refuses_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<quint32>("error");
    const quint32 endOfData = quint32(CRYPT_E_ASN1_EOD);
    const quint32 badTag = quint32(CRYPT_E_ASN1_BADTAG);
    QTest::newRow("empty") << QByteArray() << endOfData;
    QTest::newRow("text") << QByteArray("not a certificate\n") << badTag;
    QTest::newRow("random bytes") << QByteArray::fromHex("9f3c0a7710e2") << badTag;
    QTest::newRow("DER cut short") << m_user.left(m_user.size() - 1) << endOfData;
    QTest::newRow("Base64 of DER cut short") << m_user.left(200).toBase64() << endOfData;
    QTest::newRow("a revocation list") << testutil::readFile(testutil::pki(QStringLiteral("root.crl"))) << badTag;
    QTest::newRow("PEM armour around other bytes")
        << QByteArray("-----BEGIN CERTIFICATE-----\nAAECAwQF\n-----END CERTIFICATE-----\n") << badTag;
}

// Bytes that hold no certificate give no context, and the CryptoAPI error says why.
void TestCertificateDecoder::refuses()
{
    QFETCH(QByteArray, file);
    QFETCH(quint32, error);
    SetLastError(0);
    const CertContextHandle cert = certificatedecoder::decode(file);
    QVERIFY(!cert);
    QCOMPARE(quint32(GetLastError()), error);
}

void TestCertificateDecoder::counts_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("count");
    const QByteArray root = testutil::readFile(testutil::pki(QStringLiteral("root.cer")));
    const QByteArray rootPem = testutil::readFile(testutil::pki(QStringLiteral("root.pem")));
    QTest::newRow("DER") << m_user << 1;
    QTest::newRow("PEM") << m_pem << 1;
    QTest::newRow("PEM after openssl's text")
        << testutil::openssl({"x509", "-in", testutil::pki("user.pem"), "-text"}).out << 1;
    QTest::newRow("PEM with its key") << m_pem + testutil::readFile(testutil::pki(QStringLiteral("user.key"))) << 1;
    QTest::newRow("DER with bytes after it") << m_user + QByteArray::fromHex("00ff3000") << 1;
    QTest::newRow("two PEM certificates") << rootPem + m_pem << 2;
    QTest::newRow("two DER certificates") << m_user + root << 2;
    QTest::newRow("Base64 of two certificates") << (root + m_user).toBase64() << 2;
    QTest::newRow("three PEM certificates, CR LF") << QByteArray(rootPem + m_pem + rootPem).replace("\n", "\r\n") << 3;
    QTest::newRow("text") << QByteArray("not a certificate\n") << 0;
}

// A file names one certificate only when it holds one: the decoder reads the first of several.
void TestCertificateDecoder::counts()
{
    QFETCH(QByteArray, file);
    QFETCH(int, count);
    QCOMPARE(certificatedecoder::certificateCount(file), count);
}

QTEST_MAIN(TestCertificateDecoder)
#include "tst_certificatedecoder.moc"
