// The verification report of the engine on messages made by openssl cms, by the engine itself and by other GOST
// software, and on tampered and malformed input.
#include "armor.h"
#include "cryptpluginimpl.h"
#include "dersurgery.h"
#include "reportvalues.h"
#include "tst_chain_support.h"
#include "tst_sign_support.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>
#include <QtTest>

using namespace testutil;

namespace {

// These are the signer names as they appear in the report keys: kIvanov for "user", kSidorov for
// "user512" and kPetrov for the countersigner "user2".
const QString kIvanov = QStringLiteral("Иванов Иван Иванович");
const QString kSidorov = QStringLiteral("Сидоров 512");
const QString kPetrov = QStringLiteral("Петров Пётр Петрович");
// The expected report texts are matched exactly, so any change to the engine's wording breaks
// these comparisons.
const QString kNoSignatures = QStringLiteral("Файл не содержит подписей");
const QString kRevoked = QStringLiteral("Сертификат был отозван.");
const QString kCertSignature = QStringLiteral("Подпись одного из сертификатов в цепочке сертификатов не верна.");
const QString kPartial = QStringLiteral("Цепочка сертификатов не полная.");

// The value of the first "field;value" line of a list with that field.
QString field(const QStringList& lines, const QString& name)
{
    // The prefix includes the semicolon, so a field does not match another field whose name only
    // starts with the same letters.
    for (const QString& line : lines) {
        if (line.startsWith(name + QLatin1Char(';')))
            return line.mid(name.size() + 1);
    }
    // The sentinel is not empty, so a field that is absent never equals an expected empty value.
    // The check of "Время создания" in twoSigners depends on this: the field must be present with
    // an empty value.
    return QStringLiteral("<missing>");
}

// The SHA-1 fingerprint of a PKI certificate as the report writes it.
QString fingerprint(const QString& name)
{
    // This hashes the DER .cer file and gives lower-case hex, as toHex writes it.
    return QString::fromLatin1(
        QCryptographicHash::hash(readFile(pki(name + ".cer")), QCryptographicHash::Sha1).toHex());
}

// The revocation date inter.crl gives for a PKI certificate, read by openssl, in local time as the report writes it.
QString revocationDate(const QString& name)
{
    // openssl prints "serial=…", and the part after '=' is the hex serial that openssl's CRL text
    // uses too.
    const QString serial = QString::fromLatin1(openssl({"x509", "-in", pki(name + ".pem"), "-noout", "-serial"}).out)
                               .trimmed()
                               .section('=', 1);
    const QString crl =
        QString::fromLatin1(openssl({"crl", "-in", pki("inter.crl"), "-inform", "DER", "-text", "-noout"}).out);
    // The date search starts at that serial's entry, so the first revocation date found after it
    // belongs to that entry.
    const int at = crl.indexOf("Serial Number: " + serial);
    const QRegularExpression date(QStringLiteral("Revocation Date: ([A-Za-z]+ +\\d+ [\\d:]+ \\d+) GMT"));
    const QRegularExpressionMatch m = date.match(crl, at);
    if (at < 0 || !m.hasMatch())
        return QStringLiteral("<no revocation date>");
    // simplified() removes the extra space openssl puts before a one-digit day, so "Jan  5 …" fits
    // the format "MMM d". The C locale keeps English month names whatever the system locale is.
    QDateTime utc = QLocale::c().toDateTime(m.captured(1).simplified(), QStringLiteral("MMM d hh:mm:ss yyyy"));
    utc.setTimeSpec(Qt::UTC);
    // The CRL gives GMT, and the report writes local time, so the date is converted before it is
    // compared.
    return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString status(const VerifyReport& report)
{
    // This is the overall result line of the general print list.
    return field(report.value("PrintData"), "SignStatus");
}

// The report with the random names of the temporary certificate copies masked.
VerifyReport masked(VerifyReport report)
{
    // The certificate copies get random names ending in ".tmp". The pattern stops at a quote, so
    // only the path inside href is replaced, which lets reports from separate verify calls compare
    // equal.
    static const QRegularExpression copy(QStringLiteral("[^\"]*\\.tmp"));
    for (QStringList& lines : report)
        lines.replaceInStrings(copy, QStringLiteral("COPY"));
    return report;
}

// "openssl dgst -r" prints the hex digest, a space and the file name; the part before the first
// space is the digest.
QString digest(const QString& option, const QByteArray& data, const QTemporaryDir& dir)
{
    writeFile(dir.filePath("dgst.in"), data);
    const QByteArray out = openssl({"dgst", option, "-r", dir.filePath("dgst.in")}).out;
    return QString::fromLatin1(out.left(out.indexOf(' ')));
}

}  // namespace

class TestVerify : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void twoSigners_data();
    void twoSigners();
    void signingTimeOfOpensslSigner();
    void formsGiveTheSameReport();
    void countersignature();
    void unreadableCountersignature();
    void tamperedContent();
    void alteredSignerCertificate();
    void revokedSigner_data();
    void revokedSigner();
    void revokedCountersigner();
    void changedExtension_data();
    void changedExtension();
    void changedCountersignerExtension();
    void detachedSignature();
    void emptyFileSignedAttached();
    void noSignatures_data();
    void noSignatures();
    void signerCertificateFromStores_data();
    void signerCertificateFromStores();
    void brokenInputNeverCrashes();
    void signingTimeOutsideValidity_data();
    void signingTimeOutsideValidity();
    void commentAndCertificateLines();
    void noSignedAttributesIsNoCriticalEvent();
    void markupFromCertificatesIsEscaped();
    void outsideSamples_data();
    void outsideSamples();
    void englishText();

private:
    // It returns an empty array when openssl fails, so the callers' isEmpty checks catch a signing
    // failure.
    QByteArray opensslSign(const QStringList& signers, const QByteArray& data, const QStringList& extra);
    QByteArray ourTwoSigners(const QByteArray& data);
    void useCaStore(const QStringList& items);

    // m_dir holds the openssl inputs and outputs. m_certs owns the imported certificate contexts
    // until cleanupTestCase. m_engine is created in initTestCase after the stores are set up.
    QTemporaryDir m_dir;
    QMap<QString, PCCERT_CONTEXT> m_certs;
    CryptPluginImpl* m_engine = nullptr;
};

QByteArray TestVerify::opensslSign(const QStringList& signers, const QByteArray& data, const QStringList& extra)
{
    writeFile(m_dir.filePath("sign.in"), data);
    // -binary keeps the content bytes as given. The extra options, such as -nodetach or -keyid, go
    // in before the signers.
    QStringList args = {"cms", "-sign", "-binary", "-in", m_dir.filePath("sign.in"), "-outform", "DER"};
    args << extra;
    // Each -signer/-inkey pair adds one signer, in the order the names are given.
    for (const QString& name : signers)
        args << "-signer" << pki(name + ".pem") << "-inkey" << pki(name + ".key");
    const ProcessResult r = openssl(args);
    return r.exitCode == 0 ? r.out : QByteArray();
}

QByteArray TestVerify::ourTwoSigners(const QByteArray& data)
{
    // The first signature is made with "user". The personal certificate is then switched to
    // "user512" for cosign, so the signers are ordered user, user512. If the switch fails, the
    // function returns an empty array.
    const QByteArray first = m_engine->sign(data, SignParams(), m_certs["user"]);
    if (!m_engine->setPersonalCert(m_certs["user512"]))
        return QByteArray();
    return m_engine->cosign(first);
}

// The CA store holds the root's CRL and the items given, nothing else.
void TestVerify::useCaStore(const QStringList& items)
{
    // The CA store folder under CAPI_HOME is wiped first, so no row sees certificates or CRLs left
    // over from another row. The root's CRL is always put back.
    QDir(qEnvironmentVariable("CAPI_HOME") + QStringLiteral("/stores/CA")).removeRecursively();
    QVERIFY(chaintest::putAll(QStringList{"CA=root.crl"} + items));
}

void TestVerify::initTestCase()
{
    QVERIFY(m_dir.isValid());
    chaintest::offline();
    QVERIFY(chaintest::putAll({"ROOT=root.cer", "CA=root.crl"}));
    // The four certificates are imported once. Later tests look them up by these names, and the
    // case stops if any of them fails to import.
    for (const char* name : {"user", "user2", "user512", "user2001"}) {
        m_certs[name] = signtest::importedCert(name);
        QVERIFY2(m_certs[name], name);
    }
    // The engine is created only after the trusted root and its CRL are installed.
    m_engine = new CryptPluginImpl;
    QVERIFY(m_engine->init());
}

void TestVerify::cleanupTestCase()
{
    delete m_engine;
    // The engine is deleted first; then every context taken from importedCert is released.
    for (PCCERT_CONTEXT c : m_certs)
        CertFreeCertificateContext(c);
}

void TestVerify::twoSigners_data()
{
    QTest::addColumn<QString>("maker");
    QTest::newRow("openssl cms -sign") << "openssl";
    QTest::newRow("sign and cosign") << "ours";
}

void TestVerify::twoSigners()
{
    QFETCH(QString, maker);
    const QByteArray data = "Два подписанта\n" + QByteArray(2000, 'q');
    // Both makers put the signers in the same order, so "Подпись1" is user and "Подпись2" is
    // user512 in either row.
    const QByteArray message =
        maker == "openssl" ? opensslSign({"user", "user512"}, data, {"-nodetach"}) : ourTwoSigners(data);
    QVERIFY(!message.isEmpty());
    QByteArray content;
    const VerifyReport report = m_engine->verify(message, content, false);
    // On failure, the error lines are joined into the test message.
    QVERIFY2(!report.contains("SignError"), qPrintable(report.value("SignError").join('|')));
    QCOMPARE(content, data);
    const QStringList general = report.value("PrintData");
    // The first line of the general print list names the provider, and the second gives the signer
    // count.
    QCOMPARE(general.value(0), QStringLiteral("provider;Проверка осуществлена с помощью криптопровайдера %1")
                                   .arg(m_engine->getProviderName()));
    QCOMPARE(general.value(1), QStringLiteral("signcount;2"));
    QCOMPARE(status(report), QStringLiteral("Подписи математически верны"));

    const QStringList first = report.value("Подпись1: " + kIvanov);
    const QStringList second = report.value("Подпись2: " + kSidorov);
    QCOMPARE(first.size(), 11);
    QCOMPARE(second.size(), 11);
    QCOMPARE(first.value(0), QStringLiteral("Результат проверки: подпись математически верна"));
    QCOMPARE(first.value(1), QStringLiteral("Организация: ООО Ромашка"));
    QCOMPARE(first.value(2), QStringLiteral("Должность: Бухгалтер"));
    QCOMPARE(first.value(8), QStringLiteral("Тип сертификата: не квалифицированный"));
    QCOMPARE(first.value(9), QString());
    QVERIFY(first.value(10).startsWith("<a href=\"") && first.value(10).endsWith(".tmp\">подробнее</a>"));
    // The text between the first and second quote is the href path, and the copy there must be
    // byte-for-byte equal to the PKI certificate.
    const QString copy = first.value(10).section('"', 1, 1);
    QCOMPARE(readFile(copy), readFile(pki("user.cer")));
    // The copies live in a folder of this process that only its owner can enter.
    const QFileInfo copyFolder(QFileInfo(copy).absolutePath());
    // The copy folder's parent is the system temp directory. Both are compared in canonical form,
    // so symbolic links do not break the check.
    QCOMPARE(QFileInfo(copyFolder.absolutePath()).canonicalFilePath(), QFileInfo(QDir::tempPath()).canonicalFilePath());
    const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFile::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // Masking with owner|others keeps only these nine bits; they must equal the owner-only set,
    // for example 0700.
    QCOMPARE(copyFolder.permissions() & (owner | others), owner);

    const QStringList print0 = report.value("PrintData_0");
    const QStringList print1 = report.value("PrintData_1");
    // Each per-signer print list has 16 fields. The hash follows each signer's algorithm: GOST
    // 2012 256-bit for user and 512-bit for user512.
    QCOMPARE(print0.size(), 16);
    QCOMPARE(print1.size(), 16);
    QCOMPARE(field(print0, "hash"), digest("-md_gost12_256", data, m_dir));
    QCOMPARE(field(print1, "hash"), digest("-md_gost12_512", data, m_dir));
    QCOMPARE(field(print0, "Результат проверки"), QStringLiteral("Подпись математически верна"));
    QCOMPARE(field(print0, "email"), QStringLiteral("ivanov@example.ru"));
    QCOMPARE(field(print0, "Revoked"), QStringLiteral("Проверка пройдена успешно"));
    QCOMPARE(field(print0, "Алгоритм подписи"), QStringLiteral("1.2.643.7.1.1.3.2"));
    QCOMPARE(print0.value(15),
             "fingerprint;" + QCryptographicHash::hash(readFile(pki("user.cer")), QCryptographicHash::Sha1).toHex());
    QCOMPARE(field(print0, "Время создания").isEmpty(), maker == "ours");
    QCOMPARE(first.value(6).isEmpty(), maker == "ours");
}

void TestVerify::signingTimeOfOpensslSigner()
{
    const QByteArray message = opensslSign({"user"}, "timed", {"-nodetach"});
    writeFile(m_dir.filePath("timed.der"), message);
    const QString printed = QString::fromUtf8(
        openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", m_dir.filePath("timed.der")}).out);
    const QRegularExpressionMatch m =
        QRegularExpression("UTCTIME:(\\w{3} +\\d+ \\d\\d:\\d\\d:\\d\\d \\d{4}) GMT").match(printed);
    QVERIFY(m.hasMatch());
    QDateTime utc = QLocale::c().toDateTime(m.captured(1).simplified(), "MMM d hh:mm:ss yyyy");
    utc.setTimeSpec(Qt::UTC);
    const QString moscow = utc.toTimeZone(QTimeZone("Europe/Moscow")).toString("yyyy-MM-dd hh:mm:ss");

    QByteArray content;
    const VerifyReport report = m_engine->verify(message, content, false);
    QCOMPARE(field(report.value("PrintData_0"), "Время создания"), moscow);
    QCOMPARE(report.value("Подпись1: " + kIvanov).value(6), "Время создания электронной подписи: " + moscow);
    QCOMPARE(m_engine->getSigningTime(message, 0), moscow);
    QVERIFY(!report.contains("SignError"));
}

void TestVerify::formsGiveTheSameReport()
{
    // Countersigning the signer at index 1 gives the key "Подпись2: countersig …".
    QByteArray der = ourTwoSigners("forms");
    der = m_engine->countersign(der, 1);
    QVERIFY(!der.isEmpty());
    QByteArray content;
    const VerifyReport fromDer = masked(m_engine->verify(der, content, false));
    QVERIFY(fromDer.contains("Подпись2: countersig " + kSidorov));
    // Three text forms of the same DER are tried: base64 split into lines, single-line base64 and
    // PEM armour. Each must give the same masked report and the same content.
    for (const QByteArray& form : {base64Lines(der), der.toBase64(), m_engine->armor(der, "PKCS7 SIGNED")}) {
        QByteArray other;
        QCOMPARE(masked(m_engine->verify(form, other, false)), fromDer);
        QCOMPARE(other, QByteArray("forms"));
    }
}

void TestVerify::countersignature()
{
    QByteArray message = ourTwoSigners("countersigned content");
    QVERIFY(m_engine->setPersonalCert(m_certs["user2"]));
    // Only signer 0 is countersigned. The check below confirms that signer 1 gets no
    // countersignature key.
    message = m_engine->countersign(message, 0);
    QVERIFY(!message.isEmpty());
    QByteArray content;
    VerifyReport report = m_engine->verify(message, content, false);
    QVERIFY(!report.contains("SignError"));
    QVERIFY(!report.contains("Подпись2: countersig " + kSidorov));
    QStringList lines = report.value("Подпись1: countersig " + kIvanov);
    // A countersignature's display list has 9 lines. It begins with the countersigner's name and
    // ends with the certificate link.
    QCOMPARE(lines.size(), 9);
    QCOMPARE(lines.value(0), kPetrov);
    QCOMPARE(lines.value(1), QStringLiteral("Организация: АО Лютик"));
    QVERIFY(lines.value(8).endsWith(".tmp\">подробнее</a>"));

    // One changed byte of the countersignature's value: the countersignature no longer holds, the signers do.
    const QByteArray counter = signtest::countersignatures(signtest::signerInfos(message).value(0)).value(0);
    // The content of the first field with tag 0x04 is found in the message by search. at > 0
    // confirms it was found.
    const QByteArray value = signtest::fieldContent(counter, 0x04);
    const int at = message.indexOf(value);
    QVERIFY(!value.isEmpty() && at > 0);
    // XOR with 0x01 flips a single bit ten bytes into the value, and every length stays as it was.
    message[at + 10] = static_cast<char>(message[at + 10] ^ 0x01);
    report = m_engine->verify(message, content, false);
    lines = report.value("Подпись1: countersig " + kIvanov);
    QCOMPARE(lines.value(0), QStringLiteral("Ошибка. Подпись математически не верна"));
    QCOMPARE(lines.value(1), kPetrov);
    // The signers' own values hold; the message does not, for the countersignature vouches for nothing.
    QCOMPARE(report.value("Подпись1: " + kIvanov).value(0),
             QStringLiteral("Результат проверки: подпись математически верна"));
    // SignError holds exactly one line: "Заверяющая подпись: " followed by the countersignature's
    // own first line.
    QCOMPARE(report.value("SignError"), QStringList("Заверяющая подпись: Ошибка. Подпись математически не верна"));
    QCOMPARE(status(report), QStringLiteral("Подписи не верны"));
}

// A countersignature with one of its tags changed (every length as it was) fails wherever the change lands: it is
// never taken for absent, and one that cannot be read is named as such.
void TestVerify::unreadableCountersignature()
{
    QByteArray message = ourTwoSigners("countersigned content");
    QVERIFY(m_engine->setPersonalCert(m_certs["user2"]));
    message = m_engine->countersign(message, 0);
    const dertest::Tlv counter = dertest::firstCountersignature(message);
    // The countersignature must start with a SEQUENCE tag.
    QVERIFY(counter.tag == 0x30);

    // Its version's INTEGER made an OCTET STRING: the countersignature no longer decodes.
    const dertest::Tlv version = dertest::children(message, counter).value(0);
    // Its first child must be the version INTEGER before its tag is changed.
    QCOMPARE(version.tag, 0x02);
    QByteArray content;
    // The report for this case is pinned to exactly two lines, both for the countersignature and
    // in SignError.
    VerifyReport report = m_engine->verify(dertest::withTagChanged(message, version.start), content, false);
    const QString unreadable = QStringLiteral("Заверяющая подпись повреждена и не может быть прочитана");
    QCOMPARE(report.value("Подпись1: countersig " + kIvanov),
             QStringList({QStringLiteral("Ошибка при проверке заверяющей подписи!"), unreadable}));
    QCOMPARE(report.value("SignError"),
             QStringList({QStringLiteral("Заверяющая подпись: Ошибка при проверке заверяющей подписи!"), unreadable}));
    QCOMPARE(status(report), QStringLiteral("Подписи не верны"));
    // The values both programs decide by: the signers hold, the countersignature of the first does not.
    QCOMPARE(report.value(reportvalues::verifiedKey(0)), QStringList({"1", "0"}));
    QCOMPARE(report.value(reportvalues::verifiedKey(1)), QStringList("1"));
    QCOMPARE(reportvalues::countersignatureLinesKey(report, 0), "Подпись1: countersig " + kIvanov);
    // A countersignature that cannot be decoded gets no print list of its own.
    QVERIFY(!report.contains("PrintData_0_countersig"));

    // Every other tag of it: when the signers are read, the countersignature is always named. It fails, and the
    // message with it, unless the tag was an algorithm's NULL parameters, which nothing signed covers.
    const QList<int> tags = dertest::tagPositions(message, counter);
    // More than 20 tags makes sure the walk really covers the countersignature structure.
    QVERIFY(tags.size() > 20);
    int parameters = 0;
    for (int pos : tags) {
        report = m_engine->verify(dertest::withTagChanged(message, pos), content, false);
        const QString where = QStringLiteral("tag %1 of %2 at %3").arg(tags.indexOf(pos)).arg(tags.size()).arg(pos);
        // Whenever the signers can still be read, the countersignature must still be named,
        // however its tag was damaged.
        if (reportvalues::signerCount(report) > 0)
            QVERIFY2(reportvalues::hasCountersignature(report, 0), qPrintable(where));
        // Changing a NULL tag is the only change allowed to pass; the SignError and holds checks
        // are skipped for it.
        if (message.at(pos) == 0x05) {
            ++parameters;
            continue;
        }
        QVERIFY2(report.contains("SignError"), qPrintable(where));
        if (reportvalues::signerCount(report) > 0)
            QVERIFY2(!reportvalues::countersignatureHolds(report, 0), qPrintable(where));
    }
    // Exactly two such NULL positions are expected within the countersignature.
    QCOMPARE(parameters, 2);
}

void TestVerify::tamperedContent()
{
    const QByteArray data = "Сумма к оплате: 100 рублей";
    QByteArray message = opensslSign({"user"}, data, {"-nodetach"});
    // This finds the first "100" in the attached content. Turning its first digit into '9' changes
    // the signed data without changing any length.
    const int at = message.indexOf("100");
    QVERIFY(at > 0);
    message[at] = '9';
    QByteArray content;
    const VerifyReport report = m_engine->verify(message, content, false);
    QCOMPARE(report.value("SignError"), QStringList("Подпись некорректна."));
    QCOMPARE(report.value("Подпись1: " + kIvanov).value(0),
             QStringLiteral("Результат проверки: подпись содержит ошибки"));
    QCOMPARE(field(report.value("PrintData_0"), "Результат проверки"), QStringLiteral("Подпись содержит ошибки"));
    QCOMPARE(status(report), QStringLiteral("Подпись не верна"));
}

// The organisation in the embedded signer certificate changed: the signature value still checks out with the key,
// but the certificate does not verify against its issuer, so the signer is not reported as verified. The genuine
// certificate verified against the same issuer just before, in the same process, must not vouch for the altered one.
void TestVerify::alteredSignerCertificate()
{
    // This signature is made with the unaltered certificate and is verified first.
    QByteArray message = opensslSign({"user"}, "Договор", {"-nodetach"});
    QByteArray content;
    const VerifyReport genuine = m_engine->verify(message, content, false);
    QVERIFY2(!genuine.contains("SignError"), qPrintable(genuine.value("SignError").join('|')));
    QVERIFY(!field(genuine.value("PrintData_0"), "Revoked")
                 .contains(QStringLiteral("Подпись одного из сертификатов в цепочке сертификатов не верна.")));

    const QByteArray organisation = QStringLiteral("Ромашка").toUtf8();
    // The organisation appears once, so the replacement touches only the embedded certificate.
    // Both names are 7 Cyrillic letters, 14 bytes in UTF-8, so the DER lengths still fit.
    QCOMPARE(message.count(organisation), 1);
    message.replace(organisation, QStringLiteral("Василёк").toUtf8());
    const VerifyReport report = m_engine->verify(message, content, false);
    QCOMPARE(report.value("SignError"), QStringList("Подпись некорректна."));
    QCOMPARE(report.value("Подпись1: " + kIvanov).value(0),
             QStringLiteral("Результат проверки: подпись содержит ошибки"));
    QCOMPARE(field(report.value("PrintData_0"), "Результат проверки"), QStringLiteral("Подпись содержит ошибки"));
    QVERIFY(field(report.value("PrintData_0"), "Revoked")
                .contains(QStringLiteral("Подпись одного из сертификатов в цепочке сертификатов не верна.")));
    QVERIFY(status(report).startsWith(QStringLiteral("Подпись не верна")));
}

void TestVerify::revokedSigner_data()
{
    QTest::addColumn<QString>("signer");
    QTest::addColumn<QStringList>("caStore");
    QTest::addColumn<bool>("revoked");
    // qrevoked is listed in inter.crl. qual has the same issuer but is not listed.
    QTest::newRow("revoked") << "qrevoked" << QStringList{"CA=inter.cer", "CA=inter.crl"} << true;
    QTest::newRow("not listed") << "qual" << QStringList{"CA=inter.cer", "CA=inter.crl"} << false;
    // Without a current list of the issuer the status is unknown: reported, but no failure.
    QTest::newRow("status unknown") << "qrevoked" << QStringList{"CA=inter.cer"} << false;
}

// A signer certificate listed in its issuer's current CRL: the signature does not pass, whatever its value says.
void TestVerify::revokedSigner()
{
    QFETCH(QString, signer);
    QFETCH(QStringList, caStore);
    QFETCH(bool, revoked);
    // The CA store is replaced for this row and reset to the root CRL alone at the end.
    useCaStore(caStore);
    const QByteArray message = opensslSign({signer}, "Платёжное поручение", {"-nodetach"});
    QVERIFY(!message.isEmpty());
    QByteArray content;
    const VerifyReport report = m_engine->verify(message, content, false);
    // The display key includes the signer's name, so the first key starting with "Подпись1: " is
    // used.
    const QString display = report.keys().filter("Подпись1: ").value(0);
    QVERIFY(!display.isEmpty());
    QCOMPARE(report.value("SignError"), revoked ? QStringList(kRevoked) : QStringList());
    QCOMPARE(report.value(display).value(0), revoked
                                                 ? QStringLiteral("Результат проверки: подпись содержит ошибки")
                                                 : QStringLiteral("Результат проверки: подпись математически верна"));
    QCOMPARE(field(report.value("PrintData_0"), "Результат проверки"),
             revoked ? QStringLiteral("Подпись содержит ошибки") : QStringLiteral("Подпись математически верна"));
    QCOMPARE(field(report.value("PrintData_0"), "Revoked").contains(kRevoked), revoked);
    QCOMPARE(status(report).startsWith(QStringLiteral("Подпись не верна")), revoked);
    // The first entry of ChainProblem_0 is "revoked" only in the revoked row.
    QCOMPARE(report.value("ChainProblem_0").value(0) == QLatin1String("revoked"), revoked);
    if (revoked) {
        // The signer stays named, with the date and the reason its issuer's list gives for the revocation.
        const QStringList print = report.value("PrintData_0");
        QCOMPARE(field(print, "Организация"), QStringLiteral("ООО Ромашка"));
        QCOMPARE(field(print, "ИНН"), QStringLiteral("771234567891"));
        QCOMPARE(field(print, "fingerprint"), fingerprint(signer));
        const QString chain = field(print, "Revoked");
        // The expected date comes from openssl reading the same CRL, converted to local time.
        QVERIFY2(chain.contains(QStringLiteral("Дата отзыва: ") + revocationDate(signer)), qPrintable(chain));
        QVERIFY(chain.contains(QStringLiteral("Причина отзыва: компрометация ключа\n")));
        // The display list repeats the whole chain text after "Сертификат содержит ошибки: ".
        QVERIFY(report.value(display).contains("Сертификат содержит ошибки: " + chain));
    }
    useCaStore({});
}

// A countersignature by a revoked certificate is marked bad; the signers it vouches for stand as they are.
void TestVerify::revokedCountersigner()
{
    useCaStore({"CA=inter.cer", "CA=inter.crl"});
    // The revoked certificate is imported only for this test and is not kept in m_certs.
    PCCERT_CONTEXT revoked = signtest::importedCert("qrevoked");
    QVERIFY(revoked);
    // ourTwoSigners leaves user512 as the personal certificate, so the revoked one is set after it
    // and countersigns signer 0.
    QByteArray message = ourTwoSigners("countersigned by a revoked certificate");
    // The result is saved so the context is released before QVERIFY, which returns early on
    // failure.
    const bool chosen = m_engine->setPersonalCert(revoked);
    CertFreeCertificateContext(revoked);
    QVERIFY(chosen);
    message = m_engine->countersign(message, 0);
    QVERIFY(!message.isEmpty());
    QByteArray content;
    const VerifyReport report = m_engine->verify(message, content, false);
    // The message fails for it; the countersigner is named with its revocation, the signers keep their own lines.
    QCOMPARE(report.value("SignError"), QStringList("Заверяющая подпись: Ошибка. Сертификат был отозван."));
    QCOMPARE(status(report), QStringLiteral("Подписи не верны"));
    const QStringList lines = report.value("Подпись1: countersig " + kIvanov);
    QCOMPARE(lines.value(0), QStringLiteral("Ошибка. Сертификат был отозван."));
    QCOMPARE(lines.value(1), QStringLiteral("Отозванный Тест"));
    QVERIFY(lines.contains(QStringLiteral("ИНН: 771234567891")));
    // ChainProblem_0 lists signer 0 and then its countersigner; signer 1 has only its own "none".
    QCOMPARE(report.value("ChainProblem_0"), QStringList({"none", "revoked"}));
    QCOMPARE(report.value("ChainProblem_1"), QStringList("none"));
    // The countersignature gets its own print list, under the "_countersig" suffix.
    const QStringList print = report.value("PrintData_0_countersig");
    QCOMPARE(field(print, "Результат проверки"), QStringLiteral("Подпись содержит ошибки"));
    QCOMPARE(field(print, "ИНН"), QStringLiteral("771234567891"));
    QCOMPARE(field(print, "fingerprint"), fingerprint("qrevoked"));
    QVERIFY(field(print, "Revoked").contains(QStringLiteral("Причина отзыва: компрометация ключа")));
    QCOMPARE(field(report.value("PrintData_0"), "Результат проверки"), QStringLiteral("Подпись математически верна"));
    useCaStore({});
}

void TestVerify::changedExtension_data()
{
    QTest::addColumn<QString>("signer");
    QTest::addColumn<QByteArray>("oid");
    QTest::addColumn<QStringList>("caStore");
    QTest::addColumn<bool>("issuerAtHand");
    const QStringList inter{"CA=inter.cer", "CA=inter.crl"};
    // Each row names the extension by its identifier bytes for withExtensionBitChanged. "issuer an
    // intermediate" puts qual's issuer in the CA store. "issuer nowhere" leaves it out, so only a
    // partial chain can be built.
    QTest::newRow("key usage") << "user" << QByteArray("\x55\x1D\x0F") << QStringList() << true;
    QTest::newRow("basic constraints") << "user" << QByteArray("\x55\x1D\x13") << QStringList() << true;
    QTest::newRow("authority key identifier") << "user" << QByteArray("\x55\x1D\x23") << QStringList() << true;
    QTest::newRow("subject key identifier") << "user" << QByteArray("\x55\x1D\x0E") << QStringList() << true;
    QTest::newRow("issuer an intermediate") << "qual" << QByteArray("\x55\x1D\x23") << inter << true;
    QTest::newRow("issuer nowhere") << "qual" << QByteArray("\x55\x1D\x23") << QStringList() << false;
}

// One bit of an extension of the signer certificate changed: the issuer found by name, wherever its key identifier
// points, denies the certificate, so the signature is not verified. A certificate whose issuer is nowhere at hand
// gets only the partial chain, as before.
void TestVerify::changedExtension()
{
    QFETCH(QString, signer);
    QFETCH(QByteArray, oid);
    QFETCH(QStringList, caStore);
    QFETCH(bool, issuerAtHand);
    useCaStore(caStore);
    QByteArray message = opensslSign({signer}, "Акт сверки", {"-nodetach"});
    // The certificate must appear exactly once in the message, so replace swaps only the embedded
    // copy.
    const QByteArray cert = readFile(pki(signer + ".cer"));
    const QByteArray altered = dertest::withExtensionBitChanged(cert, oid);
    QVERIFY(altered != cert);
    QCOMPARE(message.count(cert), 1);
    message.replace(cert, altered);
    QByteArray content;
    const VerifyReport report = m_engine->verify(message, content, false);
    const QString chain = field(report.value("PrintData_0"), "Revoked");
    // issuerAtHand decides between a certificate-signature failure and a partial chain. Only the
    // first makes SignError and the overall status fail.
    QCOMPARE(chain.contains(kCertSignature), issuerAtHand);
    QCOMPARE(chain.contains(kPartial), !issuerAtHand);
    QCOMPARE(report.value("SignError"), issuerAtHand ? QStringList("Подпись некорректна.") : QStringList());
    QCOMPARE(status(report).startsWith(QStringLiteral("Подпись не верна")), issuerAtHand);
    useCaStore({});
}

// The same for the certificate of a countersigner: the countersignature is marked bad, the signers stand.
void TestVerify::changedCountersignerExtension()
{
    QByteArray message = ourTwoSigners("countersigned content");
    QVERIFY(m_engine->setPersonalCert(m_certs["user2"]));
    message = m_engine->countersign(message, 0);
    // Only the countersigner's certificate is changed; user and user512 stay as they were.
    const QByteArray cert = readFile(pki("user2.cer"));
    QCOMPARE(message.count(cert), 1);
    message.replace(cert, dertest::withExtensionBitChanged(cert, "\x55\x1D\x23"));
    QByteArray content;
    const VerifyReport report = m_engine->verify(message, content, false);
    QCOMPARE(
        report.value("SignError"),
        QStringList("Заверяющая подпись: Ошибка. Подпись одного из сертификатов в цепочке сертификатов не верна."));
    const QStringList lines = report.value("Подпись1: countersig " + kIvanov);
    QCOMPARE(lines.value(0), QStringLiteral("Ошибка. Подпись одного из сертификатов в цепочке сертификатов не верна."));
    QCOMPARE(lines.value(1), kPetrov);
    QVERIFY(lines.value(8).contains(kCertSignature));
}

void TestVerify::detachedSignature()
{
    const QByteArray data = "detached content";
    SignParams params;
    params.detached = true;
    const QByteArray signature = m_engine->sign(data, params, m_certs["user2001"]);
    QVERIFY(!signature.isEmpty());
    QByteArray content;
    // Without content, verify only reports "DetachedSign": the report holds exactly two keys, and
    // the general list holds the provider and count lines.
    VerifyReport report = m_engine->verify(signature, content, false);
    QCOMPARE(report.value("SignError"), QStringList("DetachedSign"));
    QCOMPARE(report.value("PrintData").size(), 2);
    QCOMPARE(report.value("PrintData").value(1), QStringLiteral("signcount;1"));
    QCOMPARE(report.size(), 2);

    content = data;
    // With the last argument true, content is taken as the detached data to check against.
    report = m_engine->verify(signature, content, true);
    QVERIFY(!report.contains("SignError"));
    QCOMPARE(status(report), QStringLiteral("Подпись математически верна"));
    QCOMPARE(field(report.value("PrintData_0"), "Алгоритм подписи"), QStringLiteral("1.2.643.7.1.1.3.2"));
    content = "other content";
    report = m_engine->verify(signature, content, true);
    QCOMPARE(report.value("SignError"), QStringList("Подпись некорректна."));

    // An openssl detached signature with signed attributes, given the wrong content.
    const QByteArray theirs = opensslSign({"user512"}, data, {});
    // A single appended byte is enough to make the check fail.
    content = data + "!";
    report = m_engine->verify(theirs, content, true);
    QCOMPARE(report.value("SignError"), QStringList("Подпись некорректна."));
}

void TestVerify::emptyFileSignedAttached()
{
    // The content starts out as "stale" to show that verify clears it for an empty attached file.
    const QByteArray message = opensslSign({"user"}, QByteArray(), {"-nodetach"});
    QVERIFY(!message.isEmpty());
    QByteArray content = "stale";
    const VerifyReport report = m_engine->verify(message, content, false);
    QVERIFY2(!report.contains("SignError"), qPrintable(report.value("SignError").join('|')));
    QCOMPARE(status(report), QStringLiteral("Подпись математически верна"));
    QVERIFY(content.isEmpty());
}

void TestVerify::noSignatures_data()
{
    QTest::addColumn<QByteArray>("input");
    writeFile(m_dir.filePath("plain"), "plain");
    // Enveloped data and a certificate bundle from crl2pkcs7 are CMS structures but have no
    // signers, so both are reported as unsigned, like garbage.
    QTest::newRow("enveloped") << openssl({"cms", "-encrypt", "-binary", "-gost89", "-in", m_dir.filePath("plain"),
                                           "-outform", "DER", pki("user.pem")})
                                      .out;
    QTest::newRow("garbage") << QByteArray("this is no signature at all");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("certificate bundle")
        << openssl({"crl2pkcs7", "-nocrl", "-certfile", pki("user.pem"), "-outform", "DER"}).out;
    // The 4096 random bytes come from the global generator and differ on every run.
    QByteArray random(4096, '\0');
    for (int i = 0; i < random.size(); ++i)
        random[i] = static_cast<char>(QRandomGenerator::global()->generate());
    QTest::newRow("random") << random;
}

void TestVerify::noSignatures()
{
    QFETCH(QByteArray, input);
    QByteArray content;
    const VerifyReport report = m_engine->verify(input, content, false);
    QCOMPARE(report.value("SignError"), QStringList(kNoSignatures));
    // The report holds only two keys here: PrintData and SignError.
    QCOMPARE(report.value("PrintData").size(), 2);
    QCOMPARE(status(report), kNoSignatures);
    QCOMPARE(report.size(), 2);
}

void TestVerify::signerCertificateFromStores_data()
{
    QTest::addColumn<QString>("signer");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("stores");
    QTest::addColumn<QString>("missing");
    // -nocerts leaves the certificates out of the message, and -keyid names the signer by its
    // subject key identifier instead of by issuer and serial.
    const QStringList noCerts{"-nodetach", "-nocerts"};
    const QStringList keyId{"-nodetach", "-keyid"};
    const QStringList keyIdNoCerts{"-nodetach", "-keyid", "-nocerts"};
    // Rows with no extra stores depend on the certificates imported in initTestCase. The
    // AddressBook rows add their signer to that store first.
    QTest::newRow("no certificates, signer in My") << "user" << noCerts << QStringList() << QString();
    QTest::newRow("key identifier") << "user512" << keyId << QStringList() << QString();
    QTest::newRow("key identifier, signer in My") << "user2" << keyIdNoCerts << QStringList() << QString();
    QTest::newRow("no certificates, signer in AddressBook")
        << "highserial" << noCerts << QStringList{"AddressBook=highserial.cer"} << QString();
    QTest::newRow("key identifier, signer in AddressBook")
        << "exp14" << keyIdNoCerts << QStringList{"AddressBook=exp14.cer"} << QString();
    // Each "nowhere" row gives the text the second error line must contain: the serial number, or
    // the start of the key identifier.
    QTest::newRow("issuer and serial, nowhere") << "exp29" << noCerts << QStringList() << "серийный номер: 4029";
    QTest::newRow("key identifier, nowhere") << "exp30" << keyIdNoCerts << QStringList() << "идентификатор ключа: ";
}

// Signatures made by openssl without certificates or naming their signer by key identifier: the signer's
// certificate is taken from the user's stores; when it is nowhere, the report says so and names it.
void TestVerify::signerCertificateFromStores()
{
    QFETCH(QString, signer);
    QFETCH(QStringList, options);
    QFETCH(QStringList, stores);
    QFETCH(QString, missing);
    // The certificates put here are not removed afterwards.
    QVERIFY(chaintest::putAll(stores));
    const QByteArray message = opensslSign({signer}, "Счёт на оплату", options);
    QVERIFY(!message.isEmpty());
    QByteArray content;
    const VerifyReport report = m_engine->verify(message, content, false);
    // The content is extracted even when the signer's certificate cannot be found.
    QCOMPARE(content, QByteArray("Счёт на оплату"));
    if (missing.isEmpty()) {
        QVERIFY2(!report.contains("SignError"), qPrintable(report.value("SignError").join('|')));
        QCOMPARE(field(report.value("PrintData_0"), "Результат проверки"),
                 QStringLiteral("Подпись математически верна"));
        QCOMPARE(field(report.value("PrintData_0"), "fingerprint"), fingerprint(signer));
        QCOMPARE(status(report), QStringLiteral("Подпись математически верна"));
        return;
    }
    const QStringList errors = report.value("SignError");
    QCOMPARE(errors.value(0),
             QStringLiteral("Сертификат подписи не найден ни в подписи, ни в хранилищах сертификатов"));
    QVERIFY2(errors.value(1).startsWith(QStringLiteral("Сертификат подписи: ")), qPrintable(errors.value(1)));
    QVERIFY2(errors.value(1).contains(missing), qPrintable(errors.value(1)));
    if (options.contains("-keyid")) {
        // The key identifier as openssl reads it from the certificate.
        const QString ski = QString::fromLatin1(
            openssl({"x509", "-in", pki(signer + ".pem"), "-noout", "-ext", "subjectKeyIdentifier"}).out);
        // openssl prints a header line and then the colon-separated hex. The colons are removed
        // and the hex is lower-cased before it is compared with the end of the error line.
        const QString hex = ski.section('\n', 1).remove(':').trimmed().toLower();
        QVERIFY(!hex.isEmpty());
        QVERIFY2(errors.value(1).endsWith(hex), qPrintable(errors.value(1) + " / " + hex));
    }
    QCOMPARE(field(report.value("PrintData_0"), "Результат проверки"), QStringLiteral("Подпись содержит ошибки"));
    QCOMPARE(status(report), QStringLiteral("Подпись не верна"));
}

void TestVerify::brokenInputNeverCrashes()
{
    // Prefixes of 1, 98, 195 … bytes are tried. Each must give a SignError. The other calls only
    // have to return.
    const QByteArray message = ourTwoSigners(QByteArray(3000, 'b'));
    QVERIFY(!message.isEmpty());
    for (int cut = 1; cut < message.size(); cut += 97) {
        QByteArray content;
        const VerifyReport report = m_engine->verify(message.left(cut), content, false);
        QVERIFY(report.contains("SignError"));
        m_engine->verifyCountersigns(message.left(cut), 0, QByteArray());
        m_engine->getSigningTime(message.left(cut), 0);
        m_engine->getSignComment(message.left(cut), 0);
    }
    // Flipped bytes anywhere in the structure.
    for (int at = 0; at < message.size(); at += 53) {
        QByteArray spoilt = message;
        spoilt[at] = static_cast<char>(spoilt[at] ^ 0xFF);
        QByteArray content;
        m_engine->verify(spoilt, content, false);
    }
}

void TestVerify::signingTimeOutsideValidity_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<bool>("outside");
    // The rows assume that the "user" certificate is valid now but neither five years earlier nor
    // five years later.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QTest::newRow("now") << now << false;
    QTest::newRow("before NotBefore") << now.addYears(-5) << true;
    QTest::newRow("after NotAfter") << now.addYears(5) << true;
}

void TestVerify::signingTimeOutsideValidity()
{
    QFETCH(QDateTime, time);
    QFETCH(bool, outside);
    // FILETIME counts 100-nanosecond ticks from 1601. Adding the milliseconds between 1601 and
    // 1970 and multiplying by 10000 converts the time; for example, the Unix epoch gives
    // 116444736000000000.
    const qint64 ticks = (time.toMSecsSinceEpoch() + 11644473600000LL) * 10000;
    // The 64-bit tick count is split into its low and high 32-bit halves.
    FILETIME ft = {static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    BYTE encoded[64];
    // encodedSize goes in as the buffer size and comes back as the encoded length.
    DWORD encodedSize = sizeof encoded;
    QVERIFY(
        CryptEncodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, szOID_RSA_signingTime, &ft, encoded, &encodedSize));
    CRYPT_ATTR_BLOB value = {encodedSize, encoded};
    // The attribute carries one value, the encoded signing time.
    CRYPT_ATTRIBUTE attr = {const_cast<char*>(szOID_RSA_signingTime), 1, &value};
    PCCERT_CONTEXT cert = m_certs["user"];
    CRYPT_SIGN_MESSAGE_PARA para = {};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para.pSigningCert = cert;
    // The hash is GOST 2012 256-bit, matching the "user" key.
    para.HashAlgorithm.pszObjId = const_cast<char*>(szOID_CP_GOST_R3411_12_256);
    // The signing certificate is included in the message.
    para.cMsgCert = 1;
    para.rgpMsgCert = &cert;
    para.cAuthAttr = 1;
    para.rgAuthAttr = &attr;
    const QByteArray data = "timed";
    const BYTE* blocks[] = {reinterpret_cast<const BYTE*>(data.constData())};
    DWORD sizes[] = {static_cast<DWORD>(data.size())};
    DWORD size = 0;
    // The first call, with a null buffer, returns the size; the second fills the buffer. The
    // resize then keeps only the bytes actually written.
    QVERIFY(CryptSignMessage(&para, FALSE, 1, blocks, sizes, nullptr, &size));
    QByteArray message(static_cast<int>(size), '\0');
    QVERIFY(CryptSignMessage(&para, FALSE, 1, blocks, sizes, reinterpret_cast<BYTE*>(message.data()), &size));
    message.resize(static_cast<int>(size));

    QByteArray content;
    const VerifyReport report = m_engine->verify(message, content, false);
    const QStringList expected = outside ? QStringList(
                                     "Подпись создана, когда время действия сертификата не наступило "
                                     "или истекло")
                                         : QStringList();
    QCOMPARE(report.value("SignError"), expected);
    // A signing time outside the validity period adds a SignError line, but the overall status
    // stays "mathematically correct".
    QCOMPARE(status(report), QStringLiteral("Подпись математически верна"));
}

void TestVerify::commentAndCertificateLines()
{
    SignParams params;
    params.comment = QStringLiteral("Согласовано");
    const QByteArray message = m_engine->sign("with comment", params, m_certs["user"]);
    QByteArray content;
    const VerifyReport report = m_engine->verify(message, content, false);
    const QStringList lines = report.value("Подпись1: " + kIvanov);
    QCOMPARE(lines.value(7), QStringLiteral("Комментарий к подписи: Согласовано"));
    QCOMPARE(lines.value(6), QString());
    QCOMPARE(m_engine->getSignComment(message, 0), QStringLiteral("Согласовано"));
    // The issuer line ends with a mailto link to the address from the issuer name.
    QCOMPARE(lines.value(5), QStringLiteral("УЦ: ООО Тест УЦ <a title=\"mailto:ca@example.ru\" "
                                            "href=\"mailto:ca@example.ru\">ca@example.ru</a>"));
    QCOMPARE(field(report.value("PrintData_0"), "фио"), QStringLiteral(" "));
}

namespace {

// This collects the text of each critical message while collectCritical is the installed handler.
QStringList s_critical;

void collectCritical(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtCriticalMsg)
        s_critical << text;
}

}  // namespace

// The engine's own signatures carry no signed attributes: verifying one, with a trusted chain, is no critical event.
void TestVerify::noSignedAttributesIsNoCriticalEvent()
{
    const QByteArray message = m_engine->sign("без атрибутов", SignParams(), m_certs["user"]);
    QVERIFY(!message.isEmpty());
    s_critical.clear();
    // The previous handler is put back before the assertions, so a failing check cannot leave
    // collectCritical installed.
    const QtMessageHandler previous = qInstallMessageHandler(collectCritical);
    QByteArray content;
    const VerifyReport report = m_engine->verify(message, content, false);
    const QString time = m_engine->getSigningTime(message, 0);
    const QString comment = m_engine->getSignComment(message, 0);
    qInstallMessageHandler(previous);
    QVERIFY(!report.contains("SignError"));
    QCOMPARE(status(report), QStringLiteral("Подпись математически верна"));
    QVERIFY(time.isEmpty() && comment.isEmpty());
    QCOMPARE(s_critical, QStringList());
}

void TestVerify::markupFromCertificatesIsEscaped()
{
    // A self-signed certificate whose names carry markup of their own.
    const QString key = m_dir.filePath("evil.key"), cert = m_dir.filePath("evil.pem");
    // This generates a GOST 2012 key and a self-signed certificate whose organisation and e-mail
    // contain markup.
    QCOMPARE(openssl({"genpkey", "-algorithm", "gost2012_256", "-pkeyopt", "paramset:A", "-out", key}).exitCode, 0);
    // In -subj, '/' separates fields, so the slash in "</a>" is escaped with a backslash.
    QCOMPARE(openssl({"req", "-new", "-x509", "-key", key, "-out", cert, "-days", "30", "-md_gost12_256", "-subj",
                      "/CN=Evil/O=<a href=\"x\">trusted<\\/a>/emailAddress=a\"b@x<i>"})
                 .exitCode,
             0);
    writeFile(m_dir.filePath("evil.in"), "x");
    const ProcessResult signedMsg = openssl({"cms", "-sign", "-binary", "-nodetach", "-in", m_dir.filePath("evil.in"),
                                             "-signer", cert, "-inkey", key, "-outform", "DER"});
    QCOMPARE(signedMsg.exitCode, 0);
    QByteArray content;
    const VerifyReport report = m_engine->verify(signedMsg.out, content, false);
    const QString issuerLine = report.value("Подпись1: Evil").value(5);
    // Markup taken from the certificate is turned into entities (&lt;, &gt;, &quot;), while the
    // engine's own mailto link stays live markup.
    QCOMPARE(issuerLine, QStringLiteral("УЦ: &lt;a href=&quot;x&quot;&gt;trusted&lt;/a&gt; <a "
                                        "title=\"mailto:a&quot;b@x&lt;i&gt;\" href=\"mailto:a&quot;b@x&lt;i&gt;\">"
                                        "a&quot;b@x&lt;i&gt;</a>"));
    QVERIFY(field(report.value("PrintData_0"), "УЦ").startsWith("&lt;a href="));
    QCOMPARE(report.value("Подпись1: Evil").value(1),
             QStringLiteral("Организация: &lt;a href=&quot;x&quot;&gt;trusted&lt;/a&gt;"));
    // Print lines without a link are plain text (the console prints them as they are).
    QCOMPARE(field(report.value("PrintData_0"), "Организация"), QStringLiteral("<a href=\"x\">trusted</a>"));
}

void TestVerify::outsideSamples_data()
{
    QTest::addColumn<QString>("sample");
    QTest::newRow("A.1.1.1") << "signed_a111.pem";
    QTest::newRow("A.1.2.1") << "signed_a121.pem";
}

void TestVerify::outsideSamples()
{
    QFETCH(QString, sample);
    // The sample is looked up in the interop folder first, then relative to the test sources.
    QString path = interop("tc26_cms/" + sample);
    if (!QFile::exists(path))
        path = QFINDTESTDATA("../interop/tc26_cms/" + sample);
    const QByteArray pem = readFile(path);
    QVERIFY(!pem.isEmpty());
    // The sender's root is trusted nowhere here: it is reported, never installed.
    const QStringList rootsBefore = m_engine->getStoreCerts("ROOT").keys();
    QByteArray content;
    const VerifyReport report = m_engine->verify(pem, content, false);
    QVERIFY2(!report.contains("SignError"), qPrintable(report.value("SignError").join('|')));
    QCOMPARE(status(report), QStringLiteral("Подпись математически верна, но нет полного доверия к одному или "
                                            "нескольким сертификатам подписи"));
    // The sender's root is not trusted, so the chain result must not be the success text.
    QVERIFY(field(report.value("PrintData_0"), "Revoked") != QStringLiteral("Проверка пройдена успешно"));
    QCOMPARE(m_engine->getStoreCerts("ROOT").keys(), rootsBefore);
    QCOMPARE(report.value("PrintData_0").value(0), QStringLiteral("Результат проверки;Подпись математически верна"));
    QVERIFY(!content.isEmpty());
}

void TestVerify::englishText()
{
    const QByteArray message = ourTwoSigners("english");
    QStringList lines;
    // verifyToText fills lines with English text. Each signer's result line starts with a newline
    // and must appear exactly once, and the last line is the overall result.
    m_engine->verifyToText(message, QByteArray(), &lines, false);
    QCOMPARE(lines.value(0), QStringLiteral("Found 2 signatures"));
    QCOMPARE(lines.count("\nSingature #1. Verify result: Correct signature"), 1);
    QCOMPARE(lines.count("\nSingature #2. Verify result: Correct signature"), 1);
    QVERIFY(lines.contains(QStringLiteral("Cert serial number: 2002")));
    QCOMPARE(lines.last(), QStringLiteral("\nOverall verify result: signature correct"));
}

QTEST_MAIN(TestVerify)
#include "tst_verify.moc"
