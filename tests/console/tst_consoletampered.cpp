// Messages changed by a hostile sender: the console fails cleanly, reports no success and leaves outputs alone.
#include "consoletest.h"
#include "dersurgery.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace consoletest;
using testutil::openssl;
using testutil::pki;
using testutil::ProcessResult;

namespace {

// Paths inside openssl's EnvelopedData for one recipient: ContentInfo > [0] > EnvelopedData > ...
const QList<int> kEncryptedKey{1, 0, 1, 0, 3};
const QList<int> kContentParameters{1, 0, 2, 1, 1};

// The element at `inner` of the DER held in the OCTET STRING at `outer`, with one bit of its content's byte
// `offset` (counted from the end when negative) flipped.
QByteArray flipInside(const QByteArray& msg, const QList<int>& outer, const QList<int>& inner, int offset)
{
    const dertest::Tlv octet = dertest::elementAt(msg, outer);
    QByteArray wrapped = msg.mid(octet.start + octet.header, octet.len);
    const dertest::Tlv target = dertest::elementAt(wrapped, inner);
    if (!target.tag || !target.len)
        return QByteArray();
    const int at = target.start + target.header + (offset < 0 ? target.len + offset : offset);
    wrapped[at] = char(wrapped.at(at) ^ 0x10);
    return dertest::replaceAt(msg, outer, dertest::encode(0x04, wrapped));
}

// The message with the element at `inner` of the DER held in the OCTET STRING at `outer` replaced.
QByteArray replaceInside(const QByteArray& msg, const QList<int>& outer, const QList<int>& inner,
                         const QByteArray& replacement)
{
    const dertest::Tlv octet = dertest::elementAt(msg, outer);
    const QByteArray wrapped = dertest::replaceAt(msg.mid(octet.start + octet.header, octet.len), inner, replacement);
    return dertest::replaceAt(msg, outer, dertest::encode(0x04, wrapped));
}

}  // namespace

class TestConsoleTampered : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void intactEnvelopes_data();
    void intactEnvelopes();
    void corruptKeyTransport_data();
    void corruptKeyTransport();
    void malformedCipherParameters_data();
    void malformedCipherParameters();
    void malformedKeyTransport_data();
    void malformedKeyTransport();
    void alteredSignerCertificate_data();
    void alteredSignerCertificate();
    void revokedSigner();
    void addSignOverFailedSignature_data();
    void hostileCertificateFile_data();
    void hostileCertificateFile();
    void addSignOverFailedSignature();

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Runs -decr of the envelope over an existing output file; the file must keep its content unless it succeeds.
    ProcessResult decryptOverExisting(const QByteArray& envelope, const QString& name);
    // The envelope of the current row fails cleanly: no crash, no success, the existing output untouched.
    void expectCleanFailure();
    // A fresh envelope of openssl for the user with the given content cipher option.
    QByteArray opensslEnvelope(const QString& cipher);

    QTemporaryDir m_dir;
    QString m_input;
    QByteArray m_envelope;
    QByteArray m_magma;
    QByteArray m_kuznyechik;
    const QByteArray m_data = QByteArray("Отчёт за квартал\r\n").repeated(20);
    const QByteArray m_previous = QByteArray("прежний результат");
};

void TestConsoleTampered::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(testutil::importPersonal(QStringLiteral("user")));
    // With the root trusted, the user's chain is complete: its signature can be checked against its issuer.
    QVERIFY(addCert(QStringLiteral("Root"), pki(QStringLiteral("root.cer"))));
    m_input = makeFile(m_dir.path(), QStringLiteral("отчёт.txt"), m_data);
    m_envelope = opensslEnvelope(QStringLiteral("-gost89"));
    m_magma = opensslEnvelope(QStringLiteral("-magma-ctr-acpkm"));
    m_kuznyechik = opensslEnvelope(QStringLiteral("-kuznyechik-ctr-acpkm"));
    QVERIFY(!m_envelope.isEmpty() && !m_magma.isEmpty() && !m_kuznyechik.isEmpty());
}

QByteArray TestConsoleTampered::opensslEnvelope(const QString& cipher)
{
    const QString envelope = path(QStringLiteral("fresh") + cipher + QStringLiteral(".p7m"));
    const ProcessResult made = openssl(
        {"cms", "-encrypt", "-in", m_input, "-binary", cipher, "-outform", "DER", "-out", envelope, pki("user.pem")});
    return made.exitCode == 0 ? testutil::readFile(envelope) : QByteArray();
}

ProcessResult TestConsoleTampered::decryptOverExisting(const QByteArray& envelope, const QString& name)
{
    const QString in = path(name + QStringLiteral(".p7m"));
    const QString out = path(name + QStringLiteral(".txt"));
    testutil::writeFile(in, envelope);
    testutil::writeFile(out, m_previous);
    return console({"-decr", in, out});
}

void TestConsoleTampered::expectCleanFailure()
{
    QFETCH(QByteArray, envelope);
    QVERIFY(!envelope.isEmpty());
    const QString name = QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-')
                         + QString::fromLatin1(QTest::currentDataTag());
    const ProcessResult r = decryptOverExisting(envelope, name);
    QCOMPARE(r.exitCode, 255);
    QVERIFY2(text(r.out).startsWith(QStringLiteral("\nDecryption failed\n")), r.out.constData());
    QVERIFY(!text(r.out).contains(QStringLiteral("successfully")));
    QCOMPARE(testutil::readFile(path(name + QStringLiteral(".txt"))), m_previous);
}

// The envelopes the other cases spoil decrypt as they are.
void TestConsoleTampered::intactEnvelopes_data()
{
    QTest::addColumn<QByteArray>("envelope");
    QTest::newRow("28147-89") << m_envelope;
    QTest::newRow("Magma") << m_magma;
    QTest::newRow("Kuznyechik") << m_kuznyechik;
}

void TestConsoleTampered::intactEnvelopes()
{
    QFETCH(QByteArray, envelope);
    const QString name = QStringLiteral("intact-") + QString::fromLatin1(QTest::currentDataTag());
    QCOMPARE(decryptOverExisting(envelope, name).exitCode, 1);
    QCOMPARE(testutil::readFile(path(name + QStringLiteral(".txt"))), m_data);
}

void TestConsoleTampered::corruptKeyTransport_data()
{
    // Inside the key transport: SEQUENCE { encrypted key { key, MAC }, [0] { parameter set, [0] ephemeral key, UKM } }.
    QTest::addColumn<QByteArray>("envelope");
    QTest::newRow("encrypted session key") << flipInside(m_envelope, kEncryptedKey, {0, 0}, 5);
    QTest::newRow("key MAC") << flipInside(m_envelope, kEncryptedKey, {0, 1}, 0);
    QTest::newRow("ephemeral public key") << flipInside(m_envelope, kEncryptedKey, {1, 1, 1}, -3);
    QTest::newRow("UKM") << flipInside(m_envelope, kEncryptedKey, {1, 2}, 0);
}

// A key that does not unwrap is a failed decryption, not a success with random bytes.
void TestConsoleTampered::corruptKeyTransport()
{
    expectCleanFailure();
}

void TestConsoleTampered::malformedCipherParameters_data()
{
    // GOST 28147-89 parameters: SEQUENCE { OCTET STRING iv (8 bytes), OBJECT IDENTIFIER parameter set }.
    QTest::addColumn<QByteArray>("envelope");
    const dertest::Tlv params = dertest::elementAt(m_envelope, kContentParameters);
    QVERIFY(params.tag == 0x30);
    const QList<dertest::Tlv> fields = dertest::children(m_envelope, params);
    QVERIFY(fields.size() == 2);
    const QByteArray iv = dertest::bytes(m_envelope, fields.at(0));
    const QByteArray set = dertest::bytes(m_envelope, fields.at(1));
    const QByteArray unknownSet = dertest::encode(0x06, QByteArray::fromHex("2a850302021f63"));  // 1.2.643.2.2.31.99
    const QList<int> algorithm = kContentParameters.mid(0, kContentParameters.size() - 1);
    const QList<int> algorithmOidPath = algorithm + QList<int>{0};
    const QByteArray algorithmOid = dertest::bytes(m_envelope, dertest::elementAt(m_envelope, algorithmOidPath));
    auto withParams = [&](const QByteArray& replacement) {
        return dertest::replaceAt(m_envelope, kContentParameters, replacement);
    };
    QTest::newRow("IV and parameter set swapped") << withParams(dertest::encode(0x30, set + iv));
    for (int length : {9, 7, 0})
        QTest::newRow(qPrintable(QStringLiteral("IV of %1 bytes").arg(length)))
            << withParams(dertest::encode(0x30, dertest::encode(0x04, QByteArray(length, 'v')) + set));
    QTest::newRow("unknown parameter set") << withParams(dertest::encode(0x30, iv + unknownSet));
    QTest::newRow("parameter set repeated") << withParams(dertest::encode(0x30, iv + set + set));
    QTest::newRow("no parameter set") << withParams(dertest::encode(0x30, iv));
    QTest::newRow("empty parameters") << withParams(dertest::encode(0x30, QByteArray()));
    QTest::newRow("IV alone") << withParams(iv);
    QTest::newRow("NULL") << withParams(QByteArray::fromHex("0500"));
    QTest::newRow("absent") << dertest::replaceAt(m_envelope, algorithm, dertest::encode(0x30, algorithmOid));
    const QByteArray paramsBytes = dertest::bytes(m_envelope, params);
    QTest::newRow("parameters repeated") << dertest::replaceAt(
        m_envelope, algorithm, dertest::encode(0x30, algorithmOid + paramsBytes + paramsBytes));

    // Magma and Kuznyechik: SEQUENCE { ukm OCTET STRING } of 12 and 16 bytes.
    for (const QByteArray* envelope : {&m_magma, &m_kuznyechik}) {
        const QString cipher = envelope == &m_magma ? QStringLiteral("Magma ") : QStringLiteral("Kuznyechik ");
        const QByteArray oid = dertest::bytes(*envelope, dertest::elementAt(*envelope, algorithm + QList<int>{0}));
        QTest::newRow(qPrintable(cipher + "parameters absent"))
            << dertest::replaceAt(*envelope, algorithm, dertest::encode(0x30, oid));
        QTest::newRow(qPrintable(cipher + "UKM of 9 bytes")) << dertest::replaceAt(
            *envelope, kContentParameters, dertest::encode(0x30, dertest::encode(0x04, "123456789")));
    }
}

// A sender's broken parameters never reach the engine, which would crash on them.
void TestConsoleTampered::malformedCipherParameters()
{
    expectCleanFailure();
}

void TestConsoleTampered::malformedKeyTransport_data()
{
    // SEQUENCE { encrypted key { key, MAC }, [0] { parameter set, [0] ephemeral key { algorithm, key }, UKM } }.
    QTest::addColumn<QByteArray>("envelope");
    const dertest::Tlv octet = dertest::elementAt(m_envelope, kEncryptedKey);
    const QByteArray transport = m_envelope.mid(octet.start + octet.header, octet.len);
    auto part = [&](const QList<int>& at) { return dertest::bytes(transport, dertest::elementAt(transport, at)); };
    auto with = [&](const QList<int>& at, const QByteArray& replacement) {
        return replaceInside(m_envelope, kEncryptedKey, at, replacement);
    };
    const QByteArray unknownOid = dertest::encode(0x06, QByteArray::fromHex("2a850302021f63"));
    QTest::newRow("UKM of 9 bytes") << with({1, 2}, dertest::encode(0x04, QByteArray(9, 'u')));
    QTest::newRow("empty UKM") << with({1, 2}, dertest::encode(0x04, QByteArray()));
    QTest::newRow("no UKM") << with({1}, dertest::encode(0xA0, part({1, 0}) + part({1, 1})));
    QTest::newRow("unknown parameter set") << with({1, 0}, unknownOid);
    QTest::newRow("parameter set and UKM swapped")
        << with({1}, dertest::encode(0xA0, part({1, 2}) + part({1, 1}) + part({1, 0})));
    QTest::newRow("no transport parameters") << with({}, dertest::encode(0x30, part({0})));
    QTest::newRow("encrypted key of 31 bytes") << with({0, 0}, dertest::encode(0x04, QByteArray(31, 'k')));
    QTest::newRow("MAC of 8 bytes") << with({0, 1}, dertest::encode(0x04, QByteArray(8, 'm')));
    QTest::newRow("ephemeral key curve unknown") << with({1, 1, 0, 1, 0}, unknownOid);
    QTest::newRow("ephemeral key without parameters") << with({1, 1, 0}, dertest::encode(0x30, part({1, 1, 0, 0})));
    QTest::newRow("ephemeral key short") << with({1, 1, 1}, dertest::encode(0x03, QByteArray::fromHex("000404010203")));
    QTest::newRow("key transport not DER")
        << dertest::replaceAt(m_envelope, kEncryptedKey, dertest::encode(0x04, "abc"));
}

void TestConsoleTampered::malformedKeyTransport()
{
    expectCleanFailure();
}

void TestConsoleTampered::alteredSignerCertificate_data()
{
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<bool>("verified");
    QTest::addColumn<QString>("chainReport");
    const QString signature = path(QStringLiteral("подпись.p7s"));
    QCOMPARE(console({"-sign", "-der", "-dn", "Иванов", m_input, signature}).exitCode, 1);
    const QByteArray intact = testutil::readFile(signature);
    QTest::newRow("intact") << intact << true << QString();

    // The organisation in the embedded signer certificate, changed to a name of the same length: the signature
    // value still checks out with the unchanged key, the certificate no longer against its issuer.
    const QByteArray organisation = QStringLiteral("Ромашка").toUtf8();
    QVERIFY(intact.count(organisation) == 1);
    QByteArray altered = intact;
    altered.replace(organisation, QStringLiteral("Василёк").toUtf8());
    QCOMPARE(altered.size(), intact.size());
    QTest::newRow("organisation changed") << altered << false << QString();

    // One bit of the key identifier of its issuer: the issuer is found by name and denies the certificate.
    const QByteArray cert = testutil::readFile(pki(QStringLiteral("user.cer")));
    QVERIFY(intact.count(cert) == 1);
    altered = intact;
    altered.replace(cert, dertest::withExtensionBitChanged(cert, "\x55\x1D\x23"));
    QTest::newRow("issuer key identifier changed") << altered << false << QString();

    // A chain that cannot be completed (the intermediate CA is nowhere to be found) keeps its verified result.
    const QString partial = path(QStringLiteral("без промежуточного.p7s"));
    const ProcessResult made =
        openssl({"cms", "-sign", "-binary", "-nodetach", "-in", m_input, "-signer", pki("nonqual.pem"), "-inkey",
                 pki("nonqual.key"), "-outform", "DER", "-out", partial});
    QVERIFY2(made.exitCode == 0, made.err.constData());
    QTest::newRow("intermediate missing")
        << testutil::readFile(partial) << true << QStringLiteral("Цепочка сертификатов не полная.");
}

// A signer certificate altered after its issuer signed it does not count as verified; an incomplete chain does.
void TestConsoleTampered::alteredSignerCertificate()
{
    QFETCH(QByteArray, signature);
    QFETCH(bool, verified);
    QFETCH(QString, chainReport);
    const QString file = path(QStringLiteral("проверка-") + QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(testutil::writeFile(file, signature));
    const ProcessResult r = console({"-verify", file});
    QCOMPARE(r.exitCode, verified ? 1 : 0);
    QCOMPARE(text(r.out).contains(QStringLiteral("\nverified;1\n")), verified);
    if (verified) {
        QVERIFY2(text(r.out).contains(QStringLiteral("\nRevoked;") + chainReport), r.out.constData());
        return;
    }
    QCOMPARE(text(r.err), QStringLiteral("Error: Подпись некорректна.\n"));
    QVERIFY(!text(r.out).contains(QStringLiteral("Василёк")));
}

// A signer certificate listed in its issuer's current CRL: -verify and -verifyf print the error and fail.
void TestConsoleTampered::revokedSigner()
{
    QVERIFY(addCert(QStringLiteral("CA"), pki(QStringLiteral("inter.cer"))));
    QVERIFY(addCert(QStringLiteral("CA"), pki(QStringLiteral("inter.crl"))));
    const QString folder = path(QStringLiteral("отозванный"));
    QVERIFY(QDir().mkpath(folder));
    const QString signature = folder + QStringLiteral("/отчёт.txt.sig");
    const ProcessResult made =
        openssl({"cms", "-sign", "-binary", "-nodetach", "-in", m_input, "-signer", pki("qrevoked.pem"), "-inkey",
                 pki("qrevoked.key"), "-outform", "DER", "-out", signature});
    QVERIFY2(made.exitCode == 0, made.err.constData());

    // The signer stays named: its block carries the certificate and the revocation with its date and reason.
    const QString fingerprint = QString::fromLatin1(
        QCryptographicHash::hash(testutil::readFile(pki("qrevoked.cer")), QCryptographicHash::Sha1).toHex());
    for (const QStringList& args : {QStringList{"-verify", signature}, QStringList{"-verifyf", "-dir", folder}}) {
        const ProcessResult r = console(args);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(text(r.err), QStringLiteral("Error: Сертификат был отозван.\n"));
        const QString out = text(r.out);
        QVERIFY2(
            out.contains(QStringLiteral("\nsignature-0\nverified;0\nРезультат проверки;Подпись содержит ошибки\n")),
            qPrintable(out));
        QVERIFY(!out.contains(QStringLiteral("verified;1")));
        QVERIFY(!out.contains(QStringLiteral("Подпись математически верна")));
        QVERIFY(out.contains(QStringLiteral("\nОрганизация;ООО Ромашка\n")));
        QVERIFY(out.contains(QStringLiteral("\nИНН;771234567891\n")));
        QVERIFY(out.contains(QStringLiteral("\nfingerprint;") + fingerprint + QLatin1Char('\n')));
        QVERIFY(out.contains(QStringLiteral("\nRevoked;Сертификат был отозван. \nДата отзыва: ")));
        QVERIFY(out.contains(QStringLiteral("\nПричина отзыва: компрометация ключа\n")));
    }
}

void TestConsoleTampered::addSignOverFailedSignature_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("error");
    const QString signature = path(QStringLiteral("до подписи.p7s"));
    QCOMPARE(console({"-sign", "-der", "-dn", "Иванов", m_input, signature}).exitCode, 1);
    const QByteArray intact = testutil::readFile(signature);

    QByteArray changed = intact;
    const int at = changed.indexOf(m_data);
    QVERIFY(at > 0);
    changed[at + 1] = char(changed.at(at + 1) ^ 0x01);
    QTest::newRow("data changed") << changed << QStringLiteral("Подпись некорректна.");
    changed = intact;
    changed.replace(QStringLiteral("Ромашка").toUtf8(), QStringLiteral("Василёк").toUtf8());
    QTest::newRow("signer certificate changed") << changed << QStringLiteral("Подпись некорректна.");

    const QString detached = path(QStringLiteral("отсоединённая.p7s"));
    QCOMPARE(console({"-sign", "-der", "-detach", "-dn", "Иванов", m_input, detached}).exitCode, 1);
    QTest::newRow("detached") << testutil::readFile(detached)
                              << QStringLiteral(
                                     "Подпись отсоединённая: -addsgn добавляет подпись только к подписи, "
                                     "которая содержит подписанные данные");
    QTest::newRow("no signature") << m_data << QStringLiteral("Файл не содержит подписей");
}

// A signature is not added beside one that fails its check: the check's error is printed and the file stays as it
// was.
void TestConsoleTampered::addSignOverFailedSignature()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, error);
    const QString file = path(QStringLiteral("добавить-") + QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(testutil::writeFile(file, message));
    const ProcessResult r = console({"-addsgn", "-dn", "Иванов", file});
    QCOMPARE(r.exitCode, 255);
    QVERIFY2(text(r.out).endsWith("\nНе удалось добавить подпись к файлу " + file + "\n" + error + "\n"),
             r.out.constData());
    QVERIFY(!text(r.out).contains(QStringLiteral("successfully")));
    QCOMPARE(testutil::readFile(file), message);
    QCOMPARE(QDir(m_dir.path()).entryList({QFileInfo(file).fileName() + "*"}, QDir::Files | QDir::Hidden).size(), 1);
}

void TestConsoleTampered::hostileCertificateFile_data()
{
    QTest::addColumn<QByteArray>("certificate");
    QTest::addColumn<QString>("reason");
    const QByteArray user = testutil::readFile(pki(QStringLiteral("user.cer")));
    const auto flipped = [&user](int at) {
        QByteArray changed = user;
        changed[at] = char(changed.at(at) ^ 0x01);
        return changed;
    };
    const int serial = 15;
    QCOMPARE(user.mid(serial - 2, 2), QByteArray::fromHex("0202"));
    const int key = user.indexOf(QByteArray::fromHex("0440"), 380) + 10;
    QVERIFY(key > 380);
    // The root's certificate first, as `cat root.pem user.pem` gives it.
    const QByteArray bundle = testutil::readFile(pki(QStringLiteral("root.pem"))) + testutil::readFile(pki("user.pem"));
    for (const char* command : {"-encr", "-sign"}) {
        const QString prefix = QString::fromLatin1(command) + QLatin1Char(' ');
        QTest::newRow(qPrintable(prefix + "as issued")) << user << QString();
        QTest::newRow(qPrintable(prefix + "two certificates"))
            << bundle
            << QStringLiteral("файл содержит несколько сертификатов (2), а нужен файл только с одним сертификатом");
        QTest::newRow(qPrintable(prefix + "serial number changed"))
            << flipped(serial)
            << QStringLiteral(
                   "его подпись не проверяется ключом издателя (CN=Тестовый корневой УЦ, "
                   "O=ООО Тест УЦ, C=RU, E=ca@example.ru): сертификат изменён после выпуска");
        QTest::newRow(qPrintable(prefix + "public key changed"))
            << flipped(key)
            << QStringLiteral("его открытый ключ не является допустимым ключом своего набора параметров");
        QTest::newRow(qPrintable(prefix + "bytes after the certificate"))
            << user + "\r\n"
            << QStringLiteral(
                   "файл содержит не только сертификат, или сертификат записан с отступлениями "
                   "от правил DER и X.509");
    }
}

// A certificate given by file that is not the one its issuer made is refused with the reason before anything is
// written; the one as issued serves, and openssl reads what was made for it.
void TestConsoleTampered::hostileCertificateFile()
{
    QFETCH(QByteArray, certificate);
    QFETCH(QString, reason);
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    const bool encrypt = tag.startsWith(QLatin1String("-encr"));
    const QString certFile = path(tag + QStringLiteral(".cer"));
    QVERIFY(testutil::writeFile(certFile, certificate));
    const QString output = path(tag + QStringLiteral(".out"));
    const ProcessResult r = console({tag.section(QLatin1Char(' '), 0, 0), "-der", "-f", certFile, m_input, output});
    if (!reason.isEmpty()) {
        QCOMPARE(r.exitCode, 255);
        QVERIFY2(text(r.out).endsWith("\nСертификат из файла " + certFile + " не принят: " + reason + "\n"),
                 r.out.constData());
        QVERIFY(!QFile::exists(output));
        QCOMPARE(QDir(m_dir.path()).entryList({QFileInfo(output).fileName() + "*"}, QDir::Files | QDir::Hidden).size(),
                 0);
        return;
    }
    QCOMPARE(r.exitCode, 1);
    const QString recovered = output + QStringLiteral(".recovered");
    const ProcessResult check = encrypt ? openssl({"cms", "-decrypt", "-inform", "DER", "-in", output, "-recip",
                                                   pki("user.pem"), "-inkey", pki("user.key"), "-out", recovered})
                                        : openssl({"cms", "-verify", "-inform", "DER", "-in", output, "-binary",
                                                   "-CAfile", pki("root.pem"), "-out", recovered});
    QVERIFY2(check.exitCode == 0, check.err.constData());
    QCOMPARE(testutil::readFile(recovered), m_data);
}

QTEST_MAIN(TestConsoleTampered)
#include "tst_consoletampered.moc"
