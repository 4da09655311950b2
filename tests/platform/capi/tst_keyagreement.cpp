// Key-agreement envelopes from a hostile sender: every field of the recipient information is checked before the
// agreement runs, so a malformed one is refused with an error and never crashes the program.
#include "decrypttest.h"
#include "dersurgery.h"
#include "testutil.h"

#include <wincrypt.h>

#include <QtTest>

using namespace decrypttest;
using namespace testutil;

namespace {

const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The path of the first key-agreement recipient of an EnvelopedData: ContentInfo [0], EnvelopedData, recipientInfos
// (after the version), the first recipient. Its fields: version, originator [0], ukm [1], keyEncryptionAlgorithm,
// recipientEncryptedKeys.
const QList<int> kRecipient = {1, 0, 1, 0};
enum RecipientField
{
    Originator = 1,
    Ukm = 2,
    KeyWrap = 3,
    EncryptedKeys = 4
};
// The encrypted content: the last field of the encryptedContentInfo that follows the recipients.
const QList<int> kEncryptedContent = {1, 0, 2, 2};

QString sample(const QString& name)
{
    const QString path = interop("tc26_cms/" + name);
    return QFile::exists(path) ? path : QFINDTESTDATA("../../interop/tc26_cms/" + name);
}

QByteArray sampleDer(const QString& name)
{
    const ProcessResult der = openssl({"cms", "-cmsout", "-inform", "PEM", "-outform", "DER", "-in", sample(name)});
    return der.exitCode == 0 ? der.out : QByteArray();
}

QList<int> field(RecipientField f, QList<int> inner = {})
{
    return kRecipient + QList<int>{f} + inner;
}

// The paths of every element of the message, the outermost one first.
void collectPaths(const QByteArray& d, const dertest::Tlv& at, const QList<int>& path, QList<QList<int>>* out)
{
    out->append(path);
    if (!(at.tag & 0x20))
        return;
    const QList<dertest::Tlv> kids = dertest::children(d, at);
    for (int i = 0; i < kids.size(); ++i)
        collectPaths(d, kids.at(i), path + QList<int>{i}, out);
}

}  // namespace

class TestKeyAgreement : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void malformedRecipientIsRefused_data();
    void malformedRecipientIsRefused();
    void mutatedEnvelopesFailCleanly_data();
    void mutatedEnvelopesFailCleanly();

private:
    HCERTSTORE m_my = nullptr;
    // The originator's certificate of the sample that names its originator by certificate.
    HCERTSTORE m_others = nullptr;
    QByteArray m_plain;
};

void TestKeyAgreement::initTestCase()
{
    for (const QString recipient : {"recipient256", "recipient512"}) {
        const ProcessResult imported =
            capitool({"import", "--cert", sample(recipient + "_cert.pem"), "--key", sample(recipient + "_key.pem")});
        QVERIFY2(imported.exitCode == 0, imported.err.constData());
    }
    m_my = CertOpenSystemStoreW(0, u"MY");
    m_others = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    const ProcessResult originator = openssl({"x509", "-in", sample("sender256_cert.pem"), "-outform", "DER"});
    QCOMPARE(originator.exitCode, 0);
    QVERIFY(CertAddEncodedCertificateToStore(m_others, kEncoding, reinterpret_cast<const BYTE*>(originator.out.data()),
                                             static_cast<DWORD>(originator.out.size()), CERT_STORE_ADD_ALWAYS,
                                             nullptr));
    m_plain = readFile(sample("plain/text_decrypted.plain"));
    m_plain.chop(1);
    QVERIFY(!m_plain.isEmpty());
}

void TestKeyAgreement::cleanupTestCase()
{
    CertCloseStore(m_others, 0);
    CertCloseStore(m_my, 0);
}

void TestKeyAgreement::malformedRecipientIsRefused_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QList<int>>("path");
    QTest::addColumn<QByteArray>("replacement");
    QTest::addColumn<DWORD>("error");
    using dertest::encode;
    const DWORD badTag = static_cast<DWORD>(CRYPT_E_ASN1_BADTAG);
    const QByteArray ukm32(32, '\x5A');
    // A.2.1.1 carries its originator's key and wraps with Kuznyechik; A.2.2.1 names its originator by certificate and
    // wraps with Magma.
    for (const char* file : {"encrypted_keyagree_a211.pem", "encrypted_keyagree_a221.pem"}) {
        const QString name = QString::fromLatin1(file).mid(19, 4);
        QTest::addRow("%s ukm missing", qPrintable(name)) << file << field(Ukm) << QByteArray() << badTag;
        QTest::addRow("%s ukm empty", qPrintable(name))
            << file << field(Ukm) << encode(0xA1, encode(0x04, {})) << badTag;
        QTest::addRow("%s ukm short", qPrintable(name))
            << file << field(Ukm) << encode(0xA1, encode(0x04, ukm32.left(8))) << badTag;
        QTest::addRow("%s ukm long", qPrintable(name))
            << file << field(Ukm) << encode(0xA1, encode(0x04, ukm32 + ukm32)) << badTag;
        QTest::addRow("%s key-wrap parameters missing", qPrintable(name))
            << file << field(KeyWrap, {1}) << QByteArray() << badTag;
        QTest::addRow("%s key-wrap parameters null", qPrintable(name))
            << file << field(KeyWrap, {1}) << encode(0x05, {}) << badTag;
        QTest::addRow("%s key-wrap parameters empty", qPrintable(name))
            << file << field(KeyWrap, {1}) << encode(0x30, {}) << badTag;
        QTest::addRow("%s key-wrap parameters without an algorithm", qPrintable(name))
            << file << field(KeyWrap, {1, 0}) << encode(0x05, {}) << badTag;
        // GOST 28147-89 is no key-wrap algorithm of a key agreement.
        QTest::addRow("%s unknown key-wrap algorithm", qPrintable(name))
            << file << field(KeyWrap, {0}) << QByteArray::fromHex("06062a8503020215")
            << static_cast<DWORD>(CRYPT_E_UNKNOWN_ALGO);
        // The wrapped key's length is the key wrap's own check: a key that does not unwrap.
        QTest::addRow("%s encrypted key empty", qPrintable(name))
            << file << field(EncryptedKeys, {0, 1}) << encode(0x04, {}) << static_cast<DWORD>(NTE_BAD_DATA);
        QTest::addRow("%s encrypted key short", qPrintable(name))
            << file << field(EncryptedKeys, {0, 1}) << encode(0x04, QByteArray(16, '\x11'))
            << static_cast<DWORD>(NTE_BAD_DATA);
    }
    const QList<int> originatorKey = field(Originator, {0, 1});
    QTest::newRow("A211 originator key empty") << "encrypted_keyagree_a211.pem" << originatorKey
                                               << encode(0x03, QByteArray(1, '\0')) << static_cast<DWORD>(NTE_BAD_DATA);
    // The key's bit string with one trailing bit declared unused.
    const QByteArray a211 = sampleDer("encrypted_keyagree_a211.pem");
    const dertest::Tlv keyBits = dertest::elementAt(a211, originatorKey);
    QByteArray key = dertest::bytes(a211, keyBits);
    key[keyBits.header] = '\x01';
    QTest::newRow("A211 originator key with unused bits")
        << "encrypted_keyagree_a211.pem" << originatorKey << key << static_cast<DWORD>(NTE_BAD_DATA);
}

void TestKeyAgreement::malformedRecipientIsRefused()
{
    QFETCH(QString, file);
    QFETCH(QList<int>, path);
    QFETCH(QByteArray, replacement);
    QFETCH(DWORD, error);
    const QByteArray good = sampleDer(file);
    QVERIFY(!good.isEmpty());
    QVERIFY(decryptWith(good, {m_my, m_others}).ok);
    QVERIFY(dertest::elementAt(good, path).tag != 0);
    const QByteArray spoilt = dertest::replaceAt(good, path, replacement);
    QVERIFY(spoilt != good);
    const Decrypted d = decryptWith(spoilt, {m_my, m_others});
    QVERIFY(!d.ok);
    QVERIFY(d.plain.isEmpty());
    QCOMPARE(QString::number(d.error, 16), QString::number(error, 16));
}

void TestKeyAgreement::mutatedEnvelopesFailCleanly_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("authenticated");
    // Kuznyechik with OMAC: a content that decrypts is the sender's.
    QTest::newRow("A.2.1.1") << "encrypted_keyagree_a211.pem" << true;
    // Magma in plain CTR-ACPKM mode: a changed start value or ciphertext decrypts into other bytes, as many as the
    // encrypted content has.
    QTest::newRow("A.2.2.1") << "encrypted_keyagree_a221.pem" << false;
}

// Every byte of the sample changed in several ways, and every element of it taken out or emptied: each such envelope
// is refused with an error, or decrypts into as many bytes as its encrypted content has (into the sender's own when
// the content is authenticated), and none crashes the program.
void TestKeyAgreement::mutatedEnvelopesFailCleanly()
{
    QFETCH(QString, file);
    QFETCH(bool, authenticated);
    const QByteArray good = sampleDer(file);
    QVERIFY(!good.isEmpty());
    QVERIFY(decryptWith(good, {m_my, m_others}).ok);

    QList<QByteArray> spoilt;
    for (int at = 0; at < good.size(); ++at) {
        for (const int value : {good.at(at) ^ 0x01, good.at(at) ^ 0x80, 0x00, 0xFF}) {
            QByteArray changed = good;
            changed[at] = static_cast<char>(value);
            if (changed != good)
                spoilt << changed;
        }
    }
    QList<QList<int>> paths;
    dertest::Tlv outer;
    QVERIFY(dertest::readTlv(good, 0, &outer));
    collectPaths(good, outer, {}, &paths);
    for (const QList<int>& path : paths.mid(1)) {
        const dertest::Tlv element = dertest::elementAt(good, path);
        spoilt << dertest::replaceAt(good, path, QByteArray());
        spoilt << dertest::replaceAt(good, path, dertest::encode(element.tag, {}));
    }

    for (int i = 0; i < spoilt.size(); ++i) {
        const Decrypted d = decryptWith(spoilt.at(i), {m_my, m_others});
        if (d.ok) {
            const int contentLength = dertest::elementAt(spoilt.at(i), kEncryptedContent).len;
            QVERIFY2(authenticated ? d.plain == m_plain : d.plain.size() == contentLength,
                     qPrintable(spoilt.at(i).toHex()));
            continue;
        }
        QVERIFY2(d.error != 0 && d.plain.isEmpty(), qPrintable(spoilt.at(i).toHex()));
    }
}

QTEST_MAIN(TestKeyAgreement)
#include "tst_keyagreement.moc"
