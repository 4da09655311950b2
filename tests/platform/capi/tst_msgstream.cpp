// Messages made as their content streams through CryptMsgOpenToEncode, signed and enveloped, with the content's
// length announced (DER) and not announced (BER): what openssl cms and our own decoder, whole and in pieces, read
// back.
#include "decrypttest.h"
#include "testutil.h"

#include <wincrypt.h>

#include <QTemporaryDir>
#include <QtTest>

using namespace decrypttest;
using namespace testutil;

namespace {

// Builds signed and enveloped messages by streaming a 470006-byte content through
// CryptMsgOpenToEncode in uneven updates, gathering the output as the stream callback hands it
// over. Each kind is made once with its length announced and once with CMSG_INDEFINITE_LENGTH. The
// announced case must give DER, and the other a BER message starting 30 80. The capi decoder reads
// results back in one update and in 1000-byte pieces through a stream-output decoder, also as a
// detached message whose content follows. The user's certificate comes from the MY store after
// importPersonal.
const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

PCCERT_CONTEXT personalCert()
{
    // The first certificate in MY, duplicated so it outlives the store's close; null when the
    // store holds none.
    HCERTSTORE my = CertOpenSystemStoreW(0, u"MY");
    PCCERT_CONTEXT cert = CertEnumCertificatesInStore(my, nullptr);
    PCCERT_CONTEXT copy = cert ? CertDuplicateCertificateContext(cert) : nullptr;
    CertFreeCertificateContext(cert);
    CertCloseStore(my, 0);
    return copy;
}

// Stream output callback: arg is the QByteArray given in CMSG_STREAM_INFO, and each piece is
// appended in arrival order. The final flag is not needed, because the caller knows when the
// stream ends. Returning TRUE lets the stream go on.
BOOL collect(const void* arg, BYTE* data, DWORD len, BOOL)
{
    static_cast<QByteArray*>(const_cast<void*>(arg))->append(reinterpret_cast<const char*>(data), int(len));
    return TRUE;
}

// The content given in updates of these sizes (an empty one among them), the last one final.
const QList<int> kUpdates = {70000, 0, 1, 300000, 5};

// Bytes depend on both the position and its high part, so a piece that is lost, repeated or
// shifted changes the comparison.
QByteArray patterned(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>(i * 13 + (i >> 8));
    return data;
}

// The message made of the content, or empty with the failure logged.
QByteArray streamed(DWORD type, const void* info, DWORD announced, const QByteArray& content)
{
    QByteArray out;
    // announced is the content length written into the header, or CMSG_INDEFINITE_LENGTH; the
    // encoder sends its output to collect as it goes.
    CMSG_STREAM_INFO stream = {announced, &collect, &out};
    HCRYPTMSG msg = CryptMsgOpenToEncode(kEncoding, 0, type, info, nullptr, &stream);
    if (!msg) {
        qWarning("CryptMsgOpenToEncode: 0x%X", GetLastError());
        return QByteArray();
    }
    int at = 0;
    for (int i = 0; i < kUpdates.size(); ++i) {
        const bool final = i == kUpdates.size() - 1;
        // The last update takes whatever remains: for 470006 bytes, after 70000+0+1+300000 =
        // 370001, the final one carries 100005.
        const int len = final ? content.size() - at : kUpdates.at(i);
        if (!CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(content.constData()) + at, DWORD(len), final)) {
            qWarning("CryptMsgUpdate: 0x%X", GetLastError());
            // A failed update drops any output already gathered, so the caller gets either an
            // empty array or a whole message.
            out.clear();
            break;
        }
        at += len;
    }
    // The handle is closed on both paths; all output has already passed through the callback.
    CryptMsgClose(msg);
    return out;
}

}  // namespace

class TestMsgStream : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    PCCERT_CONTEXT m_cert = nullptr;
    // 470006 bytes, more than the 370001 taken by the non-final updates, so the final length is
    // never negative.
    const QByteArray m_content = patterned(470006);

    // The content enveloped for the user's certificate, announced with that length.
    QByteArray envelope(DWORD announced)
    {
        // The encode info takes an array of CERT_INFO pointers, and recipient is that array of
        // one.
        PCERT_INFO recipient = m_cert->pCertInfo;
        CMSG_ENVELOPED_ENCODE_INFO info = {};
        info.cbSize = sizeof info;
        info.ContentEncryptionAlgorithm.pszObjId = const_cast<char*>(szOID_CP_GOST_28147);
        info.cRecipients = 1;
        info.rgpRecipients = &recipient;
        return streamed(CMSG_ENVELOPED, &info, announced, m_content);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(importPersonal("user"));
        m_cert = personalCert();
        QVERIFY(m_cert);
    }

    void cleanupTestCase() { CertFreeCertificateContext(m_cert); }

    void announcedOrNot_data()
    {
        QTest::addColumn<bool>("announced");
        QTest::newRow("announced length: DER") << true;
        QTest::newRow("no length: BER") << false;
    }

    void signedAttached_data() { announcedOrNot_data(); }

    void signedAttached()
    {
        QFETCH(bool, announced);
        HCRYPTPROV prov = 0;
        DWORD keySpec = 0;
        BOOL freeProv = FALSE;
        // freeProv says whether this test must release the provider, which it does right after the
        // message is made.
        QVERIFY(CryptAcquireCertificatePrivateKey(m_cert, 0, nullptr, &prov, &keySpec, &freeProv));
        CMSG_SIGNER_ENCODE_INFO signer = {};
        signer.cbSize = sizeof signer;
        signer.pCertInfo = m_cert->pCertInfo;
        signer.hCryptProv = prov;
        signer.dwKeySpec = AT_KEYEXCHANGE;
        signer.HashAlgorithm.pszObjId = const_cast<LPSTR>("1.2.643.7.1.1.2.2");
        CERT_BLOB certificate = {m_cert->cbCertEncoded, m_cert->pbCertEncoded};
        CMSG_SIGNED_ENCODE_INFO info = {};
        info.cbSize = sizeof info;
        info.cSigners = 1;
        info.rgSigners = &signer;
        info.cCertEncoded = 1;
        info.rgCertEncoded = &certificate;
        const QByteArray message =
            streamed(CMSG_SIGNED, &info, announced ? DWORD(m_content.size()) : CMSG_INDEFINITE_LENGTH, m_content);
        if (freeProv)
            CryptReleaseContext(prov, 0);
        QVERIFY(!message.isEmpty());
        // An indefinite length shows as 30 80 at the start; an announced one gives a
        // definite-length encoding.
        QCOMPARE(message.startsWith("\x30\x80"), !announced);

        QVERIFY(writeFile(m_dir.filePath("signed.p7s"), message));
        const ProcessResult v = openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in",
                                         m_dir.filePath("signed.p7s"), "-CAfile", pki("root.pem"), "-purpose", "any"});
        QVERIFY2(v.exitCode == 0, v.err.constData());
        QCOMPARE(v.out, m_content);

        HCRYPTMSG msg = CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr);
        QVERIFY(msg);
        QVERIFY(CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(message.constData()), DWORD(message.size()), TRUE));
        DWORD size = 0;
        // CMSG_CONTENT_PARAM returns the inner content the decoder gathered, sized first and then
        // read.
        QVERIFY(CryptMsgGetParam(msg, CMSG_CONTENT_PARAM, 0, nullptr, &size));
        QByteArray content(int(size), '\0');
        QVERIFY(CryptMsgGetParam(msg, CMSG_CONTENT_PARAM, 0, content.data(), &size));
        QCOMPARE(content, m_content);
        CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA para = {};
        para.cbSize = sizeof para;
        para.dwSignerType = CMSG_VERIFY_SIGNER_CERT;
        para.pvSigner = const_cast<CERT_CONTEXT*>(m_cert);
        // The signature is checked against m_cert given as the signer certificate.
        QVERIFY(CryptMsgControl(msg, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para));
        CryptMsgClose(msg);

        // Read back as the console reads a file, in pieces through a message opened with stream info: the content
        // leaves as it passes, segment by segment in BER, and the signature verifies over it.
        QByteArray passed;
        CMSG_STREAM_INFO output = {CMSG_INDEFINITE_LENGTH, &collect, &passed};
        msg = CryptMsgOpenToDecode(kEncoding, 0, CMSG_SIGNED, 0, nullptr, &output);
        QVERIFY(msg);
        for (int at = 0; at < message.size(); at += 1000)
            QVERIFY(CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(message.constData()) + at,
                                   DWORD(qMin(1000, message.size() - at)), FALSE));
        // An empty final update closes the stream after every piece went in as non-final.
        QVERIFY(CryptMsgUpdate(msg, nullptr, 0, TRUE));
        QCOMPARE(passed, m_content);
        QVERIFY(CryptMsgControl(msg, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para));
        CryptMsgClose(msg);

        // Read in pieces as detached, the signature is checked against the content given after it: the copy it
        // holds passes by, neither output nor hashed.
        for (const bool same : {true, false}) {
            passed.clear();
            msg = CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, CMSG_SIGNED, 0, nullptr, &output);
            QVERIFY(msg);
            for (int at = 0; at < message.size(); at += 1000)
                QVERIFY(CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(message.constData()) + at,
                                       DWORD(qMin(1000, message.size() - at)), FALSE));
            QVERIFY(CryptMsgUpdate(msg, nullptr, 0, TRUE));
            // The message carries its own copy of the content, but in detached mode that copy is
            // not passed to the callback.
            QVERIFY(passed.isEmpty());
            QByteArray given = m_content;
            // Flipping one bit in the middle of the given content must make verification fail.
            if (!same)
                given[given.size() / 2] = char(given.at(given.size() / 2) ^ 1);
            // The detached content goes in 100000-byte pieces, followed by an empty final update.
            for (int at = 0; at < given.size(); at += 100000)
                QVERIFY(CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(given.constData()) + at,
                                       DWORD(qMin(100000, given.size() - at)), FALSE));
            QVERIFY(CryptMsgUpdate(msg, nullptr, 0, TRUE));
            QCOMPARE(bool(CryptMsgControl(msg, 0, CMSG_CTRL_VERIFY_SIGNATURE_EX, &para)), same);
            CryptMsgClose(msg);
        }
    }

    void enveloped_data() { announcedOrNot_data(); }

    void enveloped()
    {
        QFETCH(bool, announced);
        const QByteArray message = envelope(announced ? DWORD(m_content.size()) : CMSG_INDEFINITE_LENGTH);
        QVERIFY(!message.isEmpty());
        QCOMPARE(message.startsWith("\x30\x80"), !announced);

        QVERIFY(writeFile(m_dir.filePath("env.p7m"), message));
        const ProcessResult r =
            openssl({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", m_dir.filePath("env.p7m"), "-recip",
                     pki("user.pem"), "-inkey", pki("user.key")});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(r.out, m_content);

        HCERTSTORE my = CertOpenSystemStoreW(0, u"MY");
        // The capi's own decoder, finding the recipient's key through the MY store, must give the
        // same plaintext as openssl.
        const Decrypted ours = decryptWith(message, {my});
        CertCloseStore(my, 0);
        QVERIFY2(ours.ok, qPrintable(QString::number(ours.error, 16)));
        QCOMPARE(ours.plain, m_content);
    }

    // A content announced with one length and given with another makes no message.
    void announcedLengthHolds()
    {
        // One byte more and one fewer than the 470006 given: both must fail, and streamed then
        // returns empty.
        QVERIFY(envelope(DWORD(m_content.size() + 1)).isEmpty());
        QVERIFY(envelope(DWORD(m_content.size() - 1)).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMsgStream)
#include "tst_msgstream.moc"
