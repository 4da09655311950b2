// Signed messages of the capi layer against openssl cms with the GOST engine: CryptSignMessage,
// CryptEncodeObject, and adding signers, certificates and countersignatures to decoded messages.
#include "dertest.h"
#include "testutil.h"

// OpenSSL's headers are used beside wincrypt.h: take the CAPI_ spellings of the clashing struct types.
#define CAPI_INTERNAL
#include <wincrypt.h>

#include <openssl/cms.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

using namespace dertest;
using namespace testutil;

namespace {

// Checks that signed messages built by the capi layer can be read by openssl cms, and that
// messages openssl made can be extended through the capi. Test PKI certificates are linked to key
// containers copied under CAPI_HOME and cached by name in the test object. They are turned into
// signer descriptions whose provider handles are released at the end. A message is made whole by
// CryptSignMessage, or decoded into a handle, changed with CryptMsgControl or CryptMsgCountersign,
// and read back as CMSG_ENCODED_MESSAGE. Each result is checked by running openssl and by walking
// its DER with the dertest helpers.
const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// A certificate context linked to a key container that holds the PKI key of the same name.
PCCERT_CONTEXT linkedCert(const QString& name)
{
    const QByteArray der = readFile(pki(name + ".cer"));
    PCCERT_CONTEXT cert =
        CertCreateCertificateContext(kEncoding, reinterpret_cast<const BYTE*>(der.constData()), der.size());
    // A certificate that does not parse gives nullptr before any key file is touched.
    if (!cert)
        return nullptr;
    const QString keys = qEnvironmentVariable("CAPI_HOME") + "/keys";
    QDir().mkpath(keys);
    const QString container = "tst-" + name;
    // QFile::copy does not overwrite an existing file, so a key file already at that place is
    // removed first; the container name is the file name without .key.
    QFile::remove(keys + "/" + container + ".key");
    if (!QFile::copy(pki(name + ".key"), keys + "/" + container + ".key"))
        return nullptr;
    // info only points into these wide strings, which stay alive until the function returns.
    const std::u16string wideContainer = container.toStdU16String();
    const std::u16string provider = u"GOST R 34.10-2012 Software Provider";
    CRYPT_KEY_PROV_INFO info = {};
    info.pwszContainerName = const_cast<LPWSTR>(wideContainer.c_str());
    info.pwszProvName = const_cast<LPWSTR>(provider.c_str());
    info.dwProvType = 80;
    // signer() passes the same AT_KEYEXCHANGE spec with the provider acquired through this
    // property.
    info.dwKeySpec = AT_KEYEXCHANGE;
    if (!CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info)) {
        CertFreeCertificateContext(cert);
        return nullptr;
    }
    return cert;
}

// Hash OID for signing with a PKI user's key: user512 and user2001 each get their own, and every
// other name falls back to the last one.
const char* hashFor(const QString& name)
{
    if (name == "user512")
        return "1.2.643.7.1.1.2.3";
    if (name == "user2001")
        return "1.2.643.2.2.9";
    return "1.2.643.7.1.1.2.2";
}

// Signs data with cert through the two-call sizing protocol: a null buffer first reports the size,
// then the second call fills the buffer and may report a smaller final size, hence the resize. The
// signing certificate is the only certificate put into the message, and the cAuth entries of auth
// become signed attributes. Any failure gives an empty array and leaves GetLastError to the
// caller.
QByteArray signMessage(PCCERT_CONTEXT cert, const char* hash, const QByteArray& data, bool detached, DWORD cAuth = 0,
                       CRYPT_ATTRIBUTE* auth = nullptr)
{
    CRYPT_SIGN_MESSAGE_PARA para = {};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = kEncoding;
    para.pSigningCert = cert;
    para.HashAlgorithm.pszObjId = const_cast<LPSTR>(hash);
    para.cMsgCert = 1;
    para.rgpMsgCert = &cert;
    para.cAuthAttr = cAuth;
    para.rgAuthAttr = auth;
    // One content block only; with detached set it stays out of the message but is still hashed
    // for the signature.
    const BYTE* blocks[] = {reinterpret_cast<const BYTE*>(data.constData())};
    DWORD sizes[] = {static_cast<DWORD>(data.size())};
    DWORD size = 0;
    if (!CryptSignMessage(&para, detached, 1, blocks, sizes, nullptr, &size))
        return QByteArray();
    QByteArray out(static_cast<int>(size), '\0');
    if (!CryptSignMessage(&para, detached, 1, blocks, sizes, reinterpret_cast<BYTE*>(out.data()), &size))
        return QByteArray();
    out.resize(static_cast<int>(size));
    return out;
}

// openssl cms -verify of a DER message (with the content when detached); the content it gives back.
ProcessResult opensslVerify(const QTemporaryDir& dir, const QByteArray& message, const QByteArray& content = {})
{
    // Every call writes the same file names in dir, so one call's files replace the previous ones.
    writeFile(dir.filePath("msg.der"), message);
    // -purpose any lets the end-entity certificates pass whatever their key usage; the chain must
    // end at root.pem.
    QStringList args = {"cms",     "-verify",       "-binary",  "-inform", "DER", "-in", dir.filePath("msg.der"),
                        "-CAfile", pki("root.pem"), "-purpose", "any"};
    // A null content means an attached message; an empty but non-null array would still be passed
    // as a detached content file.
    if (!content.isNull()) {
        writeFile(dir.filePath("content.bin"), content);
        args << "-content" << dir.filePath("content.bin");
    }
    return openssl(args);
}

// Parses DER into an OpenSSL CMS structure that the caller frees; malformed input gives null.
CMS_ContentInfo* parseCms(const QByteArray& der)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    return d2i_CMS_ContentInfo(nullptr, &p, der.size());
}

// Sorted dotted OIDs of the signer's signed attributes; a count below one runs no iteration and
// leaves the list empty.
QStringList signedAttrOids(CMS_SignerInfo* si)
{
    QStringList oids;
    for (int i = 0; i < CMS_signed_get_attr_count(si); ++i) {
        char text[80];
        // The last argument 1 asks for the numeric dotted form, never a short name; text longer
        // than the buffer is truncated by OBJ_obj2txt.
        OBJ_obj2txt(text, sizeof text, X509_ATTRIBUTE_get0_object(CMS_signed_get_attr(si, i)), 1);
        oids << QString::fromLatin1(text);
    }
    oids.sort();
    return oids;
}

// Finds the first direct child of der's outermost element with the given tag. contentOnly returns
// only its value bytes, otherwise the whole TLV with its header. On a SignerInfo, 0xA0 is the
// signed attributes, 0xA1 the unsigned attributes and 0x04 the signature OCTET STRING. No match
// gives an empty array.
QByteArray field(const QByteArray& der, int tag, bool contentOnly = true)
{
    Tlv top;
    readTlv(der, 0, &top);
    for (const Tlv& t : dertest::children(der, top)) {
        if (t.tag == tag)
            return contentOnly ? der.mid(t.start + t.header, t.len) : der.mid(t.start, t.end() - t.start);
    }
    return QByteArray();
}

// Closes the message handle when the test function leaves, also on an early return from a failed
// QVERIFY.
struct Msg
{
    HCRYPTMSG h = nullptr;
    ~Msg()
    {
        if (h)
            CryptMsgClose(h);
    }
};

// Reads the current encoding of a message handle, including added signers, certificates and
// countersignatures, with the same two-call sizing as signMessage; failure gives an empty array.
QByteArray encodedMessage(HCRYPTMSG msg)
{
    DWORD size = 0;
    if (!CryptMsgGetParam(msg, CMSG_ENCODED_MESSAGE, 0, nullptr, &size))
        return QByteArray();
    QByteArray out(static_cast<int>(size), '\0');
    if (!CryptMsgGetParam(msg, CMSG_ENCODED_MESSAGE, 0, out.data(), &size))
        return QByteArray();
    out.resize(static_cast<int>(size));
    return out;
}

// Opens a message for decoding and feeds der as one final update. With CMSG_DETACHED_FLAG the
// content follows as a second final update, after the message itself. A failed open gives null,
// and a failed update still returns the handle, so a test sees the failure in its later calls on
// it.
HCRYPTMSG decoded(const QByteArray& der, DWORD flags = 0, const QByteArray& content = {})
{
    HCRYPTMSG msg = CryptMsgOpenToDecode(kEncoding, flags, 0, 0, nullptr, nullptr);
    if (!msg || !CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(der.constData()), der.size(), TRUE))
        return msg;
    if (flags & CMSG_DETACHED_FLAG)
        CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(content.constData()), content.size(), TRUE);
    return msg;
}

}  // namespace

// The slots share one temporary directory for openssl's input files and one cache of linked
// certificates. Provider handles taken for signers collect in m_provs until cleanupTestCase.
class TestMsgSign : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QMap<QString, PCCERT_CONTEXT> m_certs;
    QList<HCRYPTPROV> m_provs;

    // Links a PKI certificate on first use; a failed link is cached as null too, so later calls
    // return null without trying again.
    PCCERT_CONTEXT cert(const QString& name)
    {
        if (!m_certs.contains(name))
            m_certs[name] = linkedCert(name);
        return m_certs[name];
    }

    // Acquires the private key behind a linked certificate. Every successful call appends its
    // handle to m_provs for release in cleanupTestCase, whatever callerFree says; failure gives 0.
    HCRYPTPROV prov(const QString& name)
    {
        HCRYPTPROV_OR_NCRYPT_KEY_HANDLE h = 0;
        DWORD spec = 0;
        BOOL callerFree = FALSE;
        if (!CryptAcquireCertificatePrivateKey(cert(name), 0, nullptr, &h, &spec, &callerFree))
            return 0;
        m_provs << h;
        return h;
    }

    // Signer description for adding to a decoded message: issuer and serial come from the
    // certificate's CERT_INFO and the hash from hashFor. The certificate itself is not added;
    // tests add it with CMSG_CTRL_ADD_CERT so openssl can find the signer.
    CMSG_SIGNER_ENCODE_INFO signer(const QString& name)
    {
        CMSG_SIGNER_ENCODE_INFO info = {};
        info.cbSize = sizeof info;
        info.pCertInfo = cert(name)->pCertInfo;
        info.hCryptProv = prov(name);
        info.dwKeySpec = AT_KEYEXCHANGE;
        info.HashAlgorithm.pszObjId = const_cast<LPSTR>(hashFor(name));
        return info;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Links all five certificates up front, so a missing PKI file fails here under its name
        // instead of inside a later test.
        for (const char* name : {"user", "user2", "user512", "user2001", "highserial"})
            QVERIFY2(cert(name), name);
    }

    void cleanupTestCase()
    {
        for (HCRYPTPROV h : m_provs)
            CryptReleaseContext(h, 0);
        for (PCCERT_CONTEXT c : m_certs)
            CertFreeCertificateContext(c);
    }

    void signVerifiesWithOpenssl_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("detached");
        // Three hash choices, each signed attached and detached: six rows.
        for (const char* name : {"user", "user512", "user2001"}) {
            QTest::newRow(QByteArray(name) + " attached") << name << false;
            QTest::newRow(QByteArray(name) + " detached") << name << true;
        }
    }

    void signVerifiesWithOpenssl()
    {
        QFETCH(QString, name);
        QFETCH(bool, detached);
        // Non-ASCII UTF-8 text plus 5000 bytes; -binary in opensslVerify keeps these bytes
        // unchanged.
        const QByteArray data = "Документ для подписи\n" + QByteArray(5000, 'x');
        const QByteArray sig = signMessage(cert(name), hashFor(name), data, detached);
        QVERIFY2(!sig.isEmpty(), qPrintable(QString::number(GetLastError(), 16)));

        // openssl prints the content it verified, which must equal data in both modes.
        const ProcessResult r = opensslVerify(m_dir, sig, detached ? data : QByteArray());
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(r.out, data);

        CMS_ContentInfo* cms = parseCms(sig);
        QVERIFY(cms);
        QCOMPARE(CMS_is_detached(cms), detached ? 1 : 0);
        STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
        QCOMPARE(sk_CMS_SignerInfo_num(signers), 1);
        // -1 means no signed attributes at all: without authenticated attributes CryptSignMessage
        // writes none, so the signature covers the content digest directly.
        QCOMPARE(CMS_signed_get_attr_count(sk_CMS_SignerInfo_value(signers, 0)), -1);
        STACK_OF(X509)* certs = CMS_get1_certs(cms);
        // Only the signing certificate goes in (cMsgCert is 1), and no CRL set.
        QCOMPARE(sk_X509_num(certs), 1);
        sk_X509_pop_free(certs, X509_free);
        QVERIFY(!CMS_get1_crls(cms));
        CMS_ContentInfo_free(cms);

        QByteArray changed = data;
        // Flipping the lowest bit of the first byte is enough to break the digest.
        changed[0] = changed[0] ^ 1;
        if (detached) {
            QVERIFY(opensslVerify(m_dir, sig, changed).exitCode != 0);
        } else {
            QByteArray bad = sig;
            // The attached content sits in the message as plain octets after the outer headers, so
            // indexOf finds it at a position above 0.
            const int at = bad.indexOf(data);
            QVERIFY(at > 0);
            bad[at] = bad[at] ^ 1;
            QVERIFY(opensslVerify(m_dir, bad).exitCode != 0);
        }
    }

    void signedAttributesAreExactlyTheAskedOnes()
    {
        const QByteArray value = QByteArray::fromHex("1e080422043504410442");  // BMPString "Тест"
        CRYPT_ATTR_BLOB blob = {static_cast<DWORD>(value.size()),
                                reinterpret_cast<BYTE*>(const_cast<char*>(value.data()))};
        // One value for a signed attribute of this OID; CryptSignMessage must put it beside the
        // attributes it adds itself.
        CRYPT_ATTRIBUTE attr = {const_cast<LPSTR>("1.2.643.2.45.1.1.1"), 1, &blob};
        const QByteArray data = "data";
        const QByteArray sig = signMessage(cert("user"), hashFor("user"), data, false, 1, &attr);
        QVERIFY(!sig.isEmpty());
        QCOMPARE(opensslVerify(m_dir, sig).exitCode, 0);
        CMS_ContentInfo* cms = parseCms(sig);
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0);
        // The asked OID plus the two PKCS #9 attributes that a CMS signed-attribute set must
        // carry, and nothing else such as a signing time.
        QCOMPARE(signedAttrOids(si),
                 QStringList({"1.2.643.2.45.1.1.1", "1.2.840.113549.1.9.3", "1.2.840.113549.1.9.4"}));
        CMS_ContentInfo_free(cms);
    }

    void signSizingProtocol()
    {
        PCCERT_CONTEXT c = cert("user");
        CRYPT_SIGN_MESSAGE_PARA para = {};
        para.cbSize = sizeof para;
        para.dwMsgEncodingType = kEncoding;
        para.pSigningCert = c;
        para.HashAlgorithm.pszObjId = const_cast<LPSTR>(hashFor("user"));
        para.cMsgCert = 1;
        para.rgpMsgCert = &c;
        // 100000 bytes of content; as an attached message the output must be larger than that.
        const QByteArray data(100000, 'a');
        const BYTE* blocks[] = {reinterpret_cast<const BYTE*>(data.constData())};
        DWORD sizes[] = {static_cast<DWORD>(data.size())};
        DWORD size = 0;
        QVERIFY(CryptSignMessage(&para, FALSE, 1, blocks, sizes, nullptr, &size));
        QVERIFY(size > static_cast<DWORD>(data.size()));
        QByteArray out(static_cast<int>(size), '\0');
        // One byte short: the call fails with ERROR_MORE_DATA and writes the needed size back into
        // shortSize.
        DWORD shortSize = size - 1;
        QVERIFY(!CryptSignMessage(&para, FALSE, 1, blocks, sizes, reinterpret_cast<BYTE*>(out.data()), &shortSize));
        QCOMPARE(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
        QCOMPARE(shortSize, size);
        // A buffer of exactly the reported size succeeds and reports that same size.
        DWORD full = size;
        QVERIFY(CryptSignMessage(&para, FALSE, 1, blocks, sizes, reinterpret_cast<BYTE*>(out.data()), &full));
        QCOMPARE(full, size);
        QCOMPARE(opensslVerify(m_dir, out).out, data);

        // An OID with no hash behind it is refused already in the sizing call, before any buffer
        // is given.
        para.HashAlgorithm.pszObjId = const_cast<LPSTR>("1.2.3.4");
        QVERIFY(!CryptSignMessage(&para, FALSE, 1, blocks, sizes, nullptr, &size));
        QCOMPARE(GetLastError(), static_cast<DWORD>(CRYPT_E_UNKNOWN_ALGO));
    }

    // kind 0 encodes text as a BMPString name value, kind 1 encodes unixTime as a time, and
    // expected is the full DER. The time rows lie on both sides of 1950 and 2050: years 1950 to
    // 2049 come out as UTCTime (tag 0x17, 13 bytes), the others as GeneralizedTime (tag 0x18, 15
    // bytes).
    void encodeObject_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("unixTime");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("bmp") << 0 << QString("Тест") << qint64(0) << QByteArray::fromHex("1e080422043504410442");
        // An empty string still encodes as a tag followed by a zero length.
        QTest::newRow("bmp empty") << 0 << QString() << qint64(0) << QByteArray::fromHex("1e00");
        // 2026-12-12 18:30:05 UTC
        QTest::newRow("utc") << 1 << QString() << qint64(1797100205)
                             << QByteArray(
                                    "\x17\x0d"
                                    "261212183005Z");
        // 2050-01-01 00:00:00 UTC
        QTest::newRow("generalized 2050") << 1 << QString() << qint64(2524608000)
                                          << QByteArray(
                                                 "\x18\x0f"
                                                 "20500101000000Z");
        // 1949-12-31 23:59:59 UTC
        QTest::newRow("generalized 1949") << 1 << QString() << qint64(-631152001)
                                          << QByteArray(
                                                 "\x18\x0f"
                                                 "19491231235959Z");
        // 1950-01-01 00:00:00 UTC
        QTest::newRow("utc 1950") << 1 << QString() << qint64(-631152000)
                                  << QByteArray(
                                         "\x17\x0d"
                                         "500101000000Z");
    }

    void encodeObject()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(qint64, unixTime);
        QFETCH(QByteArray, expected);
        CERT_NAME_VALUE value = {};
        value.dwValueType = CERT_RDN_BMP_STRING;
        // Each UTF-16 code unit is two bytes: "Тест" gives 8, the 08 length in the expected row.
        value.Value.cbData = static_cast<DWORD>(text.size() * 2);
        value.Value.pbData = reinterpret_cast<BYTE*>(const_cast<ushort*>(text.utf16()));
        // FILETIME counts 100 ns ticks since 1601-01-01, and 11644473600 seconds separate that
        // from 1970-01-01. For unixTime 0 this gives 116444736000000000 ticks, split into low and
        // high 32 bits. The 1949 row stays positive after the offset is added.
        const quint64 ticks = static_cast<quint64>(unixTime + 11644473600LL) * 10000000ULL;
        FILETIME ft = {static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
        const void* info = kind == 0 ? static_cast<const void*>(&value) : &ft;
        // Each kind goes through two type names: a name value twice, and a time through
        // PKCS_UTC_TIME and through the OID string 1.2.840.113549.1.9.5. Both must give the same
        // bytes.
        for (LPCSTR type :
             {kind == 0 ? X509_NAME_VALUE : PKCS_UTC_TIME, kind == 0 ? X509_NAME_VALUE : "1.2.840.113549.1.9.5"}) {
            DWORD size = 0;
            QVERIFY(CryptEncodeObject(kEncoding, type, info, nullptr, &size));
            QCOMPARE(size, static_cast<DWORD>(expected.size()));
            QByteArray out(static_cast<int>(size), '\0');
            // A buffer one byte short must fail with ERROR_MORE_DATA before the real encoding is
            // taken.
            DWORD shortSize = size - 1;
            QVERIFY(!CryptEncodeObject(kEncoding, type, info, reinterpret_cast<BYTE*>(out.data()), &shortSize));
            QCOMPARE(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
            QVERIFY(CryptEncodeObject(kEncoding, type, info, reinterpret_cast<BYTE*>(out.data()), &size));
            QCOMPARE(out, expected);
        }
    }

    void addSignerKeepsExistingSigners()
    {
        // openssl's own signer carries signed attributes with a signing time.
        const QByteArray data = "content signed by openssl first\n";
        writeFile(m_dir.filePath("data.txt"), data);
        const ProcessResult s = openssl({"cms", "-sign", "-binary", "-nodetach", "-in", m_dir.filePath("data.txt"),
                                         "-signer", pki("user.pem"), "-inkey", pki("user.key"), "-outform", "DER"});
        QCOMPARE(s.exitCode, 0);
        // openssl's signer kept as raw DER, to compare byte for byte after the capi has re-encoded
        // the message.
        const QByteArray first = signerInfos(s.out).value(0);
        QVERIFY(!first.isEmpty());

        Msg msg;
        msg.h = decoded(s.out);
        CMSG_SIGNER_ENCODE_INFO si = signer("user2");
        // The failure message carries the error code in hex.
        QVERIFY2(CryptMsgControl(msg.h, 0, CMSG_CTRL_ADD_SIGNER, &si), qPrintable(QString::number(GetLastError(), 16)));
        CERT_BLOB blob = {cert("user2")->cbCertEncoded, cert("user2")->pbCertEncoded};
        QVERIFY(CryptMsgControl(msg.h, 0, CMSG_CTRL_ADD_CERT, &blob));
        // Snapshot after one certificate add; adding the same blob again must leave the encoding
        // unchanged, so a duplicate is not stored twice.
        const QByteArray once = encodedMessage(msg.h);
        QVERIFY(CryptMsgControl(msg.h, 0, CMSG_CTRL_ADD_CERT, &blob));
        QCOMPARE(encodedMessage(msg.h), once);
        // Three bytes that are no certificate must be refused.
        CERT_BLOB garbage = {3, reinterpret_cast<BYTE*>(const_cast<char*>("abc"))};
        QVERIFY(!CryptMsgControl(msg.h, 0, CMSG_CTRL_ADD_CERT, &garbage));

        const QList<QByteArray> signers = signerInfos(once);
        QCOMPARE(signers.size(), 2);
        QCOMPARE(signers[0], first);
        QVERIFY(signers[1].contains(QByteArray::fromHex("0202") + QByteArray::fromHex("2003")));  // user2's serial
        const ProcessResult v = opensslVerify(m_dir, once);
        QVERIFY2(v.exitCode == 0, v.err.constData());
        QCOMPARE(v.out, data);
        CMS_ContentInfo* cms = parseCms(once);
        // The added signer has no signed attributes, unlike openssl's, so its list is empty.
        QCOMPARE(signedAttrOids(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 1)), QStringList());
        CMS_ContentInfo_free(cms);
    }

    void streamedBerMessage()
    {
        const QByteArray data = QByteArray("streamed by openssl ").repeated(500);
        writeFile(m_dir.filePath("stream.txt"), data);
        const ProcessResult s =
            openssl({"cms", "-sign", "-binary", "-stream", "-nodetach", "-in", m_dir.filePath("stream.txt"), "-signer",
                     pki("user.pem"), "-inkey", pki("user.key"), "-outform", "DER"});
        QCOMPARE(s.exitCode, 0);
        // 0x80 as the outer length byte marks an indefinite length, as openssl's -stream writes
        // it.
        QCOMPARE(static_cast<uchar>(s.out[1]), uchar(0x80));  // indefinite length
        Msg msg;
        msg.h = decoded(s.out);
        CMSG_SIGNER_ENCODE_INFO si = signer("user2");
        QVERIFY(CryptMsgControl(msg.h, 0, CMSG_CTRL_ADD_SIGNER, &si));
        CERT_BLOB blob = {cert("user2")->cbCertEncoded, cert("user2")->pbCertEncoded};
        QVERIFY(CryptMsgControl(msg.h, 0, CMSG_CTRL_ADD_CERT, &blob));
        const QByteArray out = encodedMessage(msg.h);
        // After a signer is added, the capi writes the outer SEQUENCE with a definite length.
        QVERIFY(static_cast<uchar>(out[1]) != 0x80);
        QCOMPARE(signerInfos(out).size(), 2);
        const ProcessResult v = opensslVerify(m_dir, out);
        QVERIFY2(v.exitCode == 0, v.err.constData());
        QCOMPARE(v.out, data);

        // Bytes after a DER message are not part of it.
        const QByteArray der = signMessage(cert("user"), hashFor("user"), data, false);
        Msg trailing;
        // CRLF after the DER is not taken into the message: the re-encoding equals the original
        // exactly.
        trailing.h = decoded(der + "\r\n");
        QCOMPARE(encodedMessage(trailing.h), der);
    }

    void signerSerialWithHighBit()
    {
        // Serial 0x80A1 needs a leading zero byte as a DER INTEGER, both from CryptSignMessage and from CERT_INFO.
        const QByteArray data = "serial";
        const QByteArray integer = QByteArray::fromHex("02030080a1");
        const QByteArray own = signMessage(cert("highserial"), hashFor("highserial"), data, false);
        QVERIFY(signerInfos(own).value(0).contains(integer));
        QCOMPARE(opensslVerify(m_dir, own).out, data);

        Msg msg;
        // The second signer's serial comes from CERT_INFO and must get the same leading zero byte.
        msg.h = decoded(signMessage(cert("user"), hashFor("user"), data, false));
        CMSG_SIGNER_ENCODE_INFO si = signer("highserial");
        QVERIFY(CryptMsgControl(msg.h, 0, CMSG_CTRL_ADD_SIGNER, &si));
        CERT_BLOB blob = {cert("highserial")->cbCertEncoded, cert("highserial")->pbCertEncoded};
        QVERIFY(CryptMsgControl(msg.h, 0, CMSG_CTRL_ADD_CERT, &blob));
        const QByteArray out = encodedMessage(msg.h);
        QVERIFY(signerInfos(out).value(1).contains(integer));
        const ProcessResult v = opensslVerify(m_dir, out);
        QVERIFY2(v.exitCode == 0, v.err.constData());
    }

    void detachedStaysDetached()
    {
        const QByteArray data(70000, 'd');
        const QByteArray sig = signMessage(cert("user"), hashFor("user"), data, true);
        Msg msg;
        // The detached content is given at decode time, which lets a signer be added and hashed
        // over it.
        msg.h = decoded(sig, CMSG_DETACHED_FLAG, data);
        CMSG_SIGNER_ENCODE_INFO si = signer("user512");
        QVERIFY(CryptMsgControl(msg.h, 0, CMSG_CTRL_ADD_SIGNER, &si));
        CERT_BLOB blob = {cert("user512")->cbCertEncoded, cert("user512")->pbCertEncoded};
        QVERIFY(CryptMsgControl(msg.h, 0, CMSG_CTRL_ADD_CERT, &blob));
        const QByteArray out = encodedMessage(msg.h);
        // Embedding 70000 bytes of content would make out larger than data; smaller output shows
        // the content was left out.
        QVERIFY(out.size() < data.size());
        CMS_ContentInfo* cms = parseCms(out);
        QCOMPARE(CMS_is_detached(cms), 1);
        CMS_ContentInfo_free(cms);
        const ProcessResult v = opensslVerify(m_dir, out, data);
        QVERIFY2(v.exitCode == 0, v.err.constData());

        // A detached message without its content cannot get a signer.
        Msg bare;
        bare.h = CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr);
        QVERIFY(CryptMsgUpdate(bare.h, reinterpret_cast<const BYTE*>(sig.constData()), sig.size(), TRUE));
        // Without its content the detached message refuses the same signer that worked above.
        QVERIFY(!CryptMsgControl(bare.h, 0, CMSG_CTRL_ADD_SIGNER, &si));
    }

    void countersignature()
    {
        const QByteArray data = "two signers";
        Msg msg;
        msg.h = decoded(signMessage(cert("user"), hashFor("user"), data, false));
        CMSG_SIGNER_ENCODE_INFO second = signer("user2");
        QVERIFY(CryptMsgControl(msg.h, 0, CMSG_CTRL_ADD_SIGNER, &second));
        CERT_BLOB blob = {cert("user2")->cbCertEncoded, cert("user2")->pbCertEncoded};
        QVERIFY(CryptMsgControl(msg.h, 0, CMSG_CTRL_ADD_CERT, &blob));
        const QByteArray before = encodedMessage(msg.h);

        CMSG_SIGNER_ENCODE_INFO cs = signer("user512");
        // Only signers 0 and 1 exist: index 2 fails with CRYPT_E_INVALID_INDEX and leaves the
        // message as it was.
        QVERIFY(!CryptMsgCountersign(msg.h, 2, 1, &cs));
        QCOMPARE(GetLastError(), static_cast<DWORD>(CRYPT_E_INVALID_INDEX));
        QCOMPARE(encodedMessage(msg.h), before);

        // Countersigns signer 1 only; signer 0 must keep its exact bytes.
        QVERIFY(CryptMsgCountersign(msg.h, 1, 1, &cs));
        const QByteArray out = encodedMessage(msg.h);
        const QList<QByteArray> signers = signerInfos(out);
        QCOMPARE(signers.size(), 2);
        QCOMPARE(signers[0], signerInfos(before)[0]);
        QVERIFY(opensslVerify(m_dir, out).exitCode == 0);

        // The countersignature: unsigned attribute 1.2.840.113549.1.9.6 of signer 1, over its signature octets.
        const QByteArray unsignedAttrs = field(signers[1], 0xA1, false);
        QVERIFY(!unsignedAttrs.isEmpty());
        const QByteArray csOid = QByteArray::fromHex("06092a864886f70d010906");
        QVERIFY(unsignedAttrs.contains(csOid));
        // unsignedAttrs is a SET: its first child is the attribute SEQUENCE, whose second child is
        // the SET of values, whose first value is the countersigning SignerInfo.
        Tlv attrs;
        readTlv(unsignedAttrs, 0, &attrs);
        const Tlv attr = dertest::children(unsignedAttrs, attrs).at(0);
        const Tlv values = dertest::children(unsignedAttrs, attr).at(1);
        const Tlv value = dertest::children(unsignedAttrs, values).at(0);
        const QByteArray counter = unsignedAttrs.mid(value.start, value.end() - value.start);
        QVERIFY(field(counter, 0xA0).isEmpty());  // no signed attributes
        // Without signed attributes the countersignature is made directly over the parent's
        // signature octets, so openssl dgst with -md_gost12_512 and user512's public key can check
        // it on those bytes alone.
        writeFile(m_dir.filePath("parent.bin"), field(signers[1], 0x04));
        writeFile(m_dir.filePath("cs.bin"), field(counter, 0x04));
        const ProcessResult pub = openssl({"x509", "-in", pki("user512.pem"), "-pubkey", "-noout"});
        writeFile(m_dir.filePath("pub.pem"), pub.out);
        ProcessResult d = openssl({"dgst", "-md_gost12_512", "-verify", m_dir.filePath("pub.pem"), "-signature",
                                   m_dir.filePath("cs.bin"), m_dir.filePath("parent.bin")});
        QVERIFY2(d.exitCode == 0, d.out + d.err);
        // ... and not over the other signer's signature.
        writeFile(m_dir.filePath("parent.bin"), field(signers[0], 0x04));
        d = openssl({"dgst", "-md_gost12_512", "-verify", m_dir.filePath("pub.pem"), "-signature",
                     m_dir.filePath("cs.bin"), m_dir.filePath("parent.bin")});
        QVERIFY(d.exitCode != 0);

        // A second countersignature of the same signer joins the same attribute.
        QVERIFY(CryptMsgCountersign(msg.h, 1, 1, &cs));
        const QByteArray twice = field(signerInfos(encodedMessage(msg.h))[1], 0xA1, false);
        // The countersignature OID appears once: both values share the one attribute, whose values
        // SET now has two children.
        QCOMPARE(twice.count(csOid), 1);
        Tlv attrs2;
        readTlv(twice, 0, &attrs2);
        const Tlv values2 = dertest::children(twice, dertest::children(twice, attrs2).at(0)).at(1);
        QCOMPARE(dertest::children(twice, values2).size(), 2);
    }

    void badInput()
    {
        Msg msg;
        msg.h = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr);
        QVERIFY(msg.h);
        // Seven bytes of text that are no DER fail the final update; the handle stays open but
        // refuses every later operation.
        QVERIFY(!CryptMsgUpdate(msg.h, reinterpret_cast<const BYTE*>("garbage"), 7, TRUE));
        QVERIFY(GetLastError() != 0);
        CMSG_SIGNER_ENCODE_INFO si = signer("user");
        QVERIFY(!CryptMsgControl(msg.h, 0, CMSG_CTRL_ADD_SIGNER, &si));
        QVERIFY(!CryptMsgCountersign(msg.h, 0, 1, &si));
        DWORD size = 0;
        QVERIFY(!CryptMsgGetParam(msg.h, CMSG_ENCODED_MESSAGE, 0, nullptr, &size));

        // Truncated DER, fed in two pieces.
        const QByteArray sig = signMessage(cert("user"), hashFor("user"), "abc", false);
        Msg cut;
        cut.h = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr);
        // The first 10 bytes go in as non-final, and the second piece stops 10 bytes short of the
        // end, so the final update meets a truncated message.
        QVERIFY(CryptMsgUpdate(cut.h, reinterpret_cast<const BYTE*>(sig.constData()), 10, FALSE));
        QVERIFY(!CryptMsgUpdate(cut.h, reinterpret_cast<const BYTE*>(sig.constData()) + 10, sig.size() - 20, TRUE));

        // An attached message takes no further update.
        Msg whole;
        whole.h = decoded(sig);
        QVERIFY(!CryptMsgUpdate(whole.h, reinterpret_cast<const BYTE*>("x"), 1, TRUE));
        QCOMPARE(GetLastError(), static_cast<DWORD>(CRYPT_E_MSG_ERROR));
        // 999 is not a control type the layer knows.
        QVERIFY(!CryptMsgControl(whole.h, 0, 999, nullptr));
        QCOMPARE(GetLastError(), static_cast<DWORD>(CRYPT_E_CONTROL_TYPE));

        // An enveloped message is no signed message.
        writeFile(m_dir.filePath("plain.txt"), "secret");
        const ProcessResult env = openssl({"cms", "-encrypt", "-binary", "-in", m_dir.filePath("plain.txt"), "-outform",
                                           "DER", "-gost89", pki("user.pem")});
        QCOMPARE(env.exitCode, 0);
        Msg enveloped;
        enveloped.h = decoded(env.out);
        // Adding a signer to an enveloped message fails with CRYPT_E_INVALID_MSG_TYPE, and
        // countersigning it is refused too.
        QVERIFY(!CryptMsgControl(enveloped.h, 0, CMSG_CTRL_ADD_SIGNER, &si));
        QCOMPARE(GetLastError(), static_cast<DWORD>(CRYPT_E_INVALID_MSG_TYPE));
        QVERIFY(!CryptMsgCountersign(enveloped.h, 0, 1, &si));

        // Handles: null and closed ones are refused.
        QVERIFY(!CryptMsgUpdate(nullptr, reinterpret_cast<const BYTE*>("x"), 1, TRUE));
        HCRYPTMSG closed = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr);
        // Duplicating returns the same handle, and the message lives until both closes: after the
        // first close dup still decodes, after the second the handle is invalid.
        HCRYPTMSG dup = CryptMsgDuplicate(closed);
        QCOMPARE(dup, closed);
        QVERIFY(CryptMsgClose(closed));
        QVERIFY(CryptMsgUpdate(dup, reinterpret_cast<const BYTE*>(sig.constData()), sig.size(), TRUE));
        QVERIFY(CryptMsgClose(dup));
        QVERIFY(!CryptMsgUpdate(closed, reinterpret_cast<const BYTE*>("x"), 1, TRUE));
        QCOMPARE(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
};

QTEST_MAIN(TestMsgSign)
#include "tst_msgsign.moc"
