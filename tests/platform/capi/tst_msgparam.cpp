// Reading decoded messages (CryptMsgGetParam), verifying their signers and countersignatures, message stores and
// signer counts, on messages made by openssl cms with the GOST engine.
#include "testutil.h"

#include <wincrypt.h>

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

using namespace testutil;

namespace {

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Copies a CryptoAPI blob into a QByteArray so that blobs from decoded structures can be compared
// with QCOMPARE; cbData is narrowed to int.
QByteArray blobBytes(const CRYPT_DATA_BLOB& blob)
{
    return QByteArray(reinterpret_cast<const char*>(blob.pbData), static_cast<int>(blob.cbData));
}

// Opens a decoder and gives it the whole DER message in one final update; a non-null
// detachedContent selects detached mode and is then given as a second final update, which
// completes the hash over it. Returns nullptr, after closing the handle, when opening or either
// update fails; the caller owns and closes a returned handle.
HCRYPTMSG openMessage(const QByteArray& der, const QByteArray& detachedContent = QByteArray())
{
    // isNull rather than isEmpty: the default argument means attached, while an empty but non-null
    // array still selects detached mode with zero bytes of content.
    const bool detached = !detachedContent.isNull();
    HCRYPTMSG msg = CryptMsgOpenToDecode(kEncoding, detached ? CMSG_DETACHED_FLAG : 0, 0, 0, nullptr, nullptr);
    if (!msg)
        return nullptr;
    bool ok = CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(der.constData()), static_cast<DWORD>(der.size()), TRUE);
    if (ok && detached)
        ok = CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(detachedContent.constData()),
                            static_cast<DWORD>(detachedContent.size()), TRUE);
    if (!ok) {
        CryptMsgClose(msg);
        return nullptr;
    }
    return msg;
}

// A parameter read with the sizing call first; *error receives the code of a failure.
QByteArray param(HCRYPTMSG msg, DWORD type, DWORD index, DWORD* error = nullptr)
{
    // The first call passes a null buffer and only learns the needed size in size.
    DWORD size = 0;
    if (!CryptMsgGetParam(msg, type, index, nullptr, &size)) {
        if (error)
            *error = GetLastError();
        return QByteArray();
    }
    QByteArray out(static_cast<int>(size), '\0');
    if (!CryptMsgGetParam(msg, type, index, out.data(), &size)) {
        if (error)
            *error = GetLastError();
        return QByteArray();
    }
    // The second call writes back the length it actually used, which can be below the sized
    // length, so the array is trimmed to it. A failure returns an empty array, which callers tell
    // apart from an empty parameter only through *error.
    out.resize(static_cast<int>(size));
    return out;
}

// Reads a DWORD parameter at index 0; a failure gives 0xFFFFFFFF, which matches no count or type
// the tests expect, so a failed read shows up as a QCOMPARE mismatch.
DWORD dwordParam(HCRYPTMSG msg, DWORD type)
{
    DWORD value = 0xFFFFFFFF, size = sizeof value;
    return CryptMsgGetParam(msg, type, 0, &value, &size) ? value : 0xFFFFFFFF;
}

// Builds a certificate context from a DER file; the result is null when the file does not decode
// as a certificate, and a non-null result must be freed with CertFreeCertificateContext.
PCCERT_CONTEXT certFromFile(const QString& path)
{
    const QByteArray der = readFile(path);
    return CertCreateCertificateContext(kEncoding, reinterpret_cast<const BYTE*>(der.constData()),
                                        static_cast<DWORD>(der.size()));
}

// A file of the outside samples: from $INTEROP_DIR, else from the copy in the source tree.
QString sample(const QString& name)
{
    const QString path = interop("tc26_cms/" + name);
    return QFile::exists(path) ? path : QFINDTESTDATA("../../interop/tc26_cms/" + name);
}

// Verifies the signer at index with the public key of cert and returns 0 on success, else the last
// error, so tests compare codes such as NTE_BAD_SIGNATURE or CRYPT_E_HASH_VALUE directly.
DWORD verifySigner(HCRYPTMSG msg, DWORD index, PCCERT_CONTEXT cert)
{
    CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para = {};
    para.cbSize = sizeof para;
    para.dwSignerIndex = index;
    para.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
    // The const is cast away only to fit the non-const pointer field of the structure.
    para.pvSigner = const_cast<CERT_CONTEXT*>(cert);
    return CryptMsgControl(msg, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para) ? 0 : GetLastError();
}

}  // namespace

// QtTest runs the private slots in declaration order, initTestCase first and cleanupTestCase last,
// with each _data slot right before its test; the members below are set in initTestCase and shared
// by all tests.
class TestMsgParam : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void readsSignersOfTwoSignerMessage();
    void attributesInEncodedOrder();
    void computedHashIsContentDigest();
    void verifiesEachSignerWithItsOwnKey();
    void tamperedContentFails_data();
    void tamperedContentFails();
    void detachedNeedsContent();
    void streamedDetachedContent_data();
    void streamedDetachedContent();
    void streamedContentIsNotKept();
    void messageStoreFindsSigner();
    void signerInfoOfKeyIdentifierSigner();
    void signerCountByType_data();
    void signerCountByType();
    void queryObjectGivesMessage();
    void recipientsOfEnvelope();
    void recipientsOfEveryKind_data();
    void recipientsOfEveryKind();
    void countersignatureVerifies();
    void outsideSamplesVerify_data();
    void outsideSamplesVerify();

private:
    // Signs data with openssl cms, adding each name in signers as a -signer/-inkey pair in list
    // order, and returns the DER message, or an empty array when writing the input or running
    // openssl fails; extra holds options such as -nodetach, -noattr or -keyid.
    QByteArray opensslSign(const QStringList& signers, const QByteArray& data, const QStringList& extra);

    // Holds the input and output files of the openssl calls; the directory and its files go away
    // with the test object.
    QTemporaryDir m_dir;
    QByteArray m_data;
    QByteArray m_twoSigners;  // user (signed attributes), user512 (signed attributes)
    // Signer certificates read in initTestCase, owned by the test object and freed in
    // cleanupTestCase.
    PCCERT_CONTEXT m_user = nullptr;
    PCCERT_CONTEXT m_user512 = nullptr;
};

QByteArray TestMsgParam::opensslSign(const QStringList& signers, const QByteArray& data, const QStringList& extra)
{
    // The static counter gives each call its own file pair, e.g. the third call writes in2 and
    // reads out2.p7s, so no call reads output left by an earlier one.
    static int counter = 0;
    const QString in = m_dir.filePath(QStringLiteral("in%1").arg(counter));
    const QString out = m_dir.filePath(QStringLiteral("out%1.p7s").arg(counter++));
    if (!writeFile(in, data))
        return QByteArray();
    // -binary keeps the content bytes unchanged, so digests match m_data exactly; when extra has
    // no -nodetach the content is left out of the message.
    QStringList args = {"cms", "-sign", "-binary", "-in", in, "-outform", "DER", "-out", out};
    args << extra;
    for (const QString& name : signers)
        args << "-signer" << pki(name + ".pem") << "-inkey" << pki(name + ".key");
    const ProcessResult r = openssl(args);
    return r.exitCode == 0 ? readFile(out) : QByteArray();
}

void TestMsgParam::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The content is over 10000 bytes so the streaming tests can cut it into 4096-byte blocks, and
    // the Cyrillic prefix gives tamperedContentFails a word to find inside the DER.
    m_data = "Документ для проверки\n" + QByteArray(10000, 'z');
    // The order of names here is the SignerInfo order the tests rely on: index 0 is user with a
    // 256-bit digest and index 1 is user512 with a 512-bit one.
    m_twoSigners = opensslSign({"user", "user512"}, m_data, {"-nodetach"});
    QVERIFY(!m_twoSigners.isEmpty());
    m_user = certFromFile(pki("user.cer"));
    m_user512 = certFromFile(pki("user512.cer"));
    QVERIFY(m_user && m_user512);
}

void TestMsgParam::cleanupTestCase()
{
    CertFreeCertificateContext(m_user);
    CertFreeCertificateContext(m_user512);
}

void TestMsgParam::readsSignersOfTwoSignerMessage()
{
    HCRYPTMSG msg = openMessage(m_twoSigners);
    QVERIFY(msg);
    QCOMPARE(dwordParam(msg, CMSG_TYPE_PARAM), static_cast<DWORD>(CMSG_SIGNED));
    QCOMPARE(dwordParam(msg, CMSG_SIGNER_COUNT_PARAM), 2u);
    QCOMPARE(param(msg, CMSG_CONTENT_PARAM, 0), m_data);

    // Expected certificate for each signer index, in the order the signers were given to openssl.
    const PCCERT_CONTEXT expected[] = {m_user, m_user512};
    for (DWORD i = 0; i < 2; ++i) {
        const QByteArray raw = param(msg, CMSG_SIGNER_CERT_INFO_PARAM, i);
        // The size check guards the cast: the buffer must at least hold the CERT_INFO structure it
        // starts with.
        QVERIFY(raw.size() >= static_cast<int>(sizeof(CERT_INFO)));
        const auto* info = reinterpret_cast<const CERT_INFO*>(raw.constData());
        QCOMPARE(blobBytes(info->SerialNumber), blobBytes(expected[i]->pCertInfo->SerialNumber));
        QCOMPARE(blobBytes(info->Issuer), blobBytes(expected[i]->pCertInfo->Issuer));
        const QByteArray encoded = param(msg, CMSG_ENCODED_SIGNER, i);
        // 0x30 is the DER SEQUENCE tag; with the contains check this shows the encoded signer is a
        // byte-for-byte slice of the original message.
        QVERIFY(encoded.startsWith('\x30'));
        QVERIFY(m_twoSigners.contains(encoded));
    }
    DWORD error = 0;
    // Index 2 is one past the two signers, so the read fails with CRYPT_E_INVALID_INDEX.
    QVERIFY(param(msg, CMSG_SIGNER_CERT_INFO_PARAM, 2, &error).isEmpty());
    QCOMPARE(error, static_cast<DWORD>(CRYPT_E_INVALID_INDEX));

    QCOMPARE(dwordParam(msg, CMSG_CERT_COUNT_PARAM), 2u);
    // A set, because only which two certificates the message carries is checked, not their order.
    QSet<QByteArray> certs;
    for (DWORD i = 0; i < 2; ++i)
        certs.insert(param(msg, CMSG_CERT_PARAM, i));
    QCOMPARE(certs, QSet<QByteArray>({readFile(pki("user.cer")), readFile(pki("user512.cer"))}));
    QVERIFY(param(msg, CMSG_CERT_PARAM, 2, &error).isEmpty());
    QCOMPARE(error, static_cast<DWORD>(CRYPT_E_INVALID_INDEX));

    // A short buffer gets ERROR_MORE_DATA and the full size.
    char small[4];
    // size starts as the 4-byte buffer length; the failing call replaces it with the full content
    // length.
    DWORD size = sizeof small;
    QVERIFY(!CryptMsgGetParam(msg, CMSG_CONTENT_PARAM, 0, small, &size));
    QCOMPARE(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    QCOMPARE(size, static_cast<DWORD>(m_data.size()));
    CryptMsgClose(msg);
}

void TestMsgParam::attributesInEncodedOrder()
{
    HCRYPTMSG msg = openMessage(m_twoSigners);
    QVERIFY(msg);
    // Signed attributes of signer 0, user.
    const QByteArray raw = param(msg, CMSG_SIGNER_AUTH_ATTR_PARAM, 0);
    QVERIFY(!raw.isEmpty());
    const auto* attrs = reinterpret_cast<const CRYPT_ATTRIBUTES*>(raw.constData());
    QStringList oids;
    QByteArray rebuilt;  // the values as encoded, in order
    for (DWORD a = 0; a < attrs->cAttr; ++a) {
        oids << QString::fromLatin1(attrs->rgAttr[a].pszObjId);
        // Each attribute must carry exactly one value, so rgValue[0] is the whole attribute value.
        QCOMPARE(attrs->rgAttr[a].cValue, 1u);
        rebuilt += blobBytes(attrs->rgAttr[a].rgValue[0]);
    }
    QVERIFY(oids.contains(szOID_RSA_contentType));
    QVERIFY(oids.contains(szOID_RSA_messageDigest));
    QVERIFY(oids.contains(szOID_RSA_signingTime));
    const QByteArray signer = param(msg, CMSG_ENCODED_SIGNER, 0);
    // Each value is the full DER, and they come in the order of the encoding.
    int from = 0;
    for (DWORD a = 0; a < attrs->cAttr; ++a) {
        const int at = signer.indexOf(blobBytes(attrs->rgAttr[a].rgValue[0]), from);
        // Strictly greater: the first value cannot begin at offset 0, where the SignerInfo's own
        // SEQUENCE header is, and each later value must start after the previous one, so a
        // reordered list fails.
        QVERIFY(at > from);
        from = at;
    }
    // The contains check above makes sure this index is found.
    const int digestIndex = static_cast<int>(oids.indexOf(szOID_RSA_messageDigest));
    const QByteArray digestValue = blobBytes(attrs->rgAttr[digestIndex].rgValue[0]);
    // 04 20 is the DER header of a 32-byte OCTET STRING, the size of signer 0's 256-bit digest.
    QCOMPARE(digestValue.left(2), QByteArray::fromHex("0420"));

    DWORD error = 0;
    // Signer 0 has no unsigned attributes, which is reported as CRYPT_E_ATTRIBUTES_MISSING rather
    // than as an empty list.
    QVERIFY(param(msg, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 0, &error).isEmpty());
    QCOMPARE(error, static_cast<DWORD>(CRYPT_E_ATTRIBUTES_MISSING));
    CryptMsgClose(msg);
}

void TestMsgParam::computedHashIsContentDigest()
{
    HCRYPTMSG msg = openMessage(m_twoSigners);
    QVERIFY(msg);
    const QString file = m_dir.filePath("content");
    QVERIFY(writeFile(file, m_data));
    // Each row pairs a signer index with the openssl digest of its algorithm: index 0 with the
    // 256-bit digest, index 1 with the 512-bit one.
    for (const auto& row :
         {qMakePair(0u, QStringLiteral("-md_gost12_256")), qMakePair(1u, QStringLiteral("-md_gost12_512"))}) {
        // dgst -r prints the hex digest, a space and the file name, so the part before the first
        // space is the lowercase hex that toHex also gives.
        const ProcessResult dgst = openssl({"dgst", row.second, "-r", file});
        QCOMPARE(dgst.exitCode, 0);
        const QByteArray hex = param(msg, CMSG_COMPUTED_HASH_PARAM, row.first).toHex();
        QCOMPARE(hex, dgst.out.left(dgst.out.indexOf(' ')));
        // In messageDigest byte order: the signed attribute holds the same octets.
        const QByteArray signer = param(msg, CMSG_ENCODED_SIGNER, row.first);
        QVERIFY(signer.contains(QByteArray::fromHex(hex)));
    }
    CryptMsgClose(msg);
}

void TestMsgParam::verifiesEachSignerWithItsOwnKey()
{
    HCRYPTMSG msg = openMessage(m_twoSigners);
    QVERIFY(msg);
    // Each signer verifies only with its own certificate; swapping index and certificate gives
    // NTE_BAD_SIGNATURE both ways.
    QCOMPARE(verifySigner(msg, 0, m_user), 0u);
    QCOMPARE(verifySigner(msg, 1, m_user512), 0u);
    QCOMPARE(verifySigner(msg, 0, m_user512), static_cast<DWORD>(NTE_BAD_SIGNATURE));
    QCOMPARE(verifySigner(msg, 1, m_user), static_cast<DWORD>(NTE_BAD_SIGNATURE));
    CryptMsgClose(msg);

    // With -noattr the signature covers the content directly and the signer has no signed
    // attribute list to read.
    const QByteArray plain = opensslSign({"user2001"}, m_data, {"-nodetach", "-noattr"});
    msg = openMessage(plain);
    QVERIFY(msg);
    PCCERT_CONTEXT old = certFromFile(pki("user2001.cer"));
    QCOMPARE(verifySigner(msg, 0, old), 0u);
    DWORD error = 0;
    QVERIFY(param(msg, CMSG_SIGNER_AUTH_ATTR_PARAM, 0, &error).isEmpty());
    QCOMPARE(error, static_cast<DWORD>(CRYPT_E_ATTRIBUTES_MISSING));
    CertFreeCertificateContext(old);
    CryptMsgClose(msg);
}

void TestMsgParam::tamperedContentFails_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<DWORD>("expected");
    // With signed attributes the changed content no longer matches the messageDigest attribute,
    // which fails as CRYPT_E_HASH_VALUE.
    QTest::newRow("signed attributes") << QStringList{"-nodetach"} << static_cast<DWORD>(CRYPT_E_HASH_VALUE);
    // Without attributes the signature is over the content itself, so the same change fails as
    // NTE_BAD_SIGNATURE.
    QTest::newRow("no attributes") << QStringList{"-nodetach", "-noattr"} << static_cast<DWORD>(NTE_BAD_SIGNATURE);
}

void TestMsgParam::tamperedContentFails()
{
    QFETCH(QStringList, extra);
    QFETCH(DWORD, expected);
    QByteArray der = opensslSign({"user"}, m_data, extra);
    // Both rows use -nodetach, so the content, and this word, sits inside the DER.
    const int at = der.indexOf("Документ");
    QVERIFY(at > 0);
    // Flips the low bit of the byte 20 past the word's start, still inside the embedded content.
    der[at + 20] = static_cast<char>(der[at + 20] ^ 0x01);
    HCRYPTMSG msg = openMessage(der);
    QVERIFY(msg);
    QCOMPARE(verifySigner(msg, 0, m_user), expected);
    CryptMsgClose(msg);
}

void TestMsgParam::detachedNeedsContent()
{
    // With no extra options openssl leaves the content out, giving a detached signature.
    const QByteArray der = opensslSign({"user"}, m_data, {});
    QVERIFY(!der.isEmpty());
    HCRYPTMSG attached = openMessage(der);
    QVERIFY(attached);
    // Opened as attached, the detached message has no content to return.
    QVERIFY(param(attached, CMSG_CONTENT_PARAM, 0).isEmpty());
    CryptMsgClose(attached);

    HCRYPTMSG msg = openMessage(der, m_data);
    QVERIFY(msg);
    QCOMPARE(verifySigner(msg, 0, m_user), 0u);
    CryptMsgClose(msg);
    // One byte short changes the computed digest, so verification fails with CRYPT_E_HASH_VALUE.
    msg = openMessage(der, m_data.left(m_data.size() - 1));
    QVERIFY(msg);
    QCOMPARE(verifySigner(msg, 0, m_user), static_cast<DWORD>(CRYPT_E_HASH_VALUE));
    CryptMsgClose(msg);
}

void TestMsgParam::streamedDetachedContent_data()
{
    // cuts holds cumulative end offsets of the non-final updates, not block lengths: {1, size}
    // gives one update of 1 byte, then one of size - 1.
    QTest::addColumn<QList<int>>("cuts");
    QTest::addColumn<int>("tamperAt");
    const int size = m_data.size();
    // tamperAt of -1 leaves the content unchanged.
    QTest::newRow("one block") << QList<int>{size} << -1;
    QTest::newRow("a byte, then the rest") << QList<int>{1, size} << -1;
    // The second 4096 repeats the previous offset, so the second update passes zero bytes.
    QTest::newRow("blocks of 4096, an empty one between") << QList<int>{4096, 4096, 8192, size} << -1;
    // size - 2 lies in the last block, which runs from offset 8192 to the end.
    QTest::newRow("tampered in the last block") << QList<int>{4096, 8192, size} << size - 2;
    QTest::newRow("tampered in the first block") << QList<int>{4096, size} << 0;
}

// A detached content given in several updates is hashed as it comes, for each signer's algorithm.
void TestMsgParam::streamedDetachedContent()
{
    QFETCH(QList<int>, cuts);
    QFETCH(int, tamperAt);
    const QByteArray der = opensslSign({"user", "user512"}, m_data, {});
    QVERIFY(!der.isEmpty());
    QByteArray content = m_data;
    if (tamperAt >= 0)
        content[tamperAt] = static_cast<char>(content[tamperAt] ^ 0x01);
    // Opened here rather than through openMessage, which would give the content as one final
    // update.
    HCRYPTMSG msg = CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr);
    QVERIFY(msg);
    // The DER goes in as a final update, and the detached content still follows in its own
    // updates.
    QVERIFY(CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(der.constData()), static_cast<DWORD>(der.size()), TRUE));
    int from = 0;
    for (int cut : cuts) {
        // Each block is a non-final update; a zero-length block passes cut - from equal to 0.
        QVERIFY(CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(content.constData()) + from,
                               static_cast<DWORD>(cut - from), FALSE));
        from = cut;
    }
    // Until the final update there is no digest to check against.
    QCOMPARE(verifySigner(msg, 0, m_user), static_cast<DWORD>(CRYPT_E_STREAM_INSUFFICIENT_DATA));
    // A null, zero-length final update ends the content and completes each signer's hash.
    QVERIFY(CryptMsgUpdate(msg, nullptr, 0, TRUE));

    // Both signers hash the same content bytes, so a tampered byte fails both with the same code.
    const DWORD expected = tamperAt < 0 ? 0u : static_cast<DWORD>(CRYPT_E_HASH_VALUE);
    QCOMPARE(verifySigner(msg, 0, m_user), expected);
    QCOMPARE(verifySigner(msg, 1, m_user512), expected);
    if (tamperAt < 0) {
        const QString file = m_dir.filePath("streamed");
        QVERIFY(writeFile(file, m_data));
        const QStringList digests = {"-md_gost12_256", "-md_gost12_512"};
        for (DWORD index = 0; index < 2; ++index) {
            // digests is indexed by signer index, with the same pairing as in
            // computedHashIsContentDigest.
            const ProcessResult dgst = openssl({"dgst", digests[static_cast<int>(index)], "-r", file});
            QCOMPARE(param(msg, CMSG_COMPUTED_HASH_PARAM, index).toHex(), dgst.out.left(dgst.out.indexOf(' ')));
        }
    }
    // Nothing follows the final update.
    QVERIFY(!CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>("x"), 1, TRUE));
    QCOMPARE(GetLastError(), static_cast<DWORD>(CRYPT_E_MSG_ERROR));
    CryptMsgClose(msg);
}

void TestMsgParam::streamedContentIsNotKept()
{
    const QByteArray der = opensslSign({"user"}, m_data, {});
    QVERIFY(!der.isEmpty());
    HCRYPTMSG msg = CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr);
    QVERIFY(msg);
    QVERIFY(CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(der.constData()), static_cast<DWORD>(der.size()), TRUE));
    QVERIFY(CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(m_data.constData()), static_cast<DWORD>(m_data.size()),
                           FALSE));
    QVERIFY(CryptMsgUpdate(msg, nullptr, 0, TRUE));
    QCOMPARE(verifySigner(msg, 0, m_user), 0u);
    DWORD error = 0;
    // Verification succeeded, yet the content given through the non-final update cannot be read
    // back.
    QVERIFY(param(msg, CMSG_CONTENT_PARAM, 0, &error).isEmpty());
    QCOMPARE(error, static_cast<DWORD>(CRYPT_E_STREAM_INSUFFICIENT_DATA));
    // A signer needs the content itself, which a streamed message no longer has.
    PCCERT_CONTEXT cert = certFromFile(pki("user.cer"));
    CMSG_SIGNER_ENCODE_INFO si = {};
    si.cbSize = sizeof si;
    si.pCertInfo = cert->pCertInfo;
    si.HashAlgorithm.pszObjId = const_cast<LPSTR>("1.2.643.7.1.1.2.2");
    QVERIFY(!CryptMsgControl(msg, 0, CMSG_CTRL_ADD_SIGNER, &si));
    QCOMPARE(GetLastError(), static_cast<DWORD>(CRYPT_E_STREAM_INSUFFICIENT_DATA));
    CertFreeCertificateContext(cert);
    CryptMsgClose(msg);
}

void TestMsgParam::messageStoreFindsSigner()
{
    HCRYPTMSG msg = openMessage(m_twoSigners);
    QVERIFY(msg);
    // CERT_STORE_PROV_MSG opens a store over the certificates carried in msg; the store is closed
    // before the message below.
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, msg);
    QVERIFY(store);
    for (DWORD i = 0; i < 2; ++i) {
        const QByteArray raw = param(msg, CMSG_SIGNER_CERT_INFO_PARAM, i);
        PCCERT_CONTEXT cert = CertGetSubjectCertificateFromStore(
            store, kEncoding, reinterpret_cast<CERT_INFO*>(const_cast<char*>(raw.constData())));
        QVERIFY(cert);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(cert->pbCertEncoded), static_cast<int>(cert->cbCertEncoded)),
                 readFile(pki(i == 0 ? "user.cer" : "user512.cer")));
        CertFreeCertificateContext(cert);
    }
    // CERT_CLOSE_STORE_FORCE_FLAG closes the store even if contexts from it were still held; each
    // found context is already freed in the loop.
    CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG);
    CryptMsgClose(msg);
}

// A signer named by its subject key identifier: its SignerInfo, read from the message or decoded from its DER, names
// it as its CERT_INFO does (the key identifier name as issuer, no serial number), which finds its certificate.
void TestMsgParam::signerInfoOfKeyIdentifierSigner()
{
    // -keyid makes openssl name the signer by subject key identifier rather than by issuer and
    // serial.
    const QByteArray message = opensslSign({"user"}, m_data, {"-nodetach", "-keyid"});
    HCRYPTMSG msg = openMessage(message);
    QVERIFY(msg);
    const QByteArray certInfo = param(msg, CMSG_SIGNER_CERT_INFO_PARAM, 0);
    const QByteArray signerInfo = param(msg, CMSG_SIGNER_INFO_PARAM, 0);
    const QByteArray encoded = param(msg, CMSG_ENCODED_SIGNER, 0);
    QVERIFY(!certInfo.isEmpty() && !signerInfo.isEmpty() && !encoded.isEmpty());
    DWORD size = 0;
    // Sizing call, then the decode of the encoded SignerInfo, which gives a second
    // CMSG_SIGNER_INFO to check beside the parameter.
    QVERIFY(CryptDecodeObject(kEncoding, PKCS7_SIGNER_INFO, reinterpret_cast<const BYTE*>(encoded.constData()),
                              static_cast<DWORD>(encoded.size()), 0, nullptr, &size));
    QByteArray decoded(static_cast<int>(size), '\0');
    QVERIFY(CryptDecodeObject(kEncoding, PKCS7_SIGNER_INFO, reinterpret_cast<const BYTE*>(encoded.constData()),
                              static_cast<DWORD>(encoded.size()), 0, decoded.data(), &size));

    const auto* id = reinterpret_cast<const CERT_INFO*>(certInfo.constData());
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, msg);
    QVERIFY(store);
    // The parameter and the decoded structure must name the signer the same way and lead to the
    // same certificate.
    for (const QByteArray& raw : {signerInfo, decoded}) {
        const auto* info = reinterpret_cast<const CMSG_SIGNER_INFO*>(raw.constData());
        QCOMPARE(info->SerialNumber.cbData, 0u);
        QCOMPARE(blobBytes(info->Issuer), blobBytes(id->Issuer));
        QCOMPARE(QByteArray(info->HashAlgorithm.pszObjId), QByteArray("1.2.643.7.1.1.2.2"));
        // A CERT_INFO with only Issuer and SerialNumber copied from the SignerInfo is enough for
        // the store lookup to find user's certificate.
        CERT_INFO wanted = {};
        wanted.Issuer = info->Issuer;
        wanted.SerialNumber = info->SerialNumber;
        PCCERT_CONTEXT cert = CertGetSubjectCertificateFromStore(store, kEncoding, &wanted);
        QVERIFY(cert);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(cert->pbCertEncoded), static_cast<int>(cert->cbCertEncoded)),
                 readFile(pki("user.cer")));
        CertFreeCertificateContext(cert);
    }
    CertCloseStore(store, CERT_CLOSE_STORE_FORCE_FLAG);
    CryptMsgClose(msg);
}

void TestMsgParam::signerCountByType_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("count");
    // _data slots run after initTestCase, so m_twoSigners is already built here.
    QTest::newRow("two signers") << m_twoSigners << 2;
    // Input that does not decode as signed data gives -1.
    QTest::newRow("garbage") << QByteArray("garbage") << -1;
    QTest::newRow("truncated") << m_twoSigners.left(m_twoSigners.size() / 2) << -1;
    const QString file = m_dir.filePath("env-in");
    writeFile(file, "x");
    const ProcessResult env =
        openssl({"cms", "-encrypt", "-binary", "-gost89", "-in", file, "-outform", "DER", pki("user.pem")});
    QTest::newRow("enveloped") << env.out << -1;
    // crl2pkcs7 -nocrl builds a signed-data structure that carries only certificates, so the
    // signer count is 0.
    const ProcessResult bundle = openssl({"crl2pkcs7", "-nocrl", "-certfile", pki("user.pem"), "-outform", "DER"});
    QTest::newRow("certificate bundle") << bundle.out << 0;
    // -stream with DER output gives an indefinite-length encoding, which must still count one
    // signer.
    const ProcessResult stream = openssl({"cms", "-sign", "-binary", "-stream", "-nodetach", "-in", file, "-outform",
                                          "DER", "-signer", pki("user.pem"), "-inkey", pki("user.key")});
    QTest::newRow("indefinite length") << stream.out << 1;
}

void TestMsgParam::signerCountByType()
{
    QFETCH(QByteArray, input);
    QFETCH(int, count);
    // The cast lets the -1 failure value compare as a negative int.
    QCOMPARE(static_cast<int>(CryptGetMessageSignerCount(kEncoding, reinterpret_cast<const BYTE*>(input.constData()),
                                                         static_cast<DWORD>(input.size()))),
             count);
}

void TestMsgParam::queryObjectGivesMessage()
{
    // The blob points into m_twoSigners' own bytes; data() is used because the blob's pointer is
    // non-const.
    CRYPT_DATA_BLOB blob = {static_cast<DWORD>(m_twoSigners.size()), reinterpret_cast<BYTE*>(m_twoSigners.data())};
    DWORD encoding = 0, contentType = 0, format = 0;
    HCRYPTMSG msg = nullptr;
    HCERTSTORE store = nullptr;
    // CERT_QUERY_CONTENT_FLAG_ALL lets the call find the content type itself; it returns both a
    // certificate store and an open message, each closed below.
    QVERIFY(CryptQueryObject(CERT_QUERY_OBJECT_BLOB, &blob, CERT_QUERY_CONTENT_FLAG_ALL, CERT_QUERY_FORMAT_FLAG_BINARY,
                             0, &encoding, &contentType, &format, &store, &msg, nullptr));
    QCOMPARE(contentType, static_cast<DWORD>(CERT_QUERY_CONTENT_PKCS7_SIGNED));
    QCOMPARE(dwordParam(msg, CMSG_SIGNER_COUNT_PARAM), 2u);
    // Signer 1, user512, has signed attributes.
    QVERIFY(!param(msg, CMSG_SIGNER_AUTH_ATTR_PARAM, 1).isEmpty());
    CertCloseStore(store, 0);
    CryptMsgClose(msg);

    QByteArray garbage("not a message");
    blob = {static_cast<DWORD>(garbage.size()), reinterpret_cast<BYTE*>(garbage.data())};
    // msg still holds the handle closed above, so the !msg check requires the failing call to set
    // it to null.
    QVERIFY(!CryptQueryObject(CERT_QUERY_OBJECT_BLOB, &blob, CERT_QUERY_CONTENT_FLAG_ALL, CERT_QUERY_FORMAT_FLAG_BINARY,
                              0, nullptr, nullptr, nullptr, nullptr, &msg, nullptr));
    QVERIFY(!msg);
}

void TestMsgParam::recipientsOfEnvelope()
{
    const QString file = m_dir.filePath("rcpt-in");
    QVERIFY(writeFile(file, "secret"));
    // Two recipients, in the order given: user, then highserial.
    const ProcessResult env = openssl({"cms", "-encrypt", "-binary", "-gost89", "-in", file, "-outform", "DER",
                                       pki("user.pem"), pki("highserial.pem")});
    QCOMPARE(env.exitCode, 0);
    HCRYPTMSG msg = openMessage(env.out);
    QVERIFY(msg);
    QCOMPARE(dwordParam(msg, CMSG_TYPE_PARAM), static_cast<DWORD>(CMSG_ENVELOPED));
    QCOMPARE(dwordParam(msg, CMSG_RECIPIENT_COUNT_PARAM), 2u);
    const QByteArray first = param(msg, CMSG_RECIPIENT_INFO_PARAM, 0);
    const QByteArray second = param(msg, CMSG_RECIPIENT_INFO_PARAM, 1);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    const auto* info0 = reinterpret_cast<const CERT_INFO*>(first.constData());
    const auto* info1 = reinterpret_cast<const CERT_INFO*>(second.constData());
    // Serials are compared as the raw bytes of each recipient's CERT_INFO blob, in the
    // command-line order.
    QCOMPARE(blobBytes(info0->SerialNumber), QByteArray::fromHex("0220"));
    QCOMPARE(blobBytes(info1->SerialNumber), QByteArray::fromHex("a18000"));
    QCOMPARE(blobBytes(info0->Issuer), blobBytes(m_user->pCertInfo->Issuer));
    DWORD error = 0;
    QVERIFY(param(msg, CMSG_RECIPIENT_INFO_PARAM, 2, &error).isEmpty());
    QCOMPARE(error, static_cast<DWORD>(CRYPT_E_INVALID_INDEX));
    // Asking an enveloped message for its signer count fails with CRYPT_E_INVALID_MSG_TYPE rather
    // than returning 0.
    QVERIFY(param(msg, CMSG_SIGNER_COUNT_PARAM, 0, &error).isEmpty());
    QCOMPARE(error, static_cast<DWORD>(CRYPT_E_INVALID_MSG_TYPE));
    CryptMsgClose(msg);
}

void TestMsgParam::recipientsOfEveryKind_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<DWORD>("choice");
    QTest::addColumn<DWORD>("originator");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QByteArray>("algorithm");
    // Columns: sample file, recipient kind, originator kind (0 and unchecked for key transport),
    // recipient serial bytes and expected key encryption algorithm.
    QTest::newRow("key transport") << "encrypted_keytrans_a231.pem" << DWORD(CMSG_KEY_TRANS_RECIPIENT) << DWORD(0)
                                   << QByteArray::fromHex("83ba8c01") << QByteArray("1.2.643.7.1.1.7.2.1");
    QTest::newRow("agreement, originator key") << "encrypted_keyagree_a211.pem" << DWORD(CMSG_KEY_AGREE_RECIPIENT)
                                               << DWORD(CMSG_KEY_AGREE_ORIGINATOR_PUBLIC_KEY)
                                               << QByteArray::fromHex("85ba8c01") << QByteArray("1.2.643.7.1.1.7.2.1");
    QTest::newRow("agreement, originator certificate")
        << "encrypted_keyagree_a221.pem" << DWORD(CMSG_KEY_AGREE_RECIPIENT) << DWORD(CMSG_KEY_AGREE_ORIGINATOR_CERT)
        << QByteArray::fromHex("83ba8c01") << QByteArray("1.2.643.7.1.1.7.1.1");
}

void TestMsgParam::recipientsOfEveryKind()
{
    QFETCH(QString, file);
    QFETCH(DWORD, choice);
    QFETCH(DWORD, originator);
    QFETCH(QByteArray, serial);
    QFETCH(QByteArray, algorithm);
    // -cmsout converts the PEM sample to DER without decrypting it.
    const ProcessResult der = openssl({"cms", "-cmsout", "-inform", "PEM", "-outform", "DER", "-in", sample(file)});
    QCOMPARE(der.exitCode, 0);
    HCRYPTMSG msg = openMessage(der.out);
    QVERIFY(msg);
    QCOMPARE(dwordParam(msg, CMSG_CMS_RECIPIENT_COUNT_PARAM), 1u);
    // The older parameters list key transport only.
    QCOMPARE(dwordParam(msg, CMSG_RECIPIENT_COUNT_PARAM), choice == CMSG_KEY_TRANS_RECIPIENT ? 1u : 0u);
    const QByteArray raw = param(msg, CMSG_CMS_RECIPIENT_INFO_PARAM, 0);
    QVERIFY(!raw.isEmpty());
    const auto* info = reinterpret_cast<const CMSG_CMS_RECIPIENT_INFO*>(raw.constData());
    QCOMPARE(info->dwRecipientChoice, choice);
    const CERT_ID* id = nullptr;
    const char* keyAlgorithm = nullptr;
    // Key transport keeps the recipient id and algorithm in pKeyTrans; key agreement keeps them in
    // pKeyAgree, with the id inside its single encrypted key entry.
    if (choice == CMSG_KEY_TRANS_RECIPIENT) {
        id = &info->pKeyTrans->RecipientId;
        keyAlgorithm = info->pKeyTrans->KeyEncryptionAlgorithm.pszObjId;
    } else {
        const CMSG_KEY_AGREE_RECIPIENT_INFO* agree = info->pKeyAgree;
        QCOMPARE(agree->dwOriginatorChoice, originator);
        if (originator == CMSG_KEY_AGREE_ORIGINATOR_CERT) {
            QCOMPARE(agree->OriginatorCertId.dwIdChoice, DWORD(CERT_ID_ISSUER_SERIAL_NUMBER));
            QCOMPARE(blobBytes(agree->OriginatorCertId.IssuerSerialNumber.SerialNumber),
                     QByteArray::fromHex("82ba8c01"));
        } else {
            QCOMPARE(QByteArray(agree->OriginatorPublicKeyInfo.Algorithm.pszObjId), QByteArray("1.2.643.7.1.1.1.2"));
            // Only checks that the originator public key is present and longer than 64 bytes.
            QVERIFY(agree->OriginatorPublicKeyInfo.PublicKey.cbData > 64);
        }
        // Each key agreement sample carries 32 bytes of user keying material and one encrypted
        // key.
        QCOMPARE(agree->UserKeyingMaterial.cbData, 32u);
        QCOMPARE(agree->cRecipientEncryptedKeys, 1u);
        id = &agree->rgpRecipientEncryptedKeys[0]->RecipientId;
        keyAlgorithm = agree->KeyEncryptionAlgorithm.pszObjId;
    }
    QCOMPARE(QByteArray(keyAlgorithm), algorithm);
    QCOMPARE(id->dwIdChoice, DWORD(CERT_ID_ISSUER_SERIAL_NUMBER));
    QCOMPARE(blobBytes(id->IssuerSerialNumber.SerialNumber), serial);
    DWORD error = 0;
    QVERIFY(param(msg, CMSG_CMS_RECIPIENT_INFO_PARAM, 1, &error).isEmpty());
    QCOMPARE(error, static_cast<DWORD>(CRYPT_E_INVALID_INDEX));
    CryptMsgClose(msg);
}

void TestMsgParam::countersignatureVerifies()
{
    // user countersigns user512's signature with the message functions; the countersignature checks out with
    // user's key only, and not once its signature bytes are changed.
    HCRYPTMSG msg = openMessage(m_twoSigners);
    QVERIFY(msg);
    HCERTSTORE my = CertOpenSystemStoreW(0, u"MY");
    // importPersonal puts user's certificate and key into the personal store, so the search below
    // can find a copy with its key.
    QVERIFY(importPersonal("user"));
    // CERT_FIND_EXISTING finds the store's copy of m_user, which was built from file bytes alone.
    PCCERT_CONTEXT signer = CertFindCertificateInStore(my, kEncoding, 0, CERT_FIND_EXISTING, m_user, nullptr);
    QVERIFY(signer);
    CMSG_SIGNER_ENCODE_INFO info = {};
    info.cbSize = sizeof info;
    info.pCertInfo = signer->pCertInfo;
    // This value is replaced below by the key spec that CryptAcquireCertificatePrivateKey returns.
    info.dwKeySpec = AT_KEYEXCHANGE;
    info.HashAlgorithm.pszObjId = const_cast<char*>(szOID_CP_GOST_R3411_12_256);
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
    DWORD spec = 0;
    BOOL mustFree = FALSE;
    // mustFree tells whether the handle in prov has to be released by this test once the
    // countersigning is done.
    QVERIFY(CryptAcquireCertificatePrivateKey(signer, 0, nullptr, &prov, &spec, &mustFree));
    info.hCryptProv = prov;
    info.dwKeySpec = spec;
    // Countersigns signer index 1, user512, with one countersigner, user.
    QVERIFY(CryptMsgCountersign(msg, 1, 1, &info));
    // The re-encoded message holds the new unsigned attribute; reopening it reads the
    // countersignature from the encoding rather than from the live handle.
    const QByteArray encodedMsg = param(msg, CMSG_ENCODED_MESSAGE, 0);
    CryptMsgClose(msg);
    if (mustFree)
        CryptReleaseContext(prov, 0);

    msg = openMessage(encodedMsg);
    QVERIFY(msg);
    // The countersignature is over signer 1, so that signer's encoding is the parent for every
    // check below.
    const QByteArray parent = param(msg, CMSG_ENCODED_SIGNER, 1);
    const QByteArray unauth = param(msg, CMSG_SIGNER_UNAUTH_ATTR_PARAM, 1);
    QVERIFY(!unauth.isEmpty());
    const auto* attrs = reinterpret_cast<const CRYPT_ATTRIBUTES*>(unauth.constData());
    // The countersignature must be the first unsigned attribute of signer 1.
    QCOMPARE(QByteArray(attrs->rgAttr[0].pszObjId), QByteArray(szOID_RSA_counterSign));
    QByteArray counter = blobBytes(attrs->rgAttr[0].rgValue[0]);
    CryptMsgClose(msg);

    // Returns 0 when cs verifies over parent with cert's public key, else the last error code.
    auto check = [&](const QByteArray& cs, PCCERT_CONTEXT cert) {
        return CryptMsgVerifyCountersignatureEncoded(
                   0, kEncoding, reinterpret_cast<const BYTE*>(parent.constData()), static_cast<DWORD>(parent.size()),
                   reinterpret_cast<const BYTE*>(cs.constData()), static_cast<DWORD>(cs.size()), cert->pCertInfo)
                   ? 0u
                   : GetLastError();
    };
    QCOMPARE(check(counter, m_user), 0u);
    QCOMPARE(check(counter, m_user512), static_cast<DWORD>(NTE_BAD_SIGNATURE));
    // Flips one bit near the end of the encoded countersignature.
    counter[counter.size() - 3] = static_cast<char>(counter[counter.size() - 3] ^ 0x40);
    QCOMPARE(check(counter, m_user), static_cast<DWORD>(NTE_BAD_SIGNATURE));
    // The found certificate is freed before the store it came from is closed.
    CertFreeCertificateContext(signer);
    CertCloseStore(my, 0);
}

void TestMsgParam::outsideSamplesVerify_data()
{
    // file names the sample message and sender the prefix of its signer's certificate file.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("sender");
    QTest::newRow("A.1.1.1 (512, signed attributes)") << "signed_a111.pem"
                                                      << "sender512";
    QTest::newRow("A.1.2.1 (256, no attributes)") << "signed_a121.pem"
                                                  << "sender256";
}

void TestMsgParam::outsideSamplesVerify()
{
    QFETCH(QString, file);
    QFETCH(QString, sender);
    const ProcessResult der = openssl({"cms", "-cmsout", "-inform", "PEM", "-outform", "DER", "-in", sample(file)});
    QCOMPARE(der.exitCode, 0);
    // Converts the sender's PEM certificate to DER, which comes back on standard output.
    const ProcessResult cert = openssl({"x509", "-in", sample(sender + "_cert.pem"), "-outform", "DER"});
    PCCERT_CONTEXT senderCert = CertCreateCertificateContext(
        kEncoding, reinterpret_cast<const BYTE*>(cert.out.constData()), static_cast<DWORD>(cert.out.size()));
    QVERIFY(senderCert);
    HCRYPTMSG msg = openMessage(der.out);
    QVERIFY(msg);
    QCOMPARE(dwordParam(msg, CMSG_SIGNER_COUNT_PARAM), 1u);
    // The single signer must verify with the sender's certificate.
    QCOMPARE(verifySigner(msg, 0, senderCert), 0u);
    CryptMsgClose(msg);
    CertFreeCertificateContext(senderCert);
}

// QTEST_MAIN supplies main, which runs the slots of TestMsgParam.
QTEST_MAIN(TestMsgParam)
#include "tst_msgparam.moc"
