// The content of a decoded attached message in its encodings: read, verified, co-signed and encoded again.
#include "testutil.h"

#include <wincrypt.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace testutil;

namespace {

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Hash OID for the co-signer, given as a dotted string because pszObjId takes one.
const char kHash256[] = "1.2.643.7.1.1.2.2";

// A certificate context linked to a key container holding the PKI key of the same name.
PCCERT_CONTEXT linkedCert(const QString& name)
{
    const QByteArray der = readFile(pki(name + ".cer"));
    PCCERT_CONTEXT cert =
        CertCreateCertificateContext(kEncoding, reinterpret_cast<const BYTE*>(der.constData()), der.size());
    // Key files are placed under CAPI_HOME/keys as content-<name>.key. Any old file is removed
    // first because QFile::copy does not overwrite an existing file.
    const QString keys = qEnvironmentVariable("CAPI_HOME") + "/keys";
    QDir().mkpath(keys);
    const QString container = "content-" + name;
    QFile::remove(keys + "/" + container + ".key");
    // If decoding or copying fails, the certificate, possibly null, is returned without
    // key-provider info, so acquiring its private key later fails.
    if (!cert || !QFile::copy(pki(name + ".key"), keys + "/" + container + ".key"))
        return cert;
    const std::u16string wideContainer = container.toStdU16String();
    const std::u16string provider = u"GOST R 34.10-2012 Software Provider";
    CRYPT_KEY_PROV_INFO info = {};
    info.pwszContainerName = const_cast<LPWSTR>(wideContainer.c_str());
    info.pwszProvName = const_cast<LPWSTR>(provider.c_str());
    info.dwProvType = 80;
    info.dwKeySpec = AT_KEYEXCHANGE;
    CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
    return cert;
}

// Short form below 0x80; otherwise 0x80 ORed with the number of big-endian length octets, then
// those octets. For 300 that gives 82 01 2C.
QByteArray derLength(int len)
{
    if (len < 0x80)
        return QByteArray(1, static_cast<char>(len));
    QByteArray digits;
    for (int v = len; v; v >>= 8)
        digits.prepend(static_cast<char>(v & 0xFF));
    return static_cast<char>(0x80 | digits.size()) + digits;
}

// BER with every indefinite length made definite; constructed strings stay constructed (chunked).
QByteArray definiteKeepingChunks(const QByteArray& ber, int* pos)
{
    // Reads a one-byte tag and the first length octet, then leaves *pos just past the input
    // element. Indefinite lengths collect child elements up to the 00 00 end marker and skip it.
    // Primitive bodies are copied as they are, and constructed bodies are rebuilt child by child,
    // so chunked strings keep their pieces.
    const char tag = ber[*pos];
    const uchar first = static_cast<uchar>(ber[*pos + 1]);
    *pos += 2;
    if (first == 0x80) {
        QByteArray body;
        while (ber[*pos] != 0 || ber[*pos + 1] != 0)
            body += definiteKeepingChunks(ber, pos);
        *pos += 2;
        return tag + derLength(body.size()) + body;
    }
    int len = first;
    if (first & 0x80) {
        len = 0;
        for (int i = 0; i < (first & 0x7F); ++i)
            len = (len << 8) | static_cast<uchar>(ber[(*pos)++]);
    }
    const int end = *pos + len;
    if (!(tag & 0x20)) {
        const QByteArray body = ber.mid(*pos, len);
        *pos = end;
        return tag + derLength(len) + body;
    }
    QByteArray body;
    while (*pos < end)
        body += definiteKeepingChunks(ber, pos);
    return tag + derLength(body.size()) + body;
}

// Closes the handle on every exit, including early returns from a failed QVERIFY.
struct Msg
{
    HCRYPTMSG h = nullptr;
    ~Msg()
    {
        if (h)
            CryptMsgClose(h);
    }
};

// Decodes without a stated type or stream info, feeding the whole message in one final update. On
// failure the handle is closed and null is returned.
HCRYPTMSG decoded(const QByteArray& der)
{
    HCRYPTMSG msg = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr);
    if (msg && !CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(der.constData()), der.size(), TRUE)) {
        CryptMsgClose(msg);
        return nullptr;
    }
    return msg;
}

// Asks for the size first, then for the data. The buffer is trimmed to the size the second call
// reports. On failure it returns a marker, so a QCOMPARE shows a mismatch instead of an empty
// array.
QByteArray param(HCRYPTMSG msg, DWORD type)
{
    DWORD size = 0;
    if (!CryptMsgGetParam(msg, type, 0, nullptr, &size))
        return "<failed>";
    QByteArray out(static_cast<int>(size), '\0');
    if (!CryptMsgGetParam(msg, type, 0, out.data(), &size))
        return "<failed>";
    out.resize(static_cast<int>(size));
    return out;
}

// What a message decoded with stream info hands to its output.
struct Collected
{
    QByteArray content;
    // Number of callbacks that had the final flag set; the tests expect exactly one per message.
    int finals = 0;
};

// Stream output callback: arg is the Collected given in CMSG_STREAM_INFO. Returning TRUE lets
// decoding go on.
BOOL collect(const void* arg, BYTE* data, DWORD len, BOOL final)
{
    auto* collected = static_cast<Collected*>(const_cast<void*>(arg));
    collected->content.append(reinterpret_cast<const char*>(data), static_cast<int>(len));
    collected->finals += final ? 1 : 0;
    return TRUE;
}

// The message given to a message opened with stream info in pieces of the size; false when an update fails.
bool streamed(HCRYPTMSG msg, const QByteArray& message, int piece)
{
    // The piece must be positive. A 10-byte message in pieces of 4 goes as 4, 4 and 2 bytes, then
    // an empty final update ends the stream.
    for (int at = 0; at < message.size(); at += piece) {
        if (!CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(message.constData()) + at,
                            static_cast<DWORD>(qMin(piece, message.size() - at)), FALSE))
            return false;
    }
    return CryptMsgUpdate(msg, nullptr, 0, TRUE) != FALSE;
}

// Verifies the signer at this index with the public key of the given certificate.
bool verifySigner(HCRYPTMSG msg, DWORD index, PCCERT_CONTEXT cert)
{
    CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para = {};
    para.cbSize = sizeof para;
    para.dwSignerIndex = index;
    para.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
    para.pvSigner = const_cast<CERT_CONTEXT*>(cert);
    return CryptMsgControl(msg, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para) != FALSE;
}

}  // namespace

class TestMsgContent : public QObject
{
    Q_OBJECT

private:
    // Working directory for openssl input and output files; in.bin and msg.der are overwritten on
    // each call.
    QTemporaryDir m_dir;
    PCCERT_CONTEXT m_user = nullptr;
    PCCERT_CONTEXT m_user2 = nullptr;
    // Provider holding user2's private key, used to add a co-signer; it is released in
    // cleanupTestCase.
    HCRYPTPROV m_prov2 = 0;

    // Signs with the user certificate and keeps the content attached. Extra arguments such as
    // -stream are appended, and an empty result marks failure, which the tests check with isEmpty.
    QByteArray opensslSign(const QByteArray& data, const QStringList& extra)
    {
        writeFile(m_dir.filePath("in.bin"), data);
        const ProcessResult r =
            openssl(QStringList{"cms", "-sign", "-binary", "-nodetach", "-in", m_dir.filePath("in.bin"), "-signer",
                                pki("user.pem"), "-inkey", pki("user.key"), "-outform", "DER"}
                    + extra);
        return r.exitCode == 0 ? r.out : QByteArray();
    }

    // Verifies against the root certificate; on success the output is the content.
    ProcessResult opensslVerify(const QByteArray& message)
    {
        writeFile(m_dir.filePath("msg.der"), message);
        return openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", m_dir.filePath("msg.der"), "-CAfile",
                        pki("root.pem"), "-purpose", "any"});
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_user = linkedCert("user");
        m_user2 = linkedCert("user2");
        QVERIFY(m_user && m_user2);
        DWORD spec = 0;
        BOOL callerFree = FALSE;
        // user2's key is acquired once and used by the co-signing tests.
        QVERIFY(CryptAcquireCertificatePrivateKey(m_user2, 0, nullptr, &m_prov2, &spec, &callerFree));
    }

    void cleanupTestCase()
    {
        CryptReleaseContext(m_prov2, 0);
        CertFreeCertificateContext(m_user);
        CertFreeCertificateContext(m_user2);
    }

    void attachedContent_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("sameEncoding");
        // The pattern i*7 + i/256 keeps the content from repeating every 256 bytes; for i = 300
        // the byte is 2101 & 0xFF = 0x35.
        QByteArray data(10000, '\0');
        for (int i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i * 7 + i / 256);
        const QByteArray stream = opensslSign(data, {"-stream"});
        // The second byte 0x80 confirms that -stream produced an indefinite outer length, so the
        // row is BER.
        QCOMPARE(static_cast<uchar>(stream.at(1)), uchar(0x80));
        int pos = 0;
        const QByteArray chunked = definiteKeepingChunks(stream, &pos);
        // eContent in the converted message: [0] holding a constructed OCTET STRING, both of definite length.
        int constructed = -1;
        // Looks for an A0 82 header whose four-byte header is followed at i by 24 82, a
        // constructed OCTET STRING. This confirms the conversion kept the chunks.
        for (int i = 4; i + 1 < chunked.size() && constructed < 0; ++i) {
            if (chunked.mid(i - 4, 2) == "\xa0\x82" && chunked.mid(i, 2) == "\x24\x82")
                constructed = i;
        }
        QVERIFY(constructed > 0);
        // sameEncoding is true only for the DER rows, where the encoded message must match the
        // input byte for byte.
        QTest::newRow("DER") << opensslSign(data, {}) << data << true;
        QTest::newRow("BER, indefinite lengths") << stream << data << false;
        QTest::newRow("definite lengths, chunked eContent") << chunked << data << false;
        QTest::newRow("empty eContent") << opensslSign(QByteArray(), {}) << QByteArray() << true;
    }

    void attachedContent()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, data);
        QFETCH(bool, sameEncoding);
        QVERIFY(!message.isEmpty());
        Msg msg;
        msg.h = decoded(message);
        QVERIFY(msg.h);
        // Whatever the encoding, the content comes back as the plain signed bytes.
        QCOMPARE(param(msg.h, CMSG_CONTENT_PARAM), data);
        QVERIFY(verifySigner(msg.h, 0, m_user));
        if (sameEncoding)
            QCOMPARE(param(msg.h, CMSG_ENCODED_MESSAGE), message);

        // Co-signing hashes the same content; the changed message keeps it for every reader.
        CMSG_SIGNER_ENCODE_INFO si = {};
        // The co-signer uses user2's exchange key and the 256-bit hash.
        si.cbSize = sizeof si;
        si.pCertInfo = m_user2->pCertInfo;
        si.hCryptProv = m_prov2;
        si.dwKeySpec = AT_KEYEXCHANGE;
        si.HashAlgorithm.pszObjId = const_cast<LPSTR>(kHash256);
        QVERIFY(CryptMsgControl(msg.h, 0, CMSG_CTRL_ADD_SIGNER, &si));
        CERT_BLOB blob = {m_user2->cbCertEncoded, m_user2->pbCertEncoded};
        // user2's certificate is added so openssl can find the new signer's certificate inside the
        // message.
        QVERIFY(CryptMsgControl(msg.h, 0, CMSG_CTRL_ADD_CERT, &blob));
        QCOMPARE(param(msg.h, CMSG_CONTENT_PARAM), data);
        // The original signer keeps index 0 and the added one takes index 1.
        QVERIFY(verifySigner(msg.h, 0, m_user));
        QVERIFY(verifySigner(msg.h, 1, m_user2));
        const QByteArray cosigned = param(msg.h, CMSG_ENCODED_MESSAGE);
        // openssl verifies both signers against the root, and its output must be the original
        // content.
        const ProcessResult v = opensslVerify(cosigned);
        QVERIFY2(v.exitCode == 0, v.err.constData());
        QCOMPARE(v.out, data);
        // Decoding the co-signed message and encoding it again must reproduce it exactly.
        Msg again;
        again.h = decoded(cosigned);
        QVERIFY(again.h);
        QCOMPARE(param(again.h, CMSG_CONTENT_PARAM), data);
        QCOMPARE(param(again.h, CMSG_ENCODED_MESSAGE), cosigned);
    }

    // A message decoded with stream info, in pieces of any size: the content leaves through the output as it comes,
    // is hashed on its way and is not kept, and the signature verifies against it.
    void streamedContent_data() { attachedContent_data(); }

    void streamedContent()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, data);
        QVERIFY(!message.isEmpty());
        // Pieces of one byte, an odd size, a page-sized block and the whole message in one update.
        for (int piece : {1, 7, 4096, message.size()}) {
            Collected collected;
            CMSG_STREAM_INFO info = {CMSG_INDEFINITE_LENGTH, &collect, &collected};
            Msg msg;
            msg.h = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, &info);
            QVERIFY(msg.h);
            QVERIFY2(streamed(msg.h, message, piece), qPrintable(QString::number(GetLastError(), 16)));
            QCOMPARE(collected.content, data);
            QCOMPARE(collected.finals, 1);
            QVERIFY(verifySigner(msg.h, 0, m_user));
            DWORD size = 0;
            // A stream-decoded message does not keep its content, so asking for it fails with
            // CRYPT_E_STREAM_INSUFFICIENT_DATA.
            QVERIFY(!CryptMsgGetParam(msg.h, CMSG_CONTENT_PARAM, 0, nullptr, &size));
            QCOMPARE(GetLastError(), DWORD(CRYPT_E_STREAM_INSUFFICIENT_DATA));
        }
        // A changed content byte fails the signature; a message cut short fails its final update.
        if (!data.isEmpty()) {
            QByteArray changed = message;
            // Finds the content's first 64 bytes in the message, and at + 10 flips a bit inside
            // them; at > 0 also proves they were found.
            const int at = message.indexOf(data.left(64));
            QVERIFY(at > 0);
            changed[at + 10] = static_cast<char>(changed[at + 10] ^ 1);
            // Without a callback the content is still hashed, so the signature can be checked.
            CMSG_STREAM_INFO info = {CMSG_INDEFINITE_LENGTH, nullptr, nullptr};
            Msg streamedMsg;
            streamedMsg.h = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, &info);
            QVERIFY(streamed(streamedMsg.h, changed, 1000));
            QVERIFY(!verifySigner(streamedMsg.h, 0, m_user));
        }
        Msg cut;
        CMSG_STREAM_INFO info = {CMSG_INDEFINITE_LENGTH, nullptr, nullptr};
        cut.h = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, &info);
        // Dropping the last three bytes leaves the stream incomplete, so its final update fails.
        QVERIFY(!streamed(cut.h, message.left(message.size() - 3), 1000));
        QCOMPARE(GetLastError(), DWORD(CRYPT_E_STREAM_INSUFFICIENT_DATA));
    }

    // A signature without content decodes streamed as it does whole: no content, nothing verified.
    void streamedMessageWithoutContent()
    {
        writeFile(m_dir.filePath("in.bin"), "detached");
        const ProcessResult detached = openssl({"cms", "-sign", "-binary", "-in", m_dir.filePath("in.bin"), "-signer",
                                                pki("user.pem"), "-inkey", pki("user.key"), "-outform", "DER"});
        QCOMPARE(detached.exitCode, 0);
        Collected collected;
        CMSG_STREAM_INFO info = {CMSG_INDEFINITE_LENGTH, &collect, &collected};
        Msg msg;
        msg.h = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, &info);
        QVERIFY(streamed(msg.h, detached.out, 100));
        QVERIFY(collected.content.isEmpty());
        // The size is preset to 5 to show that the call sets it to 0.
        DWORD size = 5;
        QVERIFY(CryptMsgGetParam(msg.h, CMSG_CONTENT_PARAM, 0, nullptr, &size));
        QCOMPARE(size, DWORD(0));
        // With no content, verification fails.
        QVERIFY(!verifySigner(msg.h, 0, m_user));
        // Opened for another type, the message is refused as soon as its type is read.
        Msg other;
        other.h = CryptMsgOpenToDecode(kEncoding, 0, CMSG_ENVELOPED, 0, nullptr, &info);
        // The first 40 bytes hold the outer header and the content type, enough for the type
        // mismatch to be reported.
        QVERIFY(!CryptMsgUpdate(other.h, reinterpret_cast<const BYTE*>(detached.out.constData()), 40, FALSE));
        QCOMPARE(GetLastError(), DWORD(CRYPT_E_INVALID_MSG_TYPE));
    }

    // Only a content may be of any size: another element announced larger than what is kept whole is refused
    // as soon as its length is read, not gathered.
    void streamedOversizedElement()
    {
        // The input stops right after a length header, so the refusal can come only from the
        // announced length.
        const QByteArray start = QByteArray::fromHex(
            "308006092a864886f70d010702a0803080020101310030"
            "0b06092a864886f70d010701a08412c00000");
        CMSG_STREAM_INFO info = {CMSG_INDEFINITE_LENGTH, nullptr, nullptr};
        Msg msg;
        msg.h = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, &info);
        QVERIFY(!CryptMsgUpdate(msg.h, reinterpret_cast<const BYTE*>(start.constData()), start.size(), FALSE));
        QCOMPARE(GetLastError(), DWORD(CRYPT_E_ASN1_LARGE));
    }

    void messageWithoutContent()
    {
        writeFile(m_dir.filePath("in.bin"), "detached");
        const ProcessResult detached = openssl({"cms", "-sign", "-binary", "-in", m_dir.filePath("in.bin"), "-signer",
                                                pki("user.pem"), "-inkey", pki("user.key"), "-outform", "DER"});
        QCOMPARE(detached.exitCode, 0);
        Msg msg;
        msg.h = decoded(detached.out);
        QVERIFY(msg.h);
        DWORD size = 5;
        // A detached signature reports a content of size 0.
        QVERIFY(CryptMsgGetParam(msg.h, CMSG_CONTENT_PARAM, 0, nullptr, &size));
        QCOMPARE(size, DWORD(0));
        QVERIFY(!verifySigner(msg.h, 0, m_user));
        CMSG_SIGNER_ENCODE_INFO si = {};
        si.cbSize = sizeof si;
        si.pCertInfo = m_user2->pCertInfo;
        si.hCryptProv = m_prov2;
        si.HashAlgorithm.pszObjId = const_cast<LPSTR>(kHash256);
        // When the message holds no content, adding a signer is refused with CRYPT_E_MSG_ERROR.
        QVERIFY(!CryptMsgControl(msg.h, 0, CMSG_CTRL_ADD_SIGNER, &si));
        QCOMPARE(GetLastError(), DWORD(CRYPT_E_MSG_ERROR));
    }

    void dataMessageContent()
    {
        writeFile(m_dir.filePath("in.bin"), "plain data");
        // -data_create wraps the bytes as a data-type message, and CMSG_CONTENT_PARAM returns them
        // unchanged.
        const ProcessResult r =
            openssl({"cms", "-data_create", "-binary", "-in", m_dir.filePath("in.bin"), "-outform", "DER"});
        QCOMPARE(r.exitCode, 0);
        Msg msg;
        msg.h = decoded(r.out);
        QVERIFY(msg.h);
        QCOMPARE(param(msg.h, CMSG_CONTENT_PARAM), QByteArray("plain data"));
    }
};

QTEST_MAIN(TestMsgContent)
#include "tst_msgcontent.moc"
