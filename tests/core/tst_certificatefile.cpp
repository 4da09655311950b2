// Certificates given as files: strict DER, and the checks a certificate from a file passes before it is used.
#include "certificatedecoder.h"
#include "certificatefile.h"
#include "strictder.h"
#include "testutil.h"

#include <QtTest>

namespace {

// The fault of the certificate in a file's bytes as the console meets it: a file that gives no certificate at all
// is refused before the checks.
QString faultOf(const QByteArray& file)
{
    const CertContextHandle cert = certificatedecoder::decode(file);
    if (!cert)
        return QStringLiteral("no certificate");
    return certificatefile::fault(file, cert.get());
}

QByteArray flipped(QByteArray data, int at, int bit = 0)
{
    data[at] = char(data.at(at) ^ (1 << bit));
    return data;
}

}  // namespace

class TestCertificateFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void strictDer_data();
    void strictDer();
    void soundCertificates_data();
    void soundCertificates();
    void faults_data();
    void faults();
    void everyChangedBitIsRefused();

private:
    QByteArray m_user;
    const QString m_encoding = QStringLiteral("сертификат записан с отступлениями от правил DER и X.509");
    const QString m_key = QStringLiteral("открытый ключ не является допустимым ключом");
    const QString m_signature = QStringLiteral("подпись не проверяется ключом издателя (CN=Тестовый корневой УЦ");
};

void TestCertificateFile::initTestCase()
{
    m_user = testutil::readFile(testutil::pki(QStringLiteral("user.cer")));
    QVERIFY(!m_user.isEmpty());
    // The user's issuer is in the stores: the certificate's signature is checked against it.
    QCOMPARE(testutil::capitool({"add", "--store", "Root", testutil::pki(QStringLiteral("root.cer"))}).exitCode, 0);
}

void TestCertificateFile::strictDer_data()
{
    QTest::addColumn<QByteArray>("der");
    QTest::addColumn<bool>("strict");
    struct Case
    {
        const char* name;
        const char* hex;
        bool strict;
    };
    const QList<Case> cases{
        {"SEQUENCE of INTEGER and BOOLEAN", "3006020101010100", true},
        {"long length form where the short one fits", "308106020101010100", false},
        {"indefinite length", "30800201010000", false},
        {"a byte after the element", "3006020101010100ff", false},
        {"content that is not whole elements", "300702010101010000", false},
        {"cut short", "030201", false},
        {"high tag number", "3f0100", false},
        {"BOOLEAN neither 00 nor FF", "3006020101010101", false},
        {"INTEGER 0", "020100", true},
        {"INTEGER without content", "0200", false},
        {"INTEGER with a needless leading zero", "300402020001", false},
        {"INTEGER with a needed leading zero", "300402020080", true},
        {"INTEGER with a needless leading FF", "30040202ff80", false},
        {"BIT STRING whose unused bit is set", "0303010001", false},
        {"BIT STRING whose unused bit is clear", "0303010002", true},
        {"constructed OCTET STRING", "2406040161040162", false},
        {"primitive SEQUENCE", "1000", false},
        {"NULL", "0500", true},
        {"NULL with content", "050100", false},
        {"OBJECT IDENTIFIER", "06032a8103", true},
        {"OBJECT IDENTIFIER arc not in its shortest form", "06032a8001", false},
        {"OBJECT IDENTIFIER whose last arc is not complete", "06032a0381", false},
        {"UTCTime", "170d3236313231333130353231345a", true},
        {"UTCTime of month 13", "170d3236313331333130353231345a", false},
        {"UTCTime without seconds", "170b323631323133313035325a", false},
        {"UTF8String", "0c02d090", true},
        {"UTF8String that is not UTF-8", "0c02d0d0", false},
        {"PrintableString", "130161", true},
        {"PrintableString with @", "130140", false},
        {"SET in order", "3106020101020102", true},
        {"SET out of order", "3106020102020101", false},
    };
    for (const Case& c : cases)
        QTest::newRow(c.name) << QByteArray::fromHex(c.hex) << c.strict;
}

void TestCertificateFile::strictDer()
{
    QFETCH(QByteArray, der);
    QFETCH(bool, strict);
    QCOMPARE(isStrictDer(der), strict);
}

void TestCertificateFile::soundCertificates_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("DER") << m_user;
    QTest::newRow("PEM") << testutil::readFile(testutil::pki(QStringLiteral("user.pem")));
    QTest::newRow("PEM after openssl's text")
        << testutil::openssl({"x509", "-in", testutil::pki("user.pem"), "-text"}).out;
    QTest::newRow("bare Base64") << m_user.toBase64();
    QTest::newRow("its issuer, self-signed") << testutil::readFile(testutil::pki(QStringLiteral("root.cer")));
    QTest::newRow("issuer not in the stores") << testutil::readFile(testutil::pki(QStringLiteral("user2.cer")));
    QTest::newRow("GOST 2001") << testutil::readFile(testutil::pki(QStringLiteral("user2001.cer")));
    QTest::newRow("512-bit key") << testutil::readFile(testutil::pki(QStringLiteral("user512.cer")));
    QTest::newRow("made by other software")
        << testutil::readFile(testutil::interop(QStringLiteral("tc26_cms/recipient512_cert.pem")));
}

// Certificates as their issuers made them pass, in every input form.
void TestCertificateFile::soundCertificates()
{
    QFETCH(QByteArray, file);
    QVERIFY(!file.isEmpty());
    QCOMPARE(faultOf(file), QString());
}

void TestCertificateFile::faults_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("fault");
    // Offsets into the user's certificate: its version, its issuer's name, its public key and its signature.
    const int issuerName = m_user.indexOf(QStringLiteral("Тестовый корневой").toUtf8());
    const int key = m_user.indexOf(QByteArray::fromHex("0440"), 380) + 20;
    QVERIFY(issuerName > 0 && key > 380);
    QTest::newRow("a byte after the certificate") << m_user + '\0' << m_encoding;
    const QString several = QStringLiteral("файл содержит несколько сертификатов (2)");
    QTest::newRow("a second certificate in the Base64")
        << (m_user + testutil::readFile(testutil::pki(QStringLiteral("root.cer")))).toBase64() << several;
    QTest::newRow("two certificates in PEM") << testutil::readFile(testutil::pki(QStringLiteral("user.pem")))
                                                    + testutil::readFile(testutil::pki(QStringLiteral("root.pem")))
                                             << several;
    QTest::newRow("the certificate and its key in PEM")
        << testutil::readFile(testutil::pki(QStringLiteral("user.pem")))
               + testutil::readFile(testutil::pki(QStringLiteral("user.key")))
        << m_encoding;
    QTest::newRow("version 4") << flipped(m_user, 12) << m_encoding;
    QTest::newRow("critical flag not in DER")
        << flipped(m_user, m_user.indexOf(QByteArray::fromHex("0101ff")) + 2) << m_encoding;
    QTest::newRow("issuer's name (found by key identifier)") << flipped(m_user, issuerName + 3) << m_signature;
    QTest::newRow("public key") << flipped(m_user, key) << m_key;
    QTest::newRow("signature") << flipped(m_user, m_user.size() - 7) << m_signature;
    QByteArray root = testutil::readFile(testutil::pki(QStringLiteral("root.cer")));
    QTest::newRow("self-signed, signature")
        << flipped(root, root.size() - 3) << QStringLiteral("подпись не проверяется ключом издателя");
}

// Each fault is told by its own reason.
void TestCertificateFile::faults()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, fault);
    const QString found = faultOf(file);
    QVERIFY2(found.contains(fault), qPrintable(found));
}

// With its issuer in the stores, no certificate that differs from the issued one in a single bit passes: it does not
// decode, or decodes only loosely, or its key is no key, or its issuer's signature no longer holds.
void TestCertificateFile::everyChangedBitIsRefused()
{
    int decoded = 0;
    for (int at = 0; at < m_user.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            const QString fault = faultOf(flipped(m_user, at, bit));
            QVERIFY2(!fault.isEmpty(), qPrintable(QStringLiteral("byte %1, bit %2").arg(at).arg(bit)));
            if (fault != QLatin1String("no certificate"))
                ++decoded;
        }
    }
    // Most changes still decode: it is the checks, not the decoder, that refuse them.
    QVERIFY(decoded > m_user.size() * 4);
}

QTEST_MAIN(TestCertificateFile)
#include "tst_certificatefile.moc"
