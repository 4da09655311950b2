/*
 * Checks the qualified-certificate test of CryptPluginImpl against test certificate files. Each
 * data row pairs a certificate with the exact report text checkQualified must write and the issuer
 * label it must set, and the check must succeed only when that text is empty. Further tests show
 * that the report is appended to text already present, that a null certificate fails silently, and
 * that isTheirCertQualified judges a recipient record. Stores are cleared before every test, so a
 * certificate one test puts into AddressBook cannot change another test's outcome.
 */
#include "cryptpluginimpl.h"
#include "tst_chain_support.h"

#include <QtTest>

using namespace chaintest;

namespace {

// Each message is one whole line ending in a newline, so an expected report is built by joining
// messages in the order checkQualified writes them.
const QString kNo111 = QStringLiteral("У сертификата отсутствует дополнение SubjectSignTool(1.2.643.100.111)\n");
const QString kNo112 = QStringLiteral("У сертификата отсутствует дополнение IssuerSignTool(1.2.643.100.112)\n");
const QString kNoAki1 = QStringLiteral("У сертификата отсутствует дополнение authorityKeyIdentifer(2.5.29.35)\n");
const QString kNoKeyUsage = QStringLiteral("У сертификата отсутствует дополнение keyUsage(2.5.29.15)\n");
const QString kNoAki2 =
    QStringLiteral("У сертификата отсутствует дополнение AuthorityKeyIdentifierExtension (2.5.29.35)\n");
const QString kNoPolicies = QStringLiteral("У сертификата отсутствует дополнение CertificatePolicies (2.5.29.32)\n");
const QString kNoKc1 =
    QStringLiteral("У сертификата отсутствует политика \"класс средства ЭП КС1\"(1.2.643.100.113.1)\n");
// The six extension lines, in order, that a certificate lacking all of these extensions yields.
// The class line kNoKc1 is kept apart because only some rows add it.
const QString kAllExtensions = kNo111 + kNo112 + kNoAki1 + kNoKeyUsage + kNoAki2 + kNoPolicies;
// The issuer label expected for every row except the last, whose certificate has a different
// issuer.
const QString kInterLabel = QStringLiteral("ООО Тест УЦ inter@example.ru");

}  // namespace

class TestQualified : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void report_data();
    void report();
    void earlierLinesStay();
    void badInput();
    void recipient();
};

void TestQualified::init()
{
    // Runs before each test slot, so certificates that recipient puts into AddressBook are gone
    // before the next test.
    clearStores();
}

void TestQualified::report_data()
{
    // An empty expected text marks the one row whose check must pass, because report compares the
    // return value with expected.isEmpty().
    QTest::addColumn<QString>("cert");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("label");
    QTest::newRow("qualified") << "qual.cer" << QString() << kInterLabel;
    QTest::newRow("only class KC2") << "qkc2.cer" << kNoKc1 << kInterLabel;
    QTest::newRow("no extensions, organisation INN without OGRN")
        << "nonqual.cer"
        << kAllExtensions + QStringLiteral("Поле \"Subject\" не содержит атрибут ОГРН\n")
               + QStringLiteral("Поле \"Subject\" не содержит атрибут СНИЛС\n")
        << kInterLabel;
    // 12 and 11 digits, but PrintableString: the type lines only.
    QTest::newRow("version 1, PrintableString")
        << "qv1.cer"
        << kAllExtensions + QStringLiteral("Поле \"ИНН\" не является типом NUMERIC STRING\n")
               + QStringLiteral("В поле \"Subject\" \"СНИЛС\" не является типом NUMERIC STRING\n")
               + QStringLiteral("Версия сертификата должна быть не ниже v2\n")
        << kInterLabel;
    // Only the issuer lacks OGRN here. The subject's extension lines that the other rows report
    // (112's counterpart keyUsage and the key identifiers) are absent from this report, so only
    // three extension lines appear.
    QTest::newRow("issuer without OGRN") << "user.cer"
                                         << kNo111 + kNo112 + kNoPolicies
                                                + QStringLiteral("Поле \"Issuer\" не содержит атрибут ОГРН\n")
                                                + QStringLiteral("Поле \"Subject\" не содержит атрибут СНИЛС\n")
                                         << QStringLiteral("ООО Тест УЦ ca@example.ru");
}

void TestQualified::report()
{
    QFETCH(QString, cert);
    QFETCH(QString, expected);
    QFETCH(QString, label);
    PCCERT_CONTEXT c = certFromFile(cert);
    QVERIFY(c);
    CryptPluginImpl engine;
    // The label starts as "old" so that the comparison proves checkQualified overwrote it rather
    // than leaving it as it was.
    QString issuerLabel = QStringLiteral("old");
    QString text;
    QCOMPARE(engine.checkQualified(c, &issuerLabel, &text), expected.isEmpty());
    QCOMPARE(text, expected);
    QCOMPARE(issuerLabel, label);
    CertFreeCertificateContext(c);
}

void TestQualified::earlierLinesStay()
{
    PCCERT_CONTEXT c = certFromFile(QStringLiteral("qkc2.cer"));
    CryptPluginImpl engine;
    QString label;
    // The text starts non-empty so the comparison shows that the check adds its lines after
    // earlier ones instead of replacing them.
    QString text = QStringLiteral("earlier\n");
    QVERIFY(!engine.checkQualified(c, &label, &text));
    QCOMPARE(text, QStringLiteral("earlier\n") + kNoKc1);
    CertFreeCertificateContext(c);
}

void TestQualified::badInput()
{
    CryptPluginImpl engine;
    QString label;
    QString text;
    // A null context fails without adding any line to the report.
    QVERIFY(!engine.checkQualified(nullptr, &label, &text));
    QVERIFY(text.isEmpty());
    // A truncated certificate never becomes a context to check.
    const QByteArray der = testutil::readFile(testutil::pki(QStringLiteral("qual.cer")));
    QVERIFY(!CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.constData()),
                                          DWORD(der.size() - 20)));
}

// The verdict comes from a record filled by fillRecord. Putting nonqual.cer into AddressBook as
// well does not change its result, so being in the store is not what makes a record qualified.
void TestQualified::recipient()
{
    QVERIFY(put(QStringLiteral("AddressBook"), QStringLiteral("qual.cer")));
    PCCERT_CONTEXT qual = certFromFile(QStringLiteral("qual.cer"));
    PCCERT_CONTEXT nonqual = certFromFile(QStringLiteral("nonqual.cer"));
    CryptPluginImpl engine;
    ReceiverCertificate record;
    fillRecord(&record, qual, QStringLiteral("Квалифицированный"));
    QVERIFY(engine.isTheirCertQualified(&record));
    fillRecord(&record, nonqual, QStringLiteral("Неквалифицированный"));
    QVERIFY(!engine.isTheirCertQualified(&record));
    QVERIFY(put(QStringLiteral("AddressBook"), QStringLiteral("nonqual.cer")));
    QVERIFY(!engine.isTheirCertQualified(&record));
    CertFreeCertificateContext(qual);
    CertFreeCertificateContext(nonqual);
}

QTEST_MAIN(TestQualified)
#include "tst_qualified.moc"
