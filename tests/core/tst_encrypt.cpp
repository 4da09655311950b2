// Encryption and decryption through the engine, checked both ways against openssl cms with the GOST engine.
#include "armor.h"
#include "cryptpluginimpl.h"
#include "recipientinfo.h"
#include "tst_chain_support.h"
#include "tst_sign_support.h"

#include <QBuffer>
#include <QtTest>

using namespace testutil;

namespace {

// DER of the content-encryption algorithm OID 1.2.643.2.2.21 (GOST 28147-89).
const QByteArray kGost89Oid = QByteArray::fromHex("06062a8503020215");

// Texts of the critical messages logged since the last init(); tests check them to see which
// failures the engine reports through qCritical.
QStringList g_critical;
// The handler that was installed before captureLog, so captured messages still reach it.
QtMessageHandler g_previousHandler = nullptr;

// Records each critical text, then passes every message on to the earlier handler; it relies on
// initTestCase having stored that handler before any message arrives.
void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtCriticalMsg)
        g_critical << text;
    g_previousHandler(type, context, text);
}

// Copies the serial number or the encoded subject out of a CERT_INFO into a QByteArray, so
// recipient entries and certificates can be compared with QCOMPARE.
QByteArray certBytes(const CERT_INFO& info, bool serial)
{
    const CRYPT_DATA_BLOB& blob = serial ? info.SerialNumber : info.Subject;
    return QByteArray(reinterpret_cast<const char*>(blob.pbData), static_cast<int>(blob.cbData));
}

}  // namespace

// Checks CryptPluginImpl encryption and decryption, each direction against openssl cms; one
// engine, the loaded certificates and the address-book records are shared by all slots and freed
// in cleanupTestCase.
class TestEncrypt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void encryptForCertsTwoRecipients();
    void encryptForCertsBase64();
    void encryptForCertsRefusesNonGost();
    void encryptStream_data();
    void encryptStream();
    void decryptsOpenssl_data();
    void decryptsOpenssl();
    void lfArmourIsNotRecognised();
    void otherKeysEnvelopeListsRecipients();
    void recipientDetailsAreEscaped();
    void encryptByIdAndGroup();
    void signGzipEncrypt();
    void signGzipEncryptEmptyGroup();
    void signAndEncrypt();
    void outsideSamples_data();
    void outsideSamples();
    void brokenInputNeverCrashes();

private:
    // Writes the DER envelope to the scratch folder and decrypts it with openssl using the named
    // PKI certificate and key; on failure it returns a marker text, so a QCOMPARE shows the
    // failure instead of an empty value.
    QByteArray opensslDecrypt(const QByteArray& der, const QString& name);
    // Encrypts with -gost89 content encryption for each named PEM certificate; the output of a
    // failed run is returned as it is, so callers check for empty.
    QByteArray opensslEncrypt(const QByteArray& data, const QStringList& recipients);

    QTemporaryDir m_dir;
    // Certificate contexts by name, filled in initTestCase; each one is freed in cleanupTestCase.
    QMap<QString, PCCERT_CONTEXT> m_certs;
    CryptPluginImpl* m_engine = nullptr;
    // Records passed to addTheirCertFromData; they stay alive for the whole run and are deleted in
    // cleanupTestCase after the engine.
    QList<ReceiverCertificate*> m_records;
};

QByteArray TestEncrypt::opensslDecrypt(const QByteArray& der, const QString& name)
{
    writeFile(m_dir.filePath("dec.in"), der);
    // -binary stops openssl from converting line endings, so the decrypted bytes can be compared
    // exactly.
    const ProcessResult r = openssl({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", m_dir.filePath("dec.in"),
                                     "-recip", pki(name + ".pem"), "-inkey", pki(name + ".key")});
    return r.exitCode == 0 ? r.out : QByteArray("<openssl failed>");
}

QByteArray TestEncrypt::opensslEncrypt(const QByteArray& data, const QStringList& recipients)
{
    writeFile(m_dir.filePath("enc.in"), data);
    QStringList args = {"cms", "-encrypt", "-binary", "-gost89", "-in", m_dir.filePath("enc.in"), "-outform", "DER"};
    for (const QString& name : recipients)
        args << pki(name + ".pem");
    return openssl(args).out;
}

void TestEncrypt::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Installed before anything can log, so g_critical sees every critical message of the run.
    g_previousHandler = qInstallMessageHandler(captureLog);
    chaintest::offline();
    QVERIFY(chaintest::putAll({"ROOT=root.cer", "CA=root.crl"}));
    // These three come from signtest::importedCert; user2 and highserial below are only read from
    // .cer files with chaintest::certFromFile.
    for (const char* name : {"user", "user512", "user2001"}) {
        m_certs[name] = signtest::importedCert(name);
        QVERIFY2(m_certs[name], name);
    }
    for (const char* name : {"user2", "highserial"}) {
        m_certs[name] = chaintest::certFromFile(QString(name) + ".cer");
        QVERIFY2(m_certs[name], name);
    }
    // The engine is made after the trust setup and the certificates are in place, and every later
    // slot uses it.
    m_engine = new CryptPluginImpl;
    QVERIFY(m_engine->init());
}

void TestEncrypt::cleanupTestCase()
{
    // The engine is deleted before the records it was given.
    delete m_engine;
    qDeleteAll(m_records);
    for (PCCERT_CONTEXT c : m_certs)
        CertFreeCertificateContext(c);
}

void TestEncrypt::init()
{
    // Each slot checks only the critical messages logged during its own run.
    g_critical.clear();
}

void TestEncrypt::encryptForCertsTwoRecipients()
{
    const QByteArray data = "Для двоих: 256 и 512\n" + QByteArray(10000, '#');
    // Passing true gives DER and false gives base64 (see encryptForCertsBase64); each of the two
    // recipients must decrypt the result with its own key.
    const QByteArray der = m_engine->encryptForCerts(data, {m_certs["user"], m_certs["user512"]}, true);
    QVERIFY(!der.isEmpty());
    // Looking for the OID bytes checks the content-encryption algorithm without parsing the
    // envelope.
    QVERIFY(der.contains(kGost89Oid));
    QCOMPARE(opensslDecrypt(der, "user"), data);
    QCOMPARE(opensslDecrypt(der, "user512"), data);
}

void TestEncrypt::encryptForCertsBase64()
{
    const QByteArray text = m_engine->encryptForCerts("base64 form", {m_certs["user2001"]}, false);
    QVERIFY(!text.isEmpty());
    // Lines hold at most 64 characters plus CR, and the text ends in CRLF; splitting on '\n' then
    // leaves an empty last piece, which is why empty lines pass.
    QVERIFY(text.endsWith("\r\n"));
    for (const QByteArray& line : text.split('\n')) {
        QVERIFY(line.size() <= 65);
        QVERIFY(line.isEmpty() || line.endsWith('\r'));
    }
    // In its default mode fromBase64 skips the CR and LF characters, so the text decodes as it is.
    QCOMPARE(opensslDecrypt(QByteArray::fromBase64(text), "user2001"), QByteArray("base64 form"));
}

void TestEncrypt::encryptStream_data()
{
    QTest::addColumn<bool>("der");
    QTest::newRow("der") << true;
    QTest::newRow("base64") << false;
}

// Data of several blocks encrypted as it is read, for recipients of each key size (one with a serial number of
// the high bit): every recipient decrypts it with openssl, and the text has the form of encryptForCerts.
void TestEncrypt::encryptStream()
{
    QFETCH(bool, der);
    // 2400017 = 8 × 300002 + 1, so the last 8-byte GOST 28147-89 block is partial; the fill
    // pattern shifts every 8191 bytes, so a misplaced chunk would change the plaintext.
    QByteArray data(2400017, Qt::Uninitialized);
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 13 + i / 8191);
    const QList<PCCERT_CONTEXT> certs{m_certs["user"], m_certs["user512"], m_certs["highserial"]};
    QBuffer in(&data);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QBuffer out;
    QVERIFY(out.open(QIODevice::WriteOnly));
    // encryptStream is given the total size up front and reads `in` itself.
    QVERIFY(m_engine->encryptStream(&in, data.size(), &out, certs, der));
    // Encryption is randomised, so the contents differ, but the one-call envelope for the same
    // recipients sets the length the streamed one must match, and in base64 form the same number
    // of lines.
    const QByteArray whole = m_engine->encryptForCerts(data, certs, der);
    QCOMPARE(out.data().size(), whole.size());
    const QByteArray message = der ? out.data() : QByteArray::fromBase64(out.data());
    if (!der)
        QCOMPARE(out.data().split('\n').size(), whole.split('\n').size());
    QCOMPARE(opensslDecrypt(message, "user"), data);
    QCOMPARE(opensslDecrypt(message, "user512"), data);

    // Data that ends before its announced size makes no envelope.
    QBuffer shorter(&data);
    QVERIFY(shorter.open(QIODevice::ReadOnly));
    QBuffer none;
    QVERIFY(none.open(QIODevice::WriteOnly));
    // The buffer holds one byte less than announced, so the read runs out just before the end.
    QVERIFY(!m_engine->encryptStream(&shorter, data.size() + 1, &none, certs, der));
}

void TestEncrypt::encryptForCertsRefusesNonGost()
{
    // A throwaway self-signed RSA certificate, valid for two days, made only to be refused.
    const QString cert = m_dir.filePath("rsa.cer");
    QCOMPARE(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", m_dir.filePath("rsa.key"), "-outform",
                      "DER", "-out", cert, "-subj", "/CN=RSA", "-days", "2"})
                 .exitCode,
             0);
    const QByteArray der = readFile(cert);
    PCCERT_CONTEXT rsa = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.constData()),
                                                      static_cast<DWORD>(der.size()));
    QVERIFY(rsa);
    // A single non-GOST recipient fails the whole call: nothing is encrypted, not even for the
    // GOST recipient.
    QVERIFY(m_engine->encryptForCerts("x", {m_certs["user"], rsa}, true).isEmpty());
    // QString::arg with an unsigned value writes the code in decimal, while the critical message
    // shows the same code in hex.
    QCOMPARE(m_engine->getLastError(), QStringLiteral("Ошибка шифрования документа. %1").arg(0x80090008u));
    QVERIFY(g_critical.contains(QStringLiteral("First call of CryptEncryptMessage failed. Error = 0x80090008")));
    CertFreeCertificateContext(rsa);
}

void TestEncrypt::decryptsOpenssl_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("armoured");
    // Each key size is tried as raw DER and as armour, which gives six rows.
    for (const char* name : {"user", "user512", "user2001"}) {
        QTest::newRow(qPrintable(QString(name) + " DER")) << QString(name) << false;
        QTest::newRow(qPrintable(QString(name) + " armour")) << QString(name) << true;
    }
}

void TestEncrypt::decryptsOpenssl()
{
    QFETCH(QString, name);
    QFETCH(bool, armoured);
    const QByteArray data = "Ответ для " + name.toUtf8();
    QByteArray input = opensslEncrypt(data, {name});
    QVERIFY(!input.isEmpty());
    // armor wraps the DER with the "PKCS7 ENCRYPTED" label; decrypt must take both forms.
    if (armoured)
        input = m_engine->armor(input, "PKCS7 ENCRYPTED");
    QList<CERT_INFO> recipients;
    // decrypt fills in CERT_INFO entries whose blobs must be released afterwards with
    // releaseRecipientInfos.
    QCOMPARE(m_engine->decrypt(input, &recipients), data);
    QCOMPARE(recipients.size(), 1);
    // The single recipient entry carries both the serial number and the subject of the matching
    // certificate.
    QCOMPARE(certBytes(recipients[0], true), certBytes(*m_certs[name]->pCertInfo, true));
    QCOMPARE(certBytes(recipients[0], false), certBytes(*m_certs[name]->pCertInfo, false));
    releaseRecipientInfos(&recipients);
    // decryptDer takes plain DER only; it is given a new envelope of the same data.
    QCOMPARE(m_engine->decryptDer(opensslEncrypt(data, {name})), data);
    QVERIFY(g_critical.isEmpty());
}

void TestEncrypt::lfArmourIsNotRecognised()
{
    const QByteArray der = opensslEncrypt("lf", {"user"});
    QByteArray armour = m_engine->armor(der, "PKCS7 ENCRYPTED");
    // With bare LF line breaks the armour is not recognised: nothing decrypts and no recipient is
    // listed.
    armour.replace("\r\n", "\n");
    QList<ReceiverInfo> recipients;
    QVERIFY(m_engine->decryptWithInfo(armour, &recipients).isEmpty());
    QVERIFY(recipients.isEmpty());
}

void TestEncrypt::otherKeysEnvelopeListsRecipients()
{
    // user2 is nowhere here; highserial is in AddressBook: neither has a key, so nothing decrypts.
    auto* record = new ReceiverCertificate;
    record->id = 77;
    record->type = 8;
    m_records << record;
    // highserial becomes known through the address-book record, which adds only the certificate.
    QVERIFY(m_engine->addTheirCertFromData(readFile(pki("highserial.cer")), record));
    const QByteArray der = opensslEncrypt("not for us", {"highserial", "user2"});

    // The DER and the armoured forms must list the same two recipients.
    for (const QByteArray& input : {der, m_engine->armor(der, "PKCS7 ENCRYPTED")}) {
        QList<ReceiverInfo> infos;
        QCOMPARE(m_engine->decryptWithInfo(input, &infos), QByteArray());
        QCOMPARE(infos.size(), 2);
        // The recipients come in the message's order, which openssl sorts.
        const bool highFirst = infos[0].value("Серийный номер") == QLatin1String("0080a1");
        const ReceiverInfo high = infos[highFirst ? 0 : 1];
        const ReceiverInfo unknown = infos[highFirst ? 1 : 0];
        QCOMPARE(high.value("Серийный номер"), QStringLiteral("0080a1"));
        QCOMPARE(high.value("УЦ"), QStringLiteral("ООО Тест УЦ"));
        QCOMPARE(high.value("ФИО"), QStringLiteral("High Serial"));
        QCOMPARE(high.value("Организация"), QStringLiteral("ООО Ромашка"));
        QCOMPARE(high.value("Тип сертификата"), QStringLiteral("не квалифицированный"));
        // The details entry is an HTML link to a .tmp copy of the certificate.
        QVERIFY(high.value("подробнее").endsWith(".tmp\">открыть сертификат</a>"));
        // A recipient found in no store shows only its serial number and its issuer.
        QCOMPARE(QStringList(unknown.keys()), QStringList({"Серийный номер", "УЦ"}));
        QCOMPARE(unknown.value("Серийный номер"), QStringLiteral("2003"));

        QList<CERT_INFO> certs;
        // decrypt returns the same two recipients even though nothing decrypts.
        QVERIFY(m_engine->decrypt(input, &certs).isEmpty());
        QCOMPARE(certs.size(), 2);
        const CERT_INFO& found = certs[highFirst ? 0 : 1];
        const CERT_INFO& serialOnly = certs[highFirst ? 1 : 0];
        QCOMPARE(certBytes(found, false), certBytes(*m_certs["highserial"]->pCertInfo, false));
        QCOMPARE(certBytes(serialOnly, true), QByteArray::fromHex("0320"));
        // The entry of the unknown recipient has a serial number but an empty subject.
        QCOMPARE(serialOnly.Subject.cbData, 0u);
        releaseRecipientInfos(&certs);
    }
}

void TestEncrypt::recipientDetailsAreEscaped()
{
    const QString key = m_dir.filePath("evil.key"), cert = m_dir.filePath("evil.pem");
    // A GOST 2012-256 key with a self-signed certificate whose names hold HTML characters; in
    // -subj, the backslash before '/' makes the CN hold "</b>".
    QCOMPARE(openssl({"genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out", key}).exitCode, 0);
    QCOMPARE(openssl({"req", "-new", "-x509", "-key", key, "-out", cert, "-days", "30", "-md_gost12_256", "-subj",
                      "/CN=<b>Evil<\\/b>/O=A & B <i>"})
                 .exitCode,
             0);
    auto* record = new ReceiverCertificate;
    record->id = 36;
    record->type = 8;
    m_records << record;
    QVERIFY(m_engine->addTheirCertFromData(readFile(cert), record));
    writeFile(m_dir.filePath("evil.in"), "x");
    const QByteArray der =
        openssl({"cms", "-encrypt", "-binary", "-gost89", "-in", m_dir.filePath("evil.in"), "-outform", "DER", cert})
            .out;
    QList<ReceiverInfo> infos;
    QVERIFY(m_engine->decryptWithInfo(der, &infos).isEmpty());
    QCOMPARE(infos.size(), 1);
    QCOMPARE(infos[0].value("ФИО"), QStringLiteral("&lt;b&gt;Evil&lt;/b&gt;"));
    QCOMPARE(infos[0].value("Организация"), QStringLiteral("A &amp; B &lt;i&gt;"));
    // The certificate is self-signed, so the issuer field shows the same escaped organisation as
    // the subject.
    QCOMPARE(infos[0].value("УЦ"), QStringLiteral("A &amp; B &lt;i&gt;"));
}

void TestEncrypt::encryptByIdAndGroup()
{
    auto* mine = new ReceiverCertificate;
    mine->id = 5;
    mine->type = 9;
    mine->receiverId = "УФССП";
    auto* regulator = new ReceiverCertificate;
    regulator->id = 6;
    regulator->type = 6;
    regulator->receiverId = "RAR";
    m_records << mine << regulator;
    QVERIFY(m_engine->addTheirCertFromData(readFile(pki("user.cer")), mine));
    QVERIFY(m_engine->addTheirCertFromData(readFile(pki("user512.cer")), regulator));

    // No encryption recipient among the ids: nothing is made, and the reason says so.
    QVERIFY(m_engine->encrypt("by id", {"6"}).isEmpty());
    QCOMPARE(m_engine->getLastError(),
             QStringLiteral("Ошибка шифрования документа: сертификат получателя не найден (код 0x8009100B)"));
    // This refusal is reported only through getLastError, not with qCritical.
    QVERIFY(g_critical.isEmpty());
    QCOMPARE(opensslDecrypt(m_engine->encrypt("by id", {"5"}), "user"), QByteArray("by id"));

    // encryptForReceiver picks the record by type and receiverId: type 6 with "RAR" finds the
    // user512 certificate, while "FNS" matches no record.
    QCOMPARE(opensslDecrypt(m_engine->encryptForReceiver("by group", 6, "RAR"), "user512"), QByteArray("by group"));
    QVERIFY(m_engine->encryptForReceiver("nobody", 6, "FNS").isEmpty());
    QCOMPARE(m_engine->getLastError(),
             QStringLiteral("Ошибка шифрования: не найден сертификат получателя  с идентификатором FNS"));
}

void TestEncrypt::signGzipEncrypt()
{
    auto* regulator = new ReceiverCertificate;
    regulator->id = 16;
    regulator->type = 6;
    regulator->receiverId = "GZ";
    m_records << regulator;
    QVERIFY(m_engine->addTheirCertFromData(readFile(pki("user512.cer")), regulator));
    // The personal certificate must be set before signing; the signature is made with the user
    // key.
    QVERIFY(m_engine->setPersonalCert(m_certs["user"]));
    const QByteArray data = "<package>декларация</package>";
    // The data is signed, the signed message gzipped, and the result encrypted for the type-6 "GZ"
    // record; the checks undo this in reverse: openssl decryption, gzip -dc, signature check.
    const QByteArray envelope = m_engine->signGzipEncrypt(data, 6, "GZ");
    QVERIFY(!envelope.isEmpty());
    QVERIFY(envelope.contains(kGost89Oid));
    const QByteArray member = opensslDecrypt(envelope, "user512");
    QCOMPARE(member.left(10), QByteArray::fromHex("1f8b08010000000002ff"));
    writeFile(m_dir.filePath("member.gz"), member);
    const ProcessResult gunzip = run("gzip", {"-dc", m_dir.filePath("member.gz")});
    QCOMPARE(gunzip.exitCode, 0);
    const QByteArray signedMessage = gunzip.out;
    const ProcessResult verified = signtest::verify(m_dir, signedMessage);
    QVERIFY2(verified.exitCode == 0, verified.err.constData());
    QCOMPARE(verified.out, data);
    const QList<QStringList> attrs = signtest::signedAttrOids(signtest::print(m_dir, signedMessage));
    // One signer with exactly three signed attributes; they are sorted, so their order in the
    // message does not matter.
    QCOMPARE(attrs.size(), 1);
    QStringList sorted = attrs[0];
    sorted.sort();
    QCOMPARE(sorted, QStringList({szOID_RSA_contentType, szOID_RSA_messageDigest, szOID_RSA_signingTime}));
    // getSigningTime of signer 0 returns "yyyy-MM-dd hh:mm:ss" text, which must be within 120
    // seconds of now.
    const QDateTime signedAt = QDateTime::fromString(m_engine->getSigningTime(signedMessage, 0), "yyyy-MM-dd hh:mm:ss");
    QVERIFY(signedAt.isValid());
    QVERIFY(qAbs(signedAt.secsTo(QDateTime::currentDateTime())) < 120);
}

void TestEncrypt::signGzipEncryptEmptyGroup()
{
    QVERIFY(m_engine->setPersonalCert(m_certs["user"]));
    // No record has receiverId "NOBODY": nothing is produced.
    const QByteArray out = m_engine->signGzipEncrypt("nobody gets this", 6, "NOBODY");
    QVERIFY(out.isEmpty());
    // The whole list is compared, so this must be the only critical message.
    QCOMPARE(g_critical, QStringList("Empty list CERT TO CRYPT."));
}

void TestEncrypt::signAndEncrypt()
{
    auto* record = new ReceiverCertificate;
    record->id = 26;
    record->type = 8;
    record->receiverId = "SE";
    m_records << record;
    QVERIFY(m_engine->addTheirCertFromData(readFile(pki("user2001.cer")), record));
    // A new engine, on which no signer certificate has been set, returns empty output.
    CryptPluginImpl fresh;
    QVERIFY(fresh.init());
    QVERIFY(fresh.signAndEncrypt("x", 8, "SE").isEmpty());

    // setSignerCert is used here instead of setPersonalCert; the result is signed with user512 and
    // encrypted for user2001.
    QVERIFY(m_engine->setSignerCert(m_certs["user512"]));
    const QByteArray out = m_engine->signAndEncrypt("signed and sealed", 8, "SE");
    QVERIFY(!out.isEmpty());
    const QByteArray inner = opensslDecrypt(out, "user2001");
    const ProcessResult verified = signtest::verify(m_dir, inner);
    QVERIFY2(verified.exitCode == 0, verified.err.constData());
    QCOMPARE(verified.out, QByteArray("signed and sealed"));
}

void TestEncrypt::outsideSamples_data()
{
    QTest::addColumn<QString>("sample");
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("serial");
    // Each row gives the sample file, the file prefix of the recipient's certificate and key, and
    // the serial-number text to expect.
    QTest::newRow("A.2.3.1 key transport") << "encrypted_keytrans_a231.pem"
                                           << "recipient256"
                                           << "018cba83";
    QTest::newRow("A.2.4.1 key transport") << "encrypted_keytrans_a241.pem"
                                           << "recipient512"
                                           << "018cba85";
    QTest::newRow("A.2.1.1 key agreement") << "encrypted_keyagree_a211.pem"
                                           << "recipient512"
                                           << "018cba85";
    // The originator is named by its certificate, which the correspondent's entry in the address book holds.
    QTest::newRow("A.2.2.1 key agreement") << "encrypted_keyagree_a221.pem"
                                           << "recipient256"
                                           << "018cba83";
}

void TestEncrypt::outsideSamples()
{
    QFETCH(QString, sample);
    QFETCH(QString, recipient);
    QFETCH(QString, serial);
    // Samples are looked up in the interop folder first and then in the folder beside the test
    // sources.
    QString dir = interop("tc26_cms");
    if (!QFile::exists(dir + "/" + sample))
        dir = QFINDTESTDATA("../interop/tc26_cms");
    // openssl -cmsout turns the PEM sample into the DER the engine is given.
    const ProcessResult der =
        openssl({"cms", "-cmsout", "-inform", "PEM", "-outform", "DER", "-in", dir + "/" + sample});
    QCOMPARE(der.exitCode, 0);
    CryptPluginImpl engine;
    QVERIFY(engine.init());
    // Whether or not the recipient's key is here yet (the rows share it), the envelope names its recipient.
    QList<ReceiverInfo> infos;
    // The decryption result is ignored here; only the recipient list is checked.
    engine.decryptWithInfo(der.out, &infos);
    QCOMPARE(infos.size(), 1);
    QCOMPARE(infos.first().value(QStringLiteral("Серийный номер")), serial);
    infos.clear();
    const ProcessResult imported = capitool(
        {"import", "--cert", dir + "/" + recipient + "_cert.pem", "--key", dir + "/" + recipient + "_key.pem"});
    // A capitool error containing "exist" is accepted because rows share recipient keys and the
    // sender certificate.
    QVERIFY2(imported.exitCode == 0 || imported.err.contains("exist"), imported.err.constData());
    const ProcessResult sender = capitool({"add", "--store", "AddressBook", dir + "/sender256_cert.pem"});
    QVERIFY2(sender.exitCode == 0 || sender.err.contains("exist"), sender.err.constData());
    QByteArray expected = readFile(dir + "/plain/text_decrypted.plain");
    // The last byte of the plain file is not part of the expected plaintext.
    expected.chop(1);
    // A new engine, made after the import, must decrypt the sample and name the same recipient.
    CryptPluginImpl fresh;
    QVERIFY(fresh.init());
    QCOMPARE(fresh.decryptWithInfo(der.out, &infos), expected);
    QCOMPARE(infos.size(), 1);
    QCOMPARE(infos.first().value(QStringLiteral("Серийный номер")), serial);
}

void TestEncrypt::brokenInputNeverCrashes()
{
    // A 5000-byte envelope for two recipients, which the inputs below take apart.
    const QByteArray der = m_engine->encryptForCerts(QByteArray(5000, 'e'), {m_certs["user"], m_certs["user2"]}, true);
    QVERIFY(!der.isEmpty());
    // An empty input, a single byte, and an armour header with nothing after it.
    QList<QByteArray> inputs = {QByteArray(), QByteArray("\x30"), QByteArray("----- BEGIN PKCS7 ENCRYPTED -----\r\n")};
    // Prefixes of 1, 90, 179, … bytes, one every 89 bytes.
    for (int cut = 1; cut < der.size(); cut += 89)
        inputs << der.left(cut);
    // A single byte flipped with 0x5A at every 7th position within the first 400 bytes gives up to
    // 58 spoilt copies.
    for (int at = 0; at < 400 && at < der.size(); at += 7) {
        QByteArray spoilt = der;
        spoilt[at] = static_cast<char>(spoilt[at] ^ 0x5A);
        inputs << spoilt;
    }
    // 2048 bytes, different on each run.
    QByteArray random(2048, '\0');
    for (int i = 0; i < random.size(); ++i)
        random[i] = static_cast<char>(QRandomGenerator::global()->generate());
    inputs << random;
    for (const QByteArray& input : inputs) {
        QList<CERT_INFO> certs;
        QList<ReceiverInfo> infos;
        // The envelope has no integrity check of its own: a changed IV or content byte changes the plaintext,
        // but nothing may come out longer or from a failed key transport.
        const QByteArray plain = m_engine->decrypt(input, &certs);
        // Whatever decrypts is either nothing or the full 5000 bytes.
        QVERIFY(plain.isEmpty() || plain.size() == 5000);
        // The other entry points must only return; their results are not checked.
        m_engine->decryptWithInfo(input, &infos);
        m_engine->decryptDer(input);
        releaseRecipientInfos(&certs);
    }
}

QTEST_MAIN(TestEncrypt)
#include "tst_encrypt.moc"
