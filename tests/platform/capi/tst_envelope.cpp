// Enveloped messages of the CryptoAPI layer against openssl cms with the GOST engine, both ways.
#include "decrypttest.h"
#include "testutil.h"

#include <wincrypt.h>

#include <QTemporaryDir>
#include <QtTest>

using namespace decrypttest;
using namespace testutil;

namespace {

// Tests the CryptoAPI enveloped-message functions in both directions, with openssl cms as the
// other side. Messages made by CryptEncryptMessage or CryptSignAndEncryptMessage are written to
// the temporary directory and opened by openssl with the test PKI's key files. Messages made by
// openssl, or taken from the outside samples, are opened with CryptDecryptMessage against the
// personal MY store, into which initTestCase imports the user, user512 and user2001 keys. The
// helpers in the anonymous namespace wrap the sizing-then-data call pattern, build openssl
// envelopes and rewrite DER lengths to make damaged messages. Every test relies on initTestCase
// having set m_dir, m_user, m_user512 and the imported keys.
const DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// DER of the content-encryption algorithm OID 1.2.643.2.2.21 (GOST 28147-89).
const QByteArray kGost89Oid = QByteArray::fromHex("06062a8503020215");

// Parses a DER certificate file into a context that the caller must free with
// CertFreeCertificateContext; null when the bytes are not a certificate.
PCCERT_CONTEXT certFromFile(const QString& path)
{
    const QByteArray der = readFile(path);
    return CertCreateCertificateContext(kEncoding, reinterpret_cast<const BYTE*>(der.constData()),
                                        static_cast<DWORD>(der.size()));
}

// Sets only the size, the encoding and the content cipher; the struct points at algorithm rather
// than copying it, so that string must stay alive while the struct is used.
CRYPT_ENCRYPT_MESSAGE_PARA encryptPara(const char* algorithm = szOID_CP_GOST_28147)
{
    CRYPT_ENCRYPT_MESSAGE_PARA para = {};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = kEncoding;
    para.ContentEncryptionAlgorithm.pszObjId = const_cast<char*>(algorithm);
    return para;
}

// Sizing call, then the data call; empty with *error set on failure.
QByteArray encryptFor(const QByteArray& data, QVector<PCCERT_CONTEXT> certs, DWORD* error = nullptr,
                      const char* algorithm = szOID_CP_GOST_28147)
{
    CRYPT_ENCRYPT_MESSAGE_PARA para = encryptPara(algorithm);
    const BYTE* in = reinterpret_cast<const BYTE*>(data.constData());
    DWORD size = 0;
    if (!CryptEncryptMessage(&para, static_cast<DWORD>(certs.size()), certs.data(), in, static_cast<DWORD>(data.size()),
                             nullptr, &size)) {
        // On failure, error (when given) takes the last error code, which callers print in hex.
        if (error)
            *error = GetLastError();
        return QByteArray();
    }
    QByteArray out(static_cast<int>(size), '\0');
    if (!CryptEncryptMessage(&para, static_cast<DWORD>(certs.size()), certs.data(), in, static_cast<DWORD>(data.size()),
                             reinterpret_cast<BYTE*>(out.data()), &size)) {
        if (error)
            *error = GetLastError();
        return QByteArray();
    }
    // The data call reports the bytes it actually wrote, so out is cut to that size rather than
    // left at the sizing call's figure.
    out.resize(static_cast<int>(size));
    return out;
}

// The data call made with the message's own bytes as the output (after the sizing call), at an offset from them.
Decrypted decryptInPlace(QByteArray der, HCERTSTORE store, int offset = 0)
{
    Decrypted result;
    CRYPT_DECRYPT_MESSAGE_PARA para = {};
    para.cbSize = sizeof para;
    para.dwMsgAndCertEncodingType = kEncoding;
    // A single store, passed by the address of the by-value parameter, which lives for the whole
    // function.
    para.cCertStore = 1;
    para.rghCertStore = &store;
    BYTE* bytes = reinterpret_cast<BYTE*>(der.data());
    DWORD size = 0;
    // Both calls read from bytes, and the second writes the plaintext into the same buffer, offset
    // bytes in, so the output overlaps the input it is decrypted from.
    if (!CryptDecryptMessage(&para, bytes, static_cast<DWORD>(der.size()), nullptr, &size, nullptr)
        || !CryptDecryptMessage(&para, bytes, static_cast<DWORD>(der.size()), bytes + offset, &size, nullptr)) {
        result.error = GetLastError();
        return result;
    }
    result.ok = true;
    // The plaintext is read back out of der itself, because that is where it was written; with
    // offset 1 it starts one byte in.
    result.plain = der.mid(offset, static_cast<int>(size));
    return result;
}

using decrypttest::decryptWith;

// Shorthand for the one-store case of the decrypttest overload, which the using-declaration above
// keeps visible next to this one.
Decrypted decryptWith(const QByteArray& der, HCERTSTORE store)
{
    return decryptWith(der, QVector<HCERTSTORE>{store});
}

// A file of the outside samples: from $INTEROP_DIR, else from the copy in the source tree.
QString sample(const QString& name)
{
    const QString path = interop("tc26_cms/" + name);
    // QFINDTESTDATA resolves the relative path against the test's source directory.
    return QFile::exists(path) ? path : QFINDTESTDATA("../../interop/tc26_cms/" + name);
}

HCERTSTORE openMy()
{
    // The current user's personal store; each caller closes it with CertCloseStore.
    return CertOpenSystemStoreW(0, u"MY");
}

// Bytes that differ from one position to the next and from one block to the next.
QByteArray patterned(int size)
{
    QByteArray data(size, '\0');
    // Byte i is the low byte of i*13 + (i>>8) + (i>>16): i=1 gives 13, and i=256 gives
    // 3328+1=3329, whose low byte is 1, so the block at 256 does not repeat the block at 0.
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>(i * 13 + (i >> 8) + (i >> 16));
    return data;
}

// An envelope of data that openssl cms makes for the user's certificate with the given cipher option.
QByteArray opensslEnvelope(const QTemporaryDir& dir, const QByteArray& data, const QString& cipher)
{
    // File names carry the cipher option, so each cipher has its own files in the shared
    // directory, and later sizes for the same cipher overwrite earlier ones.
    const QString plain = dir.filePath("plain" + cipher), env = dir.filePath("env" + cipher + ".p7m");
    if (!writeFile(plain, data))
        return QByteArray();
    const ProcessResult r =
        openssl({"cms", "-encrypt", "-binary", cipher, "-in", plain, "-outform", "DER", "-out", env, pki("user.pem")});
    // Any openssl failure gives an empty result, which every caller checks for.
    return r.exitCode == 0 ? readFile(env) : QByteArray();
}

// The length octets of the DER element at offset `at` of der, rewritten for a content shorter by `cut` bytes
// (long form, the number of length octets kept).
void shortenLength(QByteArray* der, int at, int cut)
{
    // Requires the long form, in which the low seven bits of the first length octet count the
    // length octets that follow.
    const int count = static_cast<unsigned char>(der->at(at + 1)) & 0x7F;
    qint64 len = 0;
    for (int i = 0; i < count; ++i)
        len = (len << 8) | static_cast<unsigned char>(der->at(at + 2 + i));
    // For 82 01 2C (300) and a cut of 20, the length becomes 280 and is written back big-endian as
    // 01 18 in the same two octets, so no byte of der moves.
    len -= cut;
    for (int i = count - 1; i >= 0; --i, len >>= 8)
        (*der)[at + 2 + i] = static_cast<char>(len & 0xFF);
}

}  // namespace

// Each private slot is one Qt Test case; initTestCase prepares the shared members and
// cleanupTestCase frees the two contexts.
class TestEnvelope : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void encryptsForEachRecipient();
    void encryptsEachCipherAndSize_data();
    void encryptsEachCipherAndSize();
    void sizeStaysTheSameAcrossCalls();
    void refusesNonGostRecipient();
    void decryptsWhatOpensslMade_data();
    void decryptsWhatOpensslMade();
    void decryptsLargeContent();
    void decryptsAcpkmOfAnySize_data();
    void decryptsAcpkmOfAnySize();
    void omacIsChecked_data();
    void omacIsChecked();
    void noKeyMeansNoDecryptCert();
    void badInputFails_data();
    void badInputFails();
    void decryptsOutsideSamples_data();
    void decryptsOutsideSamples();
    void spoiltKeyAgreementFails();
    void signAndEncryptOpensWithOpenssl();

private:
    // Holds the plaintexts and envelopes handed to openssl, and is removed together with the
    // object.
    QTemporaryDir m_dir;
    // Bare certificate contexts read from files, used only as recipients; the private keys are
    // reached through the MY store.
    PCCERT_CONTEXT m_user = nullptr;
    PCCERT_CONTEXT m_user512 = nullptr;
};

void TestEnvelope::initTestCase()
{
    // The two certificate contexts and all three personal imports must succeed before any test
    // runs; user2001 is only imported, for the 2001 row of decryptsWhatOpensslMade.
    QVERIFY(m_dir.isValid());
    m_user = certFromFile(pki("user.cer"));
    m_user512 = certFromFile(pki("user512.cer"));
    QVERIFY(m_user && m_user512);
    QVERIFY(importPersonal("user"));
    QVERIFY(importPersonal("user512"));
    QVERIFY(importPersonal("user2001"));
}

void TestEnvelope::cleanupTestCase()
{
    CertFreeCertificateContext(m_user);
    CertFreeCertificateContext(m_user512);
}

void TestEnvelope::encryptsForEachRecipient()
{
    // Multi-byte UTF-8, CR LF and 5000 more bytes, which openssl's -binary output must reproduce
    // byte for byte.
    const QByteArray data = "Конверт для двоих\r\n" + QByteArray(5000, 'x');
    DWORD error = 0;
    const QByteArray der = encryptFor(data, {m_user, m_user512}, &error);
    QVERIFY2(!der.isEmpty(), qPrintable(QString::number(error, 16)));
    // The default cipher must appear as its DER OID somewhere in the message.
    QVERIFY(der.contains(kGost89Oid));
    const QString file = m_dir.filePath("two.p7m");
    QVERIFY(writeFile(file, der));
    // Each recipient decrypts with its own key, which shows that both received an encrypted
    // content key.
    for (const QString& name : {QStringLiteral("user"), QStringLiteral("user512")}) {
        const ProcessResult r = openssl({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", file, "-recip",
                                         pki(name + ".pem"), "-inkey", pki(name + ".key")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, data);
    }
    const ProcessResult print = openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", file});
    QCOMPARE(print.exitCode, 0);
    // Both recipients must be identified by issuer and serial number, counted in openssl's printed
    // structure.
    QCOMPARE(print.out.count("d.issuerAndSerialNumber"), 2);
}

void TestEnvelope::encryptsEachCipherAndSize_data()
{
    QTest::addColumn<QByteArray>("algorithm");
    QTest::addColumn<int>("size");
    // An empty content must still give a message that openssl opens to an empty output.
    QTest::newRow("28147-89 empty") << QByteArray(szOID_CP_GOST_28147) << 0;
    // Longer than the blocks the content is encrypted in, and not a whole number of them.
    QTest::newRow("28147-89 3 MiB") << QByteArray(szOID_CP_GOST_28147) << 3 * 1024 * 1024 + 5;
    // Under 1 KiB: the GOST engine's CTR-ACPKM decrypts longer contents wrongly (its own envelopes as well).
    QTest::newRow("Magma CTR-ACPKM") << QByteArray("1.2.643.7.1.1.5.1.1") << 1000;
    QTest::newRow("Kuznyechik CTR-ACPKM") << QByteArray("1.2.643.7.1.1.5.2.1") << 1000;
    QTest::newRow("Kuznyechik CTR-ACPKM-OMAC") << QByteArray("1.2.643.7.1.1.5.2.2") << 1000;
}

void TestEnvelope::encryptsEachCipherAndSize()
{
    QFETCH(QByteArray, algorithm);
    QFETCH(int, size);
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>(i * 31 + (i >> 9));
    DWORD error = 0;
    const QByteArray der = encryptFor(data, {m_user}, &error, algorithm.constData());
    QVERIFY2(!der.isEmpty(), qPrintable(QString::number(error, 16)));
    // The data tag in the file name keeps each row's message separate.
    const QString file = m_dir.filePath(QStringLiteral("cipher-%1.p7m").arg(QTest::currentDataTag()));
    QVERIFY(writeFile(file, der));
    const ProcessResult r = openssl({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", file, "-recip",
                                     pki("user.pem"), "-inkey", pki("user.key")});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY(r.out == data);
    // Every length around the content is as DER has it: openssl's own encoding of the message is the same bytes.
    const ProcessResult again = openssl({"cms", "-cmsout", "-inform", "DER", "-outform", "DER", "-in", file});
    QCOMPARE(again.exitCode, 0);
    QVERIFY(again.out == der);
}

void TestEnvelope::sizeStaysTheSameAcrossCalls()
{
    CRYPT_ENCRYPT_MESSAGE_PARA para = encryptPara();
    const QByteArray data(1000, 'a');
    const BYTE* in = reinterpret_cast<const BYTE*>(data.constData());
    PCCERT_CONTEXT certs[] = {m_user};
    DWORD sized = 0;
    // The sizing call's answer, compared below with the size that a too-small buffer reports.
    QVERIFY(CryptEncryptMessage(&para, 1, certs, in, 1000, nullptr, &sized));
    QByteArray small(10, '\0');
    DWORD size = static_cast<DWORD>(small.size());
    // A 10-byte buffer fails with ERROR_MORE_DATA and must report the same size that the sizing
    // call gave.
    QVERIFY(!CryptEncryptMessage(&para, 1, certs, in, 1000, reinterpret_cast<BYTE*>(small.data()), &size));
    QCOMPARE(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    QCOMPARE(size, sized);
    QByteArray out(static_cast<int>(size), '\0');
    // With the full buffer the call succeeds, and for this cipher the written length equals the
    // estimate exactly.
    QVERIFY(CryptEncryptMessage(&para, 1, certs, in, 1000, reinterpret_cast<BYTE*>(out.data()), &size));
    QCOMPARE(size, sized);

    // The combined function encrypts anew on every call: its sizes must agree all the same.
    HCERTSTORE my = openMy();
    // The signer is looked up in MY, where the imported key is, rather than taken as the bare file
    // context m_user.
    PCCERT_CONTEXT signer = CertFindCertificateInStore(my, kEncoding, 0, CERT_FIND_EXISTING, m_user, nullptr);
    QVERIFY(signer);
    CRYPT_SIGN_MESSAGE_PARA sign = {};
    sign.cbSize = sizeof sign;
    sign.dwMsgEncodingType = kEncoding;
    sign.pSigningCert = signer;
    sign.HashAlgorithm.pszObjId = const_cast<char*>(szOID_CP_GOST_R3411_12_256);
    sign.cMsgCert = 1;
    sign.rgpMsgCert = &signer;
    DWORD first = 0, second = 0;
    QVERIFY(CryptSignAndEncryptMessage(&sign, &para, 1, certs, in, 1000, nullptr, &first));
    QVERIFY(CryptSignAndEncryptMessage(&sign, &para, 1, certs, in, 1000, nullptr, &second));
    // Only the two sizing calls are compared; no data is produced.
    QCOMPARE(first, second);
    CertFreeCertificateContext(signer);
    CertCloseStore(my, 0);
}

void TestEnvelope::refusesNonGostRecipient()
{
    const QString key = m_dir.filePath("rsa.key"), cert = m_dir.filePath("rsa.cer");
    // A fresh self-signed RSA certificate, valid for two days, as a recipient that GOST key
    // exchange cannot serve.
    const ProcessResult r = openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-outform", "DER",
                                     "-out", cert, "-subj", "/CN=RSA", "-days", "2"});
    QCOMPARE(r.exitCode, 0);
    PCCERT_CONTEXT rsa = certFromFile(cert);
    QVERIFY(rsa);
    DWORD error = 0;
    // With one GOST and one RSA recipient, the whole call fails rather than leaving the RSA
    // recipient out.
    QVERIFY(encryptFor("data", {m_user, rsa}, &error).isEmpty());
    QCOMPARE(error, static_cast<DWORD>(NTE_BAD_ALGID));
    CertFreeCertificateContext(rsa);
}

void TestEnvelope::decryptsWhatOpensslMade_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("form");
    QTest::newRow("256 DER") << "user"
                             << "DER";
    QTest::newRow("512 DER") << "user512"
                             << "DER";
    QTest::newRow("2001 DER") << "user2001"
                              << "DER";
    QTest::newRow("256 BER stream") << "user"
                                    << "BER";
}

void TestEnvelope::decryptsWhatOpensslMade()
{
    QFETCH(QString, name);
    QFETCH(QString, form);
    const QByteArray data = "Открытый текст " + name.toUtf8() + QByteArray(3000, '.');
    const QString plain = m_dir.filePath("plain-" + name), env = m_dir.filePath("env-" + name + form);
    QVERIFY(writeFile(plain, data));
    QStringList args = {"cms", "-encrypt", "-binary", "-gost89", "-in", plain, "-outform", "DER", "-out", env};
    // -stream makes openssl write indefinite-length BER, which must be accepted as well as DER.
    if (form == "BER")
        args << "-stream";
    args << pki(name + ".pem");
    QCOMPARE(openssl(args).exitCode, 0);
    HCERTSTORE my = openMy();
    const Decrypted d = decryptWith(readFile(env), my);
    CertCloseStore(my, 0);
    QVERIFY2(d.ok, qPrintable(QString::number(d.error, 16)));
    QCOMPARE(d.plain, data);
}

void TestEnvelope::decryptsLargeContent()
{
    // Three MiB plus 17 bytes, so the length is not a whole number of cipher blocks.
    QByteArray data(3 * 1024 * 1024 + 17, '\0');
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7 + (i >> 11));
    // Encrypted for the 512-bit certificate, whose key was imported into MY.
    const QByteArray der = encryptFor(data, {m_user512});
    QVERIFY(!der.isEmpty());
    HCERTSTORE my = openMy();
    const Decrypted d = decryptWith(der, my);
    CertCloseStore(my, 0);
    QVERIFY(d.ok);
    QVERIFY(d.plain == data);
}

void TestEnvelope::decryptsAcpkmOfAnySize_data()
{
    QTest::addColumn<QString>("cipher");
    QTest::addColumn<int>("size");
    // The keys change every 8 KiB (Magma) or 256 KiB (Kuznyechik); 4 KiB is where a decryption that loses the
    // message's section size changes them.
    for (const char* cipher :
         {"-magma-ctr-acpkm", "-magma-ctr-acpkm-omac", "-kuznyechik-ctr-acpkm", "-kuznyechik-ctr-acpkm-omac"}) {
        // 1024 bytes stays within one section, 8 KiB ends exactly at the Magma section boundary, 8
        // KiB + 5 crosses it, and a million bytes crosses many sections of either cipher.
        for (int size : {1024, 8 * 1024, 8 * 1024 + 5, 1000 * 1000}) {
            const QByteArray name = QByteArray(cipher) + ' ' + QByteArray::number(size);
            QTest::newRow(name.constData()) << QString::fromLatin1(cipher) << size;
        }
    }
    // -gost89 at a million bytes, as a cipher without ACPKM.
    QTest::newRow("-gost89 1000000") << QStringLiteral("-gost89") << 1000 * 1000;
}

void TestEnvelope::decryptsAcpkmOfAnySize()
{
    QFETCH(QString, cipher);
    QFETCH(int, size);
    const QByteArray data = patterned(size);
    const QByteArray der = opensslEnvelope(m_dir, data, cipher);
    QVERIFY(!der.isEmpty());
    HCERTSTORE my = openMy();
    const Decrypted d = decryptWith(der, my);
    // The same over the message's own bytes, which a large message is decrypted in so as not to be held twice.
    const Decrypted inPlace = decryptInPlace(der, my);
    const Decrypted elsewhere = decryptInPlace(der, my, 1);
    CertCloseStore(my, 0);
    QVERIFY2(d.ok, qPrintable(QString::number(d.error, 16)));
    QCOMPARE(d.plain.size(), data.size());
    QVERIFY(d.plain == data);
    QVERIFY2(inPlace.ok, qPrintable(QString::number(inPlace.error, 16)));
    QVERIFY(inPlace.plain == data);
    // Output that starts one byte into the input must be refused with E_INVALIDARG.
    QVERIFY(!elsewhere.ok);
    QCOMPARE(elsewhere.error, static_cast<DWORD>(E_INVALIDARG));
}

void TestEnvelope::omacIsChecked_data()
{
    QTest::addColumn<QByteArray>("envelope");
    // 9000 bytes, past the 8 KiB Magma section, so the MAC covers more than one section.
    const QByteArray data = patterned(9000);
    for (const char* cipher : {"-magma-ctr-acpkm-omac", "-kuznyechik-ctr-acpkm-omac"}) {
        const QByteArray der = opensslEnvelope(m_dir, data, QString::fromLatin1(cipher));
        QVERIFY(!der.isEmpty());
        // The message ends with its unprotected attributes: [1] { SEQUENCE { OID, SET { OCTET STRING mac } } }.
        const int attrs = der.lastIndexOf(QByteArray::fromHex("a1"), der.size() - 20);
        // The attributes must be the last element, with a short-form length that ends exactly at
        // the end of the message; searching backward from 20 bytes before the end passes over any
        // a1 byte inside the MAC value.
        QVERIFY(attrs > 0 && attrs + 2 + static_cast<unsigned char>(der[attrs + 1]) == der.size());

        QByteArray content = der;
        // One bit is flipped 100 bytes before the attributes, inside the encrypted content of over
        // 9000 bytes.
        content[attrs - 100] = static_cast<char>(content[attrs - 100] ^ 1);
        QTest::addRow("%s content changed", cipher) << content;
        QByteArray mac = der;
        // The MAC value is the last octet string of the message, so flipping the final byte
        // changes only the MAC.
        mac[mac.size() - 1] = static_cast<char>(mac[mac.size() - 1] ^ 1);
        QTest::addRow("%s value changed", cipher) << mac;
        // Without the attributes: ContentInfo, its [0] and the EnvelopedData all get shorter.
        QByteArray stripped = der.left(attrs);
        const int cut = der.size() - attrs;
        // The offset of the [0] tag: a 4-byte ContentInfo header (tag plus a long-form length with
        // two octets), then the content-type OID of 2 + der[5] bytes.
        const int explicit0 = 4 + 2 + static_cast<unsigned char>(der[5]);
        shortenLength(&stripped, 0, cut);
        shortenLength(&stripped, explicit0, cut);
        // The EnvelopedData SEQUENCE starts after [0]'s tag, its first length octet and the number
        // of length octets that octet gives.
        shortenLength(&stripped, explicit0 + 2 + (static_cast<unsigned char>(der[explicit0 + 1]) & 0x7F), cut);
        QTest::addRow("%s value missing", cipher) << stripped;
    }
}

void TestEnvelope::omacIsChecked()
{
    QFETCH(QByteArray, envelope);
    HCERTSTORE my = openMy();
    const Decrypted d = decryptWith(envelope, my);
    CertCloseStore(my, 0);
    QVERIFY(!d.ok);
    // Every changed or missing MAC must give NTE_BAD_DATA and no plaintext at all.
    QCOMPARE(d.error, static_cast<DWORD>(NTE_BAD_DATA));
    QVERIFY(d.plain.isEmpty());
}

void TestEnvelope::noKeyMeansNoDecryptCert()
{
    // user2 has no key here: an envelope for it must not "decrypt" into anything.
    PCCERT_CONTEXT user2 = certFromFile(pki("user2.cer"));
    // Encryption needs only the public certificate, so this succeeds even though no key is
    // present.
    const QByteArray der = encryptFor("secret", {user2});
    QVERIFY(!der.isEmpty());
    HCERTSTORE my = openMy();
    Decrypted d = decryptWith(der, my);
    QVERIFY(!d.ok);
    // No recipient of the message matches a certificate with a key, which shows as
    // CRYPT_E_NO_DECRYPT_CERT.
    QCOMPARE(d.error, static_cast<DWORD>(CRYPT_E_NO_DECRYPT_CERT));
    QVERIFY(d.plain.isEmpty());
    CertCloseStore(my, 0);

    // A store that holds the recipient's certificate without its key.
    HCERTSTORE memory = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    QVERIFY(CertAddCertificateContextToStore(memory, user2, CERT_STORE_ADD_ALWAYS, nullptr));
    d = decryptWith(der, memory);
    // The certificate alone is not enough: the error is the same as when there is no certificate.
    QCOMPARE(d.error, static_cast<DWORD>(CRYPT_E_NO_DECRYPT_CERT));
    CertCloseStore(memory, 0);
    CertFreeCertificateContext(user2);
}

void TestEnvelope::badInputFails_data()
{
    QTest::addColumn<QByteArray>("input");
    // A valid envelope from which the malformed rows are cut or changed.
    const QByteArray good = encryptFor("some data", {m_user});
    QTest::newRow("garbage") << QByteArray("not a message at all");
    QTest::newRow("one byte") << QByteArray("\x30", 1);
    QTest::newRow("truncated") << good.left(good.size() - 5);
    // Four bytes: the outer header and nothing after it.
    QTest::newRow("header only") << good.left(4);
    QByteArray lying = good;
    lying[1] = static_cast<char>(0x84);  // a length that runs past the end
    QTest::newRow("bad length") << lying;
    // A signed message in PEM text, not an enveloped DER message.
    QTest::newRow("signed data") << readFile(sample("signed_a121.pem"));
}

void TestEnvelope::badInputFails()
{
    QFETCH(QByteArray, input);
    HCERTSTORE my = openMy();
    const Decrypted d = decryptWith(input, my);
    CertCloseStore(my, 0);
    QVERIFY(!d.ok);
    // Every failure must carry a nonzero error code.
    QVERIFY(d.error != 0);
}

void TestEnvelope::decryptsOutsideSamples_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("originator");
    QTest::newRow("A.2.3.1 key transport") << "encrypted_keytrans_a231.pem"
                                           << "recipient256" << QString();
    QTest::newRow("A.2.4.1 key transport") << "encrypted_keytrans_a241.pem"
                                           << "recipient512" << QString();
    // The originator's key is in the message.
    QTest::newRow("A.2.1.1 key agreement") << "encrypted_keyagree_a211.pem"
                                           << "recipient512" << QString();
    // The originator is named by issuer and serial number: its certificate comes from a store.
    QTest::newRow("A.2.2.1 key agreement") << "encrypted_keyagree_a221.pem"
                                           << "recipient256"
                                           << "sender256";
}

void TestEnvelope::decryptsOutsideSamples()
{
    QFETCH(QString, file);
    QFETCH(QString, recipient);
    QFETCH(QString, originator);
    const ProcessResult imported =
        capitool({"import", "--cert", sample(recipient + "_cert.pem"), "--key", sample(recipient + "_key.pem")});
    // A second run finds the key already imported, and an error that says so is accepted.
    QVERIFY2(imported.exitCode == 0 || imported.err.contains("exist"), imported.err.constData());
    // The samples are PEM, so openssl re-encodes each one as DER for CryptDecryptMessage.
    const ProcessResult der = openssl({"cms", "-cmsout", "-inform", "PEM", "-outform", "DER", "-in", sample(file)});
    QCOMPARE(der.exitCode, 0);
    HCERTSTORE my = openMy();
    // An empty memory store, given the originator's certificate only after the attempt that is
    // meant to fail.
    HCERTSTORE others = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    if (!originator.isEmpty()) {
        // Without the originator's certificate the agreement cannot be made: a clear failure, not a crash.
        const Decrypted without = decryptWith(der.out, {my, others});
        QVERIFY(!without.ok);
        // The missing originator certificate shows as CRYPT_E_NOT_FOUND.
        QCOMPARE(without.error, static_cast<DWORD>(CRYPT_E_NOT_FOUND));
        const ProcessResult certDer = openssl({"x509", "-in", sample(originator + "_cert.pem"), "-outform", "DER"});
        PCCERT_CONTEXT cert = CertCreateCertificateContext(
            kEncoding, reinterpret_cast<const BYTE*>(certDer.out.constData()), static_cast<DWORD>(certDer.out.size()));
        QVERIFY(cert && CertAddCertificateContextToStore(others, cert, CERT_STORE_ADD_ALWAYS, nullptr));
        CertFreeCertificateContext(cert);
    }
    const Decrypted d = decryptWith(der.out, {my, others});
    CertCloseStore(others, 0);
    CertCloseStore(my, 0);
    QVERIFY2(d.ok, qPrintable(QString::number(d.error, 16)));
    QByteArray expected = readFile(sample("plain/text_decrypted.plain"));
    // The file's last byte is not part of the encrypted text, so it is dropped before comparing.
    expected.chop(1);
    QCOMPARE(d.plain, expected);
}

void TestEnvelope::spoiltKeyAgreementFails()
{
    // A.2.1.1 carries the originator's key: a changed byte anywhere in the message fails the decryption (the key
    // not being a point of its curve among them), and nothing crashes.
    const ProcessResult der =
        openssl({"cms", "-cmsout", "-inform", "PEM", "-outform", "DER", "-in", sample("encrypted_keyagree_a211.pem")});
    QCOMPARE(der.exitCode, 0);
    HCERTSTORE my = openMy();
    // The unchanged message must decrypt first, or the failures below would prove nothing.
    QVERIFY(decryptWith(der.out, my).ok);
    int failed = 0;
    // Every third byte has its lowest bit flipped, one change per try.
    for (int at = 0; at < der.out.size(); at += 3) {
        QByteArray spoilt = der.out;
        spoilt[at] = static_cast<char>(spoilt[at] ^ 0x01);
        const Decrypted d = decryptWith(spoilt, my);
        failed += d.ok ? 0 : 1;
        // A try that still succeeds must give 47 bytes of plaintext; on failure the message shows
        // the offset at.
        QVERIFY2(!d.ok || d.plain.size() == 47, qPrintable(QString::number(at)));
    }
    CertCloseStore(my, 0);
    // More than half the tries must fail: a 600-byte message gives 200 tries and needs at least
    // 101 failures.
    QVERIFY(failed > der.out.size() / 3 / 2);
}

void TestEnvelope::signAndEncryptOpensWithOpenssl()
{
    HCERTSTORE my = openMy();
    PCCERT_CONTEXT signer = CertFindCertificateInStore(my, kEncoding, 0, CERT_FIND_EXISTING, m_user, nullptr);
    QVERIFY(signer);
    CRYPT_SIGN_MESSAGE_PARA sign = {};
    sign.cbSize = sizeof sign;
    sign.dwMsgEncodingType = kEncoding;
    sign.pSigningCert = signer;
    sign.HashAlgorithm.pszObjId = const_cast<char*>(szOID_CP_GOST_R3411_12_256);
    sign.cMsgCert = 1;
    sign.rgpMsgCert = &signer;
    CRYPT_ENCRYPT_MESSAGE_PARA para = encryptPara();
    // Signed by user and encrypted for user512, so openssl opens it with user512's key and then
    // checks user's signature against the root.
    PCCERT_CONTEXT recipients[] = {m_user512};
    const QByteArray data = "подписано и зашифровано";
    const BYTE* in = reinterpret_cast<const BYTE*>(data.constData());
    DWORD size = 0;
    QVERIFY(
        CryptSignAndEncryptMessage(&sign, &para, 1, recipients, in, static_cast<DWORD>(data.size()), nullptr, &size));
    QByteArray out(static_cast<int>(size), '\0');
    QVERIFY(CryptSignAndEncryptMessage(&sign, &para, 1, recipients, in, static_cast<DWORD>(data.size()),
                                       reinterpret_cast<BYTE*>(out.data()), &size));
    out.resize(static_cast<int>(size));
    CertFreeCertificateContext(signer);
    CertCloseStore(my, 0);

    // The decrypted inner content is itself a signed message, written to a file for a second
    // openssl step.
    const QString env = m_dir.filePath("se.p7m"), inner = m_dir.filePath("se-inner.p7s");
    QVERIFY(writeFile(env, out));
    const ProcessResult dec = openssl({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", env, "-recip",
                                       pki("user512.pem"), "-inkey", pki("user512.key"), "-out", inner});
    QCOMPARE(dec.exitCode, 0);
    const ProcessResult verify =
        openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", inner, "-CAfile", pki("root.pem")});
    QVERIFY2(verify.exitCode == 0, verify.err.constData());
    QCOMPARE(verify.out, data);
}

QTEST_MAIN(TestEnvelope)
#include "tst_envelope.moc"
