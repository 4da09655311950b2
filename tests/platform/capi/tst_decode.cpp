// CryptDecodeObject: names, directory strings, times, signer infos and extensions, under the sizing protocol.
#include "testutil.h"

// OpenSSL's headers come before wincrypt.h, whose X509_NAME and PKCS7_SIGNER_INFO names would clash with them.
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <wincrypt.h>

#include <QTemporaryDir>
#include <QtTest>

#include <vector>

namespace {

// Every decode asks for both the X.509 and the PKCS #7 encodings.
const DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Runs the two-call sizing protocol: a first call with no buffer reports the needed size, and a
// second call fills a buffer of exactly that size. On either failure it returns an empty array and
// stores the error code when asked.
QByteArray decode(LPCSTR type, const QByteArray& der, DWORD* error = nullptr)
{
    DWORD size = 0;
    const auto* p = reinterpret_cast<const BYTE*>(der.constData());
    if (!CryptDecodeObject(kEnc, type, p, DWORD(der.size()), 0, nullptr, &size)) {
        if (error)
            *error = GetLastError();
        return QByteArray();
    }
    // QByteArray's data is 8-byte aligned; the decoded pointers point into it (never detached: read-only use).
    QByteArray out(int(size), '\0');
    if (!CryptDecodeObject(kEnc, type, p, DWORD(der.size()), 0, out.data(), &size)) {
        if (error)
            *error = GetLastError();
        return QByteArray();
    }
    return out;
}

// Reads UTF-16 up to the first zero unit, so it depends on each decoded wide value ending in a
// terminator that cbData does not count.
QString wide(const void* p)
{
    return QString::fromUtf16(static_cast<const char16_t*>(p));
}

// Parses a DER certificate with OpenSSL. It returns null on bad input, and the caller frees the
// result with X509_free.
X509* loadCert(const QString& path)
{
    QByteArray der = testutil::readFile(path);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    return d2i_X509(nullptr, &p, der.size());
}

// Returns the raw extension value, the bytes inside its OCTET STRING, which is what the CryptoAPI
// extension decoders take. When the extension is missing, the lookup gives -1, X509_get_ext
// returns null, and the result is empty.
QByteArray extensionDer(X509* cert, int nid)
{
    X509_EXTENSION* ext = X509_get_ext(cert, X509_get_ext_by_NID(cert, nid, -1));
    if (!ext)
        return QByteArray();
    const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(ext);
    return QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)), ASN1_STRING_length(v));
}

}  // namespace

class TestDecode : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void nameLayoutAndSizing();
    void nameValueTypes_data();
    void nameValueTypes();
    void utcTime();
    void signerInfo();
    void extensions();
    void badInput();
    void base64Text();
    void base64Lines_data();
    void base64Lines();
    void base64Input_data();
    void base64Input();

private:
    // Holds the generated certificate and key for the whole run, and its files go when the test
    // object is destroyed.
    QTemporaryDir m_dir;
    // Path of the certificate made in initTestCase, which extensions and badInput both read.
    QString m_extCert;
};

void TestDecode::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_extCert = m_dir.filePath("ext.cer");
    QString key = m_dir.filePath("ext.key");
    // Makes a self-signed GOST certificate that carries each extension the decode tests read. Its
    // values are chosen so every decoded field has a known expected value.
    auto r = testutil::openssl({"req",
                                "-x509",
                                "-newkey",
                                "gost2012_256",
                                "-pkeyopt",
                                "paramset:A",
                                "-nodes",
                                "-keyout",
                                key,
                                "-subj",
                                "/CN=Ext",
                                "-days",
                                "10",
                                "-outform",
                                "DER",
                                "-out",
                                m_extCert,
                                "-addext",
                                "crlDistributionPoints=URI:http://127.0.0.1/a.crl,URI:http://127.0.0.1/b.crl",
                                "-addext",
                                "certificatePolicies=1.2.643.100.113.1,1.2.643.100.113.2",
                                "-addext",
                                "authorityInfoAccess=caIssuers;URI:http://127.0.0.1/ca.cer,OCSP;URI:http://o/",
                                "-addext",
                                "keyUsage=critical,digitalSignature,keyEncipherment",
                                "-addext",
                                "extendedKeyUsage=clientAuth,emailProtection",
                                "-addext",
                                "basicConstraints=critical,CA:true,pathlen:2"});
    // A failed openssl run fails the whole test case and prints its error output.
    QVERIFY2(r.exitCode == 0, r.err.constData());
}

void TestDecode::nameLayoutAndSizing()
{
    X509* cert = loadCert(testutil::pki("user.cer"));
    QVERIFY(cert);
    unsigned char* der = nullptr;
    // Re-encodes the subject name on its own, because the name decoder takes a Name, not a
    // certificate.
    int len = i2d_X509_NAME(X509_get_subject_name(cert), &der);
    QByteArray name(reinterpret_cast<char*>(der), len);
    OPENSSL_free(der);
    X509_free(cert);

    const auto* p = reinterpret_cast<const BYTE*>(name.constData());
    DWORD size = 0;
    QVERIFY(CryptDecodeObject(kEnc, CAPI_X509_NAME, p, DWORD(len), 0, nullptr, &size));
    QVERIFY(size > sizeof(CERT_NAME_INFO));
    // The buffer is filled with a sentinel byte and sized two words past the need, so any write
    // beyond the reported size shows up.
    std::vector<uint64_t> buf(size / 8 + 2, 0xEEEEEEEEEEEEEEEEull);
    // With a buffer one byte short, the call must fail with ERROR_MORE_DATA and set the size to
    // the full requirement.
    DWORD shortSize = size - 1;
    SetLastError(0);
    QVERIFY(!CryptDecodeObject(kEnc, CAPI_X509_NAME, p, DWORD(len), 0, buf.data(), &shortSize));
    QCOMPARE(GetLastError(), DWORD(ERROR_MORE_DATA));
    QCOMPARE(shortSize, size);
    // A larger buffer succeeds, and the size shrinks to what was actually used.
    DWORD big = size + 8;
    QVERIFY(CryptDecodeObject(kEnc, CAPI_X509_NAME, p, DWORD(len), 0, buf.data(), &big));
    QCOMPARE(big, size);
    // Nothing is written past the reported size.
    QCOMPARE(reinterpret_cast<BYTE*>(buf.data())[size], BYTE(0xEE));

    const auto* info = reinterpret_cast<const CERT_NAME_INFO*>(buf.data());
    QCOMPARE(info->cRDN, DWORD(5));
    QCOMPARE(QByteArray(info->rgRDN[0].rgRDNAttr[0].pszObjId), QByteArray("2.5.4.3"));
    QCOMPARE(info->rgRDN[0].rgRDNAttr[0].dwValueType, DWORD(CERT_RDN_UTF8_STRING));
    // The UTF8String value comes back as UTF-16, so cbData is two bytes per character and leaves
    // out the terminator.
    QCOMPARE(wide(info->rgRDN[0].rgRDNAttr[0].Value.pbData), QString("Иванов Иван Иванович"));
    QCOMPARE(info->rgRDN[0].rgRDNAttr[0].Value.cbData, DWORD(QString("Иванов Иван Иванович").size() * 2));
    const CERT_RDN_ATTR& c = info->rgRDN[3].rgRDNAttr[0];
    QCOMPARE(QByteArray(c.pszObjId), QByteArray("2.5.4.6"));
    QCOMPARE(c.dwValueType, DWORD(CERT_RDN_PRINTABLE_STRING));
    QCOMPARE(QByteArray(reinterpret_cast<char*>(c.Value.pbData), int(c.Value.cbData)), QByteArray("RU"));
    const CERT_RDN_ATTR& e = info->rgRDN[4].rgRDNAttr[0];
    QCOMPARE(QByteArray(e.pszObjId), QByteArray("1.2.840.113549.1.9.1"));
    QCOMPARE(e.dwValueType, DWORD(CERT_RDN_IA5_STRING));

    // Every pointer lies inside the caller's buffer.
    const BYTE* lo = reinterpret_cast<const BYTE*>(buf.data());
    // Only the first attribute of each RDN is checked.
    for (DWORD r = 0; r < info->cRDN; ++r) {
        const BYTE* v = info->rgRDN[r].rgRDNAttr[0].Value.pbData;
        QVERIFY(v >= lo && v + info->rgRDN[r].rgRDNAttr[0].Value.cbData <= lo + size);
    }
}

void TestDecode::nameValueTypes_data()
{
    // Each row is a DER string value, the RDN type it must report, and its text.
    QTest::addColumn<QByteArray>("der");
    QTest::addColumn<uint>("type");
    QTest::addColumn<QString>("text");
    // BMPString "Ая", UTF8String "Ая", PrintableString "AB 1", NumericString "123", IA5String "a@b", T61 "x".
    QTest::newRow("bmp") << QByteArray::fromHex("1e040410044f") << uint(CERT_RDN_BMP_STRING) << QString("Ая");
    QTest::newRow("utf8") << QByteArray::fromHex("0c04d090d18f") << uint(CERT_RDN_UTF8_STRING) << QString("Ая");
    QTest::newRow("printable") << QByteArray::fromHex("130441422031") << uint(CERT_RDN_PRINTABLE_STRING)
                               << QString("AB 1");
    QTest::newRow("numeric") << QByteArray::fromHex("1203313233") << uint(CERT_RDN_NUMERIC_STRING) << QString("123");
    QTest::newRow("ia5") << QByteArray::fromHex("1603614062") << uint(CERT_RDN_IA5_STRING) << QString("a@b");
    // Two 4-byte UCS-4 characters, one of them outside the BMP, decode to three UTF-16 units
    // because the second becomes a surrogate pair, so cbData is 6.
    QTest::newRow("universal") << QByteArray::fromHex("1c0800000410") + QByteArray::fromHex("0001F600")
                               << uint(CERT_RDN_UNIVERSAL_STRING) << QString::fromUcs4(U"А\U0001F600");
    // An empty BMPString yields empty text and a cbData of zero.
    QTest::newRow("empty bmp") << QByteArray::fromHex("1e00") << uint(CERT_RDN_BMP_STRING) << QString();
}

void TestDecode::nameValueTypes()
{
    QFETCH(QByteArray, der);
    QFETCH(uint, type);
    QFETCH(QString, text);
    // Both name value decoders must give the same type and the same wide text for each row.
    for (LPCSTR structType : {X509_NAME_VALUE, X509_UNICODE_NAME_VALUE}) {
        QByteArray out = decode(structType, der);
        QVERIFY(!out.isEmpty());
        const auto* nv = reinterpret_cast<const CERT_NAME_VALUE*>(out.constData());
        QCOMPARE(nv->dwValueType, DWORD(type));
        QCOMPARE(wide(nv->Value.pbData), text);
        QCOMPARE(nv->Value.cbData, DWORD(text.size() * 2));
    }
}

void TestDecode::utcTime()
{
    // 05.03.2020 14:07:09 UTC, once as UTCTime and once as GeneralizedTime; type as number and as OID.
    const QByteArray utc = QByteArray("\x17\x0d", 2) + "200305140709Z";
    const QByteArray gen = QByteArray("\x18\x0f", 2) + "20200305140709Z";
    // 11644473600 is the well-known gap in seconds between the Unix and FILETIME epochs, and
    // 10000000 converts seconds to 100-nanosecond ticks.
    const quint64 expected = (quint64(1583417229) + 11644473600ull) * 10000000ull;
    // Both time encodings must decode to the same instant under either type name, each into one
    // bare FILETIME.
    for (const QByteArray& der : {utc, gen}) {
        for (LPCSTR type : {PKCS_UTC_TIME, static_cast<LPCSTR>(szOID_RSA_signingTime)}) {
            QByteArray out = decode(type, der);
            QCOMPARE(out.size(), int(sizeof(FILETIME)));
            const auto* ft = reinterpret_cast<const FILETIME*>(out.constData());
            QCOMPARE((quint64(ft->dwHighDateTime) << 32) | ft->dwLowDateTime, expected);
        }
    }
}

void TestDecode::signerInfo()
{
    QString sig = m_dir.filePath("msg.p7s");
    testutil::writeFile(m_dir.filePath("msg.txt"), "hello");
    // Signs a short file with openssl cms so the message carries a real signer info with signed
    // attributes, including the signing time checked below.
    auto r = testutil::openssl({"cms", "-sign", "-binary", "-in", m_dir.filePath("msg.txt"), "-signer",
                                testutil::pki("highserial.pem"), "-inkey", testutil::pki("highserial.key"), "-md",
                                "md_gost12_256", "-outform", "DER", "-out", sig});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QByteArray msg = testutil::readFile(sig);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(msg.constData());
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, msg.size());
    QVERIFY(p7);
    // Reaches the signer info through the generic stack accessor and OpenSSL's struct tag, since
    // the typedef name cannot be used here.
    auto* si = static_cast<pkcs7_signer_info_st*>(
        OPENSSL_sk_value(reinterpret_cast<const OPENSSL_STACK*>(PKCS7_get_signer_info(p7)), 0));
    unsigned char* der = nullptr;
    // Only the first signer's DER is decoded.
    int len = i2d_PKCS7_SIGNER_INFO(si, &der);
    QByteArray siDer(reinterpret_cast<char*>(der), len);
    OPENSSL_free(der);
    PKCS7_free(p7);

    QByteArray out = decode(CAPI_PKCS7_SIGNER_INFO, siDer);
    QVERIFY(!out.isEmpty());
    const auto* info = reinterpret_cast<const CMSG_SIGNER_INFO*>(out.constData());
    QCOMPARE(info->dwVersion, DWORD(1));
    // The serial is compared as CryptoAPI holds it, least significant byte first.
    QCOMPARE(QByteArray(reinterpret_cast<char*>(info->SerialNumber.pbData), int(info->SerialNumber.cbData)),
             QByteArray::fromHex("a18000"));
    X509* cert = loadCert(testutil::pki("highserial.cer"));
    unsigned char* issuer = nullptr;
    int ilen = i2d_X509_NAME(X509_get_issuer_name(cert), &issuer);
    // The issuer stays raw DER and must equal the signer certificate's issuer name byte for byte.
    QCOMPARE(QByteArray(reinterpret_cast<char*>(info->Issuer.pbData), int(info->Issuer.cbData)),
             QByteArray(reinterpret_cast<char*>(issuer), ilen));
    OPENSSL_free(issuer);
    X509_free(cert);
    QCOMPARE(QByteArray(info->HashAlgorithm.pszObjId), QByteArray("1.2.643.7.1.1.2.2"));
    // Only the OID prefix is compared, so any algorithm under that arc passes.
    QCOMPARE(QByteArray(info->HashEncryptionAlgorithm.pszObjId).left(16), QByteArray("1.2.643.7.1.1.1."));
    // The signature value must be 64 bytes long.
    QCOMPARE(info->EncryptedHash.cbData, DWORD(64));
    QCOMPARE(info->UnauthAttrs.cAttr, DWORD(0));
    QVERIFY(info->AuthAttrs.cAttr >= 3);
    bool sawTime = false;
    // Every signed attribute must hold exactly one value, and the signing time's value must itself
    // decode to one FILETIME.
    for (DWORD i = 0; i < info->AuthAttrs.cAttr; ++i) {
        const CRYPT_ATTRIBUTE& a = info->AuthAttrs.rgAttr[i];
        QCOMPARE(a.cValue, DWORD(1));
        if (QByteArray(a.pszObjId) == szOID_RSA_signingTime) {
            sawTime = true;
            QByteArray value(reinterpret_cast<char*>(a.rgValue[0].pbData), int(a.rgValue[0].cbData));
            QCOMPARE(decode(szOID_RSA_signingTime, value).size(), int(sizeof(FILETIME)));
        }
    }
    QVERIFY(sawTime);
}

void TestDecode::extensions()
{
    X509* cert = loadCert(m_extCert);
    QVERIFY(cert);

    const QByteArray cdp = extensionDer(cert, NID_crl_distribution_points);
    // Distribution points decode the same way by type constant and by OID string. The second point
    // is checked to show that the list order is kept.
    for (LPCSTR type : {X509_CRL_DIST_POINTS, static_cast<LPCSTR>(szOID_CRL_DIST_POINTS)}) {
        QByteArray out = decode(type, cdp);
        const auto* info = reinterpret_cast<const CRL_DIST_POINTS_INFO*>(out.constData());
        QCOMPARE(info->cDistPoint, DWORD(2));
        const CRL_DIST_POINT_NAME& n = info->rgDistPoint[1].DistPointName;
        QCOMPARE(n.dwDistPointNameChoice, DWORD(CRL_DIST_POINT_FULL_NAME));
        QCOMPARE(n.FullName.cAltEntry, DWORD(1));
        QCOMPARE(n.FullName.rgAltEntry[0].dwAltNameChoice, DWORD(CERT_ALT_NAME_URL));
        QCOMPARE(wide(n.FullName.rgAltEntry[0].pwszURL), QString("http://127.0.0.1/b.crl"));
    }

    // Policies keep the order they were given on the openssl command line.
    QByteArray out = decode(szOID_CERT_POLICIES, extensionDer(cert, NID_certificate_policies));
    const auto* pol = reinterpret_cast<const CERT_POLICIES_INFO*>(out.constData());
    QCOMPARE(pol->cPolicyInfo, DWORD(2));
    QCOMPARE(QByteArray(pol->rgPolicyInfo[0].pszPolicyIdentifier), QByteArray("1.2.643.100.113.1"));
    QCOMPARE(QByteArray(pol->rgPolicyInfo[1].pszPolicyIdentifier), QByteArray("1.2.643.100.113.2"));

    out = decode(X509_AUTHORITY_INFO_ACCESS, extensionDer(cert, NID_info_access));
    const auto* aia = reinterpret_cast<const CERT_AUTHORITY_INFO_ACCESS*>(out.constData());
    QCOMPARE(aia->cAccDescr, DWORD(2));
    QCOMPARE(QByteArray(aia->rgAccDescr[0].pszAccessMethod), QByteArray(szOID_PKIX_CA_ISSUERS));
    QCOMPARE(wide(aia->rgAccDescr[0].AccessLocation.pwszURL), QString("http://127.0.0.1/ca.cer"));
    QCOMPARE(QByteArray(aia->rgAccDescr[1].pszAccessMethod), QByteArray(szOID_PKIX_OCSP));

    // digitalSignature and keyEncipherment are bits 0 and 2 counted from the top, giving 10100000,
    // which is 0xA0. DER drops the five trailing zero bits, and cUnusedBits reports them as 5.
    out = decode(X509_KEY_USAGE, extensionDer(cert, NID_key_usage));
    const auto* ku = reinterpret_cast<const CRYPT_BIT_BLOB*>(out.constData());
    QCOMPARE(ku->cbData, DWORD(1));
    QCOMPARE(ku->pbData[0], BYTE(0xA0));
    QCOMPARE(ku->cUnusedBits, DWORD(5));

    out = decode(szOID_ENHANCED_KEY_USAGE, extensionDer(cert, NID_ext_key_usage));
    const auto* eku = reinterpret_cast<const CERT_ENHKEY_USAGE*>(out.constData());
    QCOMPARE(eku->cUsageIdentifier, DWORD(2));
    // The second usage identifier is the second extendedKeyUsage value given when the certificate
    // was made.
    QCOMPARE(QByteArray(eku->rgpszUsageIdentifier[1]), QByteArray("1.3.6.1.5.5.7.3.4"));

    out = decode(szOID_BASIC_CONSTRAINTS2, extensionDer(cert, NID_basic_constraints));
    const auto* bc = reinterpret_cast<const CERT_BASIC_CONSTRAINTS2_INFO*>(out.constData());
    // pathlen:2 must show up as a present constraint of 2, alongside the CA flag.
    QVERIFY(bc->fCA);
    QVERIFY(bc->fPathLenConstraint);
    QCOMPARE(bc->dwPathLenConstraint, DWORD(2));
    X509_free(cert);
}

void TestDecode::badInput()
{
    X509* cert = loadCert(m_extCert);
    QByteArray cdp = extensionDer(cert, NID_crl_distribution_points);
    X509_free(cert);
    DWORD error = 0;
    // Cutting three bytes from the end and adding one trailing zero byte must both be refused,
    // though only the cut case's error code is compared.
    QVERIFY(decode(szOID_CRL_DIST_POINTS, cdp.left(cdp.size() - 3), &error).isEmpty());
    QCOMPARE(error, DWORD(CRYPT_E_ASN1_BADTAG));
    QVERIFY(decode(szOID_CRL_DIST_POINTS, cdp + QByteArray(1, '\0'), &error).isEmpty());
    // A SEQUENCE that claims five content bytes but holds only two.
    QVERIFY(decode(CAPI_X509_NAME, QByteArray("\x30\x05\x31\x03", 4), &error).isEmpty());
    QVERIFY(decode(CAPI_PKCS7_SIGNER_INFO, QByteArray("garbage"), &error).isEmpty());
    QVERIFY(decode(PKCS_UTC_TIME,
                   QByteArray("\x17\x03"
                              "abc",
                              5),
                   &error)
                .isEmpty());
    // An INTEGER is not a character string, and that case has its own error code.
    QVERIFY(decode(X509_NAME_VALUE, QByteArray::fromHex("020101"), &error).isEmpty());
    QCOMPARE(error, DWORD(CRYPT_E_NOT_CHAR_STRING));
    // A type OID with no decoder reports file-not-found.
    QVERIFY(decode("1.2.3.4", cdp, &error).isEmpty());
    QCOMPARE(error, DWORD(ERROR_FILE_NOT_FOUND));
    DWORD size = 0;
    // Empty input must be refused even when only the size is asked for.
    QVERIFY(!CryptDecodeObject(kEnc, X509_KEY_USAGE, nullptr, 0, 0, nullptr, &size));
}

void TestDecode::base64Text()
{
    QByteArray data;
    // 100 bytes give 136 base64 characters, which is 34 groups of four split into lines of 64, 64
    // and 8.
    for (int i = 0; i < 100; ++i)
        data.append(char(i * 7));
    const auto* p = reinterpret_cast<const BYTE*>(data.constData());
    DWORD size = 0;
    // With no buffer, the reported size counts the terminating zero, but after a successful write
    // it does not.
    QVERIFY(CryptBinaryToStringA(p, DWORD(data.size()), CRYPT_STRING_BASE64, nullptr, &size));
    const QByteArray b64 = data.toBase64();
    const QByteArray expected = b64.left(64) + "\r\n" + b64.mid(64, 64) + "\r\n" + b64.mid(128) + "\r\n";
    QCOMPARE(size, DWORD(expected.size() + 1));
    QByteArray out(int(size), 'x');
    // A buffer one byte short of that reports ERROR_MORE_DATA.
    DWORD shortSize = size - 1;
    QVERIFY(!CryptBinaryToStringA(p, DWORD(data.size()), CRYPT_STRING_BASE64, out.data(), &shortSize));
    QCOMPARE(GetLastError(), DWORD(ERROR_MORE_DATA));
    QVERIFY(CryptBinaryToStringA(p, DWORD(data.size()), CRYPT_STRING_BASE64, out.data(), &size));
    QCOMPARE(size, DWORD(expected.size()));
    QCOMPARE(out.left(int(size)), expected);
    // The terminator is written just past the reported length.
    QCOMPARE(out.at(int(size)), '\0');

    size = 0;
    QVERIFY(CryptBinaryToStringA(p, DWORD(data.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size));
    out = QByteArray(int(size), '\0');
    QVERIFY(CryptBinaryToStringA(p, DWORD(data.size()), CRYPT_STRING_BASE64HEADER, out.data(), &size));
    // The header flavor wraps the same lines in certificate BEGIN and END lines.
    QCOMPARE(out.left(int(size)), "-----BEGIN CERTIFICATE-----\r\n" + expected + "-----END CERTIFICATE-----\r\n");
}

void TestDecode::base64Lines_data()
{
    // Each row is an input length, the flags, and the line end expected after every 64 characters,
    // where empty means no breaks at all.
    QTest::addColumn<int>("length");
    QTest::addColumn<uint>("flags");
    QTest::addColumn<QByteArray>("eol");
    // Zero bytes give no lines, so the output is only the terminator and the size query reports 1.
    QTest::newRow("empty") << 0 << uint(CRYPT_STRING_BASE64) << QByteArray("\r\n");
    // 48 bytes fill exactly one 64-character line.
    QTest::newRow("one whole line") << 48 << uint(CRYPT_STRING_BASE64) << QByteArray("\r\n");
    QTest::newRow("two whole lines, LF") << 96 << uint(CRYPT_STRING_BASE64 | CRYPT_STRING_NOCR) << QByteArray("\n");
    QTest::newRow("no line ends") << 100 << uint(CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF) << QByteArray();
}

void TestDecode::base64Lines()
{
    QFETCH(int, length);
    QFETCH(uint, flags);
    QFETCH(QByteArray, eol);
    QByteArray data;
    for (int i = 0; i < length; ++i)
        data.append(char(i * 13));
    const QByteArray b64 = data.toBase64();
    // Builds the expected text: the whole base64 unbroken when no line end is expected, otherwise
    // 64-character slices each followed by the line end.
    QByteArray expected = eol.isEmpty() ? b64 : QByteArray();
    for (int pos = 0; !eol.isEmpty() && pos < b64.size(); pos += 64)
        expected += b64.mid(pos, 64) + eol;
    const auto* p = reinterpret_cast<const BYTE*>(data.constData());
    DWORD size = 0;
    QVERIFY(CryptBinaryToStringA(p, DWORD(length), flags, nullptr, &size));
    QCOMPARE(size, DWORD(expected.size() + 1));
    QByteArray out(int(size), 'x');
    QVERIFY(CryptBinaryToStringA(p, DWORD(length), flags, out.data(), &size));
    QCOMPARE(out.left(int(size)), expected);
    QCOMPARE(out.at(int(size)), '\0');
}

void TestDecode::base64Input_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<uint>("flags");
    QTest::addColumn<QByteArray>("expected");  // empty: refused
    // These 13 bytes, one of them zero, encode to 20 base64 characters. The PEM below splits them
    // after 8, so the decoder has to join lines.
    const QByteArray data("\x30\x82\x01\xff hello \x00\x01", 13);
    const QByteArray b64 = data.toBase64();
    // Text before the BEGIN line is skipped rather than refused.
    const QByteArray pem =
        "junk before\n-----BEGIN X509 CRL-----\n" + b64.left(8) + "\n" + b64.mid(8) + "\n-----END X509 CRL-----\n";
    // HEADER and ANY accept the PEM, while plain BASE64 refuses its header lines.
    QTest::newRow("pem") << pem << uint(CRYPT_STRING_BASE64HEADER) << data;
    QTest::newRow("pem as any") << pem << uint(CRYPT_STRING_BASE64_ANY) << data;
    QTest::newRow("pem is no bare base64") << pem << uint(CRYPT_STRING_BASE64) << QByteArray();
    QTest::newRow("bare with line ends") << b64.left(4) + "\r\n" + b64.mid(4) + "\r\n"
                                         << uint(CRYPT_STRING_BASE64) << data;
    QTest::newRow("bare as any") << b64 << uint(CRYPT_STRING_BASE64_ANY) << data;
    QTest::newRow("bare is no pem") << b64 << uint(CRYPT_STRING_BASE64HEADER) << QByteArray();
    QTest::newRow("der is no base64") << data << uint(CRYPT_STRING_BASE64) << QByteArray();
    QTest::newRow("der is no pem") << data << uint(CRYPT_STRING_BASE64HEADER) << QByteArray();
    // Padding followed by more data, and a length one past a group of four, are both invalid.
    QTest::newRow("padding inside") << QByteArray("QQ==QQ==") << uint(CRYPT_STRING_BASE64) << QByteArray();
    QTest::newRow("one symbol over") << QByteArray("QUJDQ") << uint(CRYPT_STRING_BASE64) << QByteArray();
    // A header with no END line, or an END line with a different label, is refused.
    QTest::newRow("no end line") << QByteArray("-----BEGIN CERTIFICATE-----\nQUJD\n") << uint(CRYPT_STRING_BASE64HEADER)
                                 << QByteArray();
    QTest::newRow("end of another label")
        << QByteArray("-----BEGIN A-----\nQUJD\n-----END B-----\n") << uint(CRYPT_STRING_BASE64HEADER) << QByteArray();
}

void TestDecode::base64Input()
{
    QFETCH(QByteArray, text);
    QFETCH(uint, flags);
    QFETCH(QByteArray, expected);
    DWORD size = 0;
    const BOOL sized =
        CryptStringToBinaryA(text.constData(), DWORD(text.size()), flags, nullptr, &size, nullptr, nullptr);
    // Every row with an expected result must pass the size query, and every refused row must
    // already fail there.
    QCOMPARE(bool(sized), !expected.isEmpty());
    if (!sized)
        return;
    QCOMPARE(size, DWORD(expected.size()));
    // A buffer one byte short gets the size, and nothing is written past what it offers.
    QByteArray guarded(int(size), 'z');
    DWORD shortSize = size - 1;
    QVERIFY(!CryptStringToBinaryA(text.constData(), DWORD(text.size()), flags, reinterpret_cast<BYTE*>(guarded.data()),
                                  &shortSize, nullptr, nullptr));
    QCOMPARE(GetLastError(), DWORD(ERROR_MORE_DATA));
    QCOMPARE(shortSize, size);
    // The last byte the short buffer offers stays untouched.
    QCOMPARE(guarded.at(int(size) - 1), 'z');
    QByteArray out(int(size), '\0');
    // Both out values are seeded with 99 so the checks show they are really written.
    DWORD skip = 99, used = 99;
    QVERIFY(CryptStringToBinaryA(text.constData(), DWORD(text.size()), flags, reinterpret_cast<BYTE*>(out.data()),
                                 &size, &skip, &used));
    QCOMPARE(out, expected);
    // The skip count is the offset of the BEGIN line: "junk before\n" is 12 bytes, and every other
    // row starts at 0.
    QCOMPARE(skip, DWORD(text.startsWith("junk") ? 12 : 0));
}

// Generates main, which runs initTestCase before the test slots.
QTEST_MAIN(TestDecode)
#include "tst_decode.moc"
