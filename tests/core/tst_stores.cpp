// Certificate stores: listings, labels, attributes, searches, installation, expiry warnings, self-signed certificates.
#include "testutil.h"

// OpenSSL's headers come before wincrypt.h, whose X509_NAME name would clash with them.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "cryptpluginimpl.h"
#include "storetest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Encoding flags used by every CryptoAPI call in this file that decodes or adds a certificate.
const DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Text of the Qt messages logged while captureMessages is installed; init empties it before each
// test, so checks see only that test's output.
QStringList g_messages;

// Message handler for qInstallMessageHandler that drops the type and context and keeps only the
// text, so a test can search the log for an exact line.
void captureMessages(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_messages << text;
}

// Reads a PEM private key file into an OpenSSL key, giving null when the text does not parse; the
// caller frees the result with EVP_PKEY_free.
EVP_PKEY* loadKey(const QString& path)
{
    QByteArray pem = testutil::readFile(path);
    // The memory BIO reads pem's buffer in place, so it is freed here while pem is still alive.
    BIO* bio = BIO_new_mem_buf(pem.constData(), pem.size());
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
}

// A certificate issued by the test root whose NotAfter is noon (UTC) of the given date.
QByteArray issueCert(const QString& cn, const QString& org, const QDate& notAfter, long serial)
{
    // Every certificate made here is signed with root.key over the public key of user.key, and
    // takes its issuer name from root.cer.
    EVP_PKEY* caKey = loadKey(testutil::pki("root.key"));
    EVP_PKEY* key = loadKey(testutil::pki("user.key"));
    QByteArray rootDer = testutil::readFile(testutil::pki("root.cer"));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(rootDer.constData());
    X509* ca = d2i_X509(nullptr, &p, rootDer.size());
    X509* x = X509_new();
    auto* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn.toUtf8().constData()), -1, -1, 0);
    // An empty org leaves the O attribute out entirely, so tests can see how a missing
    // organisation is shown.
    if (!org.isEmpty())
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(org.toUtf8().constData()), -1, -1, 0);
    // Version value 2 encodes X.509 version 3.
    X509_set_version(x, 2);
    // Each caller passes its own serial, which keeps the issued certificates distinct from one
    // another.
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_set_subject_name(x, name);
    X509_set_issuer_name(x, X509_get_subject_name(ca));
    // NotBefore is fixed in the past, so only NotAfter differs between the certificates issued
    // here.
    ASN1_TIME_set_string_X509(X509_getm_notBefore(x), "20200101000000Z");
    // The date becomes yyyyMMdd followed by 120000Z, that is noon UTC of that day; for example the
    // 7th of March of some year gives that year's digits, then 0307, then 120000Z.
    ASN1_TIME_set_string_X509(X509_getm_notAfter(x), (notAfter.toString("yyyyMMdd") + "120000Z").toLatin1());
    X509_set_pubkey(x, key);
    QByteArray der;
    // If signing fails, der stays empty and an empty array is returned.
    if (X509_sign(x, caKey, EVP_get_digestbyname("md_gost12_256")) > 0) {
        unsigned char* out = nullptr;
        // With a null output pointer i2d_X509 allocates the buffer itself, which is why it is
        // released with OPENSSL_free.
        int len = i2d_X509(x, &out);
        der = QByteArray(reinterpret_cast<char*>(out), len);
        OPENSSL_free(out);
    }
    X509_NAME_free(name);
    X509_free(x);
    X509_free(ca);
    EVP_PKEY_free(key);
    EVP_PKEY_free(caKey);
    return der;
}

// Opens a system store in the given scope (the current user's by default) and adds the
// certificate, replacing an existing copy, so repeating an add gives no duplicate; returns false
// when the store will not open or the add fails.
bool addToStore(const QByteArray& der, LPCWSTR storeName, DWORD location = CERT_SYSTEM_STORE_CURRENT_USER)
{
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, storeName);
    if (!store)
        return false;
    const bool ok = CertAddEncodedCertificateToStore(store, kEnc, reinterpret_cast<const BYTE*>(der.constData()),
                                                     DWORD(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(store, 0);
    return ok;
}

// Removes every certificate from a current-user system store; the delete call frees the context it
// receives, so a duplicate is passed and c stays usable for the next step of the enumeration.
void clearStore(LPCWSTR storeName)
{
    HCERTSTORE store = CertOpenSystemStoreW(0, storeName);
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(store, c)))
        CertDeleteCertificateFromStore(CertDuplicateCertificateContext(c));
    CertCloseStore(store, 0);
}

QByteArray pkiDer(const QString& name)
{
    return testutil::readFile(testutil::pki(name + ".cer"));
}

// Lower-case hex SHA-1 of the DER bytes, the form the engine's store listing uses as its keys.
QString thumb(const QByteArray& der)
{
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex());
}

// Copies the encoded bytes so they outlive the context.
QByteArray derOf(PCCERT_CONTEXT c)
{
    return QByteArray(reinterpret_cast<const char*>(c->pbCertEncoded), int(c->cbCertEncoded));
}

// Turns found contexts into DER arrays that QCOMPARE can check, freeing each context as it goes;
// the tests clear the list before reusing it.
QList<QByteArray> ders(const QList<PCCERT_CONTEXT>& certs)
{
    QList<QByteArray> out;
    for (PCCERT_CONTEXT c : certs) {
        out << derOf(c);
        CertFreeCertificateContext(c);
    }
    return out;
}

// Issuer as rendered in expiry warnings: the name, then a mailto link with the address as title,
// href and text.
const QString kIssuerLink =
    "ООО Тест УЦ <a title=\"mailto:ca@example.ru\" href=\"mailto:ca@example.ru\">ca@example.ru</a>";

}  // namespace

class TestStores : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void certificateAttributes();
    void storeListLeavesExpiredOut();
    void personalLabels();
    void expiryWarnings();
    void findByDnThumbprintAndFile();
    void findInLocalMachineScope();
    void findAddressBookCert();
    void installWithoutLink();
    void installWithMatchingContainer();
    void installRootCert();
    void selfSignedCertificate();
    void selfSignedBadSubjectLeavesNoContainer();
    void selfSignedEndDateMustExist();
    void selfSignedGost94Over2012Key();

private:
    // One engine shared by all test functions and initialised once in initTestCase.
    CryptPluginImpl m_engine;
    // Holds the files the tests write: a Base64 copy, truncated certificates and the signing
    // inputs and outputs.
    QTemporaryDir m_dir;
    // Taken once at startup; every NotAfter issued and every expected date is computed from it.
    QDate m_today;
};

void TestStores::initTestCase()
{
    QVERIFY(m_engine.init());
    QVERIFY(m_dir.isValid());
    m_today = QDate::currentDate();
}

void TestStores::init()
{
    // Runs before each test and empties the three stores the tests write to, so each test starts
    // with none of the earlier certificates.
    for (LPCWSTR name : {u"MY", u"AddressBook", u"ROOT"})
        clearStore(name);
    g_messages.clear();
}

void TestStores::certificateAttributes()
{
    PCCERT_CONTEXT qual = CertCreateCertificateContext(kEnc, reinterpret_cast<const BYTE*>(pkiDer("qual").constData()),
                                                       DWORD(pkiDer("qual").size()));
    QVERIFY(qual);
    // Attributes are keyed by OID strings, plus named keys for the issuer and the fingerprint.
    CertAttributes a = m_engine.getCertAttributes(qual);
    QCOMPARE(a.value("2.5.4.3"), QString("Квалифицированный Тест"));
    QCOMPARE(a.value("2.5.4.42"), QString("Иван Иванович"));
    QCOMPARE(a.value("2.5.4.4"), QString("Квалифицированный"));
    QCOMPARE(a.value("2.5.4.10"), QString("ООО Ромашка"));
    QCOMPARE(a.value("1.2.840.113549.1.9.1"), QString("qual@example.ru"));
    QCOMPARE(a.value("2.5.4.12"), QString("Директор"));
    QCOMPARE(a.value("1.2.643.3.131.1.1"), QString("771234567890"));
    // IssuerWithoutEmail is the issuer's name alone, while Issuer adds a mailto link built from
    // the issuer's e-mail.
    QCOMPARE(a.value("IssuerWithoutEmail"), QString("ООО Тест УЦ"));
    QCOMPARE(a.value("Issuer"), QString("ООО Тест УЦ <a title=\"mailto:inter@example.ru\" "
                                        "href=\"mailto:inter@example.ru\">inter@example.ru</a>"));
    // The fingerprint has the same form as thumb: lower-case hex SHA-1.
    QCOMPARE(a.value("fingerprint"), thumb(pkiDer("qual")));
    CertFreeCertificateContext(qual);

    // Attributes the certificate does not carry are present and empty; an issuer without e-mail still gets a link.
    const QByteArray noMail = issueCert("Без почты", QString(), m_today.addDays(5), 0x5001);
    PCCERT_CONTEXT c =
        CertCreateCertificateContext(kEnc, reinterpret_cast<const BYTE*>(noMail.constData()), DWORD(noMail.size()));
    a = m_engine.getCertAttributes(c);
    // All ten keys are present although this certificate has no O and no tax number; the "absent"
    // default tells an empty present value from a missing key.
    QCOMPARE(a.size(), 10);
    QCOMPARE(a.value("2.5.4.10", "absent"), QString());
    QCOMPARE(a.value("1.2.643.3.131.1.1", "absent"), QString());
    CertFreeCertificateContext(c);

    // The issuer's names go into the rich-text "Issuer" value escaped.
    HCRYPTPROV prov = 0;
    QVERIFY(CryptAcquireContextW(&prov, u"attr-test", nullptr, PROV_GOST_2001_DH, CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    QVERIFY(CryptGenKey(prov, AT_KEYEXCHANGE, 0, &key));
    CryptDestroyKey(key);
    // X.500 string syntax: the quotes keep the markup and the ampersand inside one O value, and
    // the doubled quote inside E becomes a literal quote in the address.
    const QString subject = "O=\"<b>Рога & Копыта</b>\", E=\"a\"\"@b.ru\"";
    DWORD size = 0;
    LPCWSTR text = reinterpret_cast<LPCWSTR>(subject.utf16());
    QVERIFY(CertStrToNameW(X509_ASN_ENCODING, text, CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr));
    QByteArray name(int(size), '\0');
    QVERIFY(CertStrToNameW(X509_ASN_ENCODING, text, CERT_X500_NAME_STR, nullptr, reinterpret_cast<BYTE*>(name.data()),
                           &size, nullptr));
    CERT_NAME_BLOB blob{size, reinterpret_cast<BYTE*>(name.data())};
    // Self-signed, so the issuer is this subject and the escaping of issuer names can be checked.
    c = CertCreateSelfSignCertificate(prov, &blob, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    QVERIFY(c);
    CryptReleaseContext(prov, 0);
    a = m_engine.getCertAttributes(c);
    // The plain value keeps the raw text; only the rich-text value turns <, >, & and " into
    // entities, in the name and in each part of the link.
    QCOMPARE(a.value("IssuerWithoutEmail"), QString("<b>Рога & Копыта</b>"));
    QCOMPARE(a.value("Issuer"), QString("&lt;b&gt;Рога &amp; Копыта&lt;/b&gt; <a title=\"mailto:a&quot;@b.ru\" "
                                        "href=\"mailto:a&quot;@b.ru\">a&quot;@b.ru</a>"));
    CertFreeCertificateContext(c);
}

void TestStores::storeListLeavesExpiredOut()
{
    const QByteArray today = issueCert("Истекает сегодня", "ООО Ромашка", m_today, 0x5002);
    const QByteArray yesterday = issueCert("Истёк вчера", "ООО Ромашка", m_today.addDays(-1), 0x5003);
    // Five certificates go in, but only three keys are expected: one that ended yesterday, like
    // qexpired, is left out, while one whose NotAfter is noon today is still listed.
    for (const QByteArray& d : {pkiDer("user"), pkiDer("user2"), pkiDer("qexpired"), today, yesterday})
        QVERIFY(addToStore(d, u"AddressBook"));
    StoreCertList list = m_engine.getStoreCerts("AddressBook");
    QStringList expected{thumb(pkiDer("user")), thumb(pkiDer("user2")), thumb(today)};
    // Sorted because the listing's keys are compared in sorted order.
    expected.sort();
    QCOMPARE(QStringList(list.keys()), expected);
    const QHash<QString, QString> entry = list.value(thumb(today));
    // EndDate is the day alone in dd.MM.yyyy form; Subject and Issuer are plain common names.
    QCOMPARE(entry.value("EndDate"), m_today.toString("dd.MM.yyyy"));
    QCOMPARE(entry.value("Subject"), QString("Истекает сегодня"));
    QCOMPARE(entry.value("Issuer"), QString("ООО Тест УЦ"));
    // An unknown store name yields an empty list rather than an error.
    QVERIFY(m_engine.getStoreCerts("NoSuchStore").isEmpty());
}

void TestStores::personalLabels()
{
    const QString end = m_today.addDays(3).toString("dd.MM.yyyy");
    // Six certificates go into MY; the one that ended yesterday and qexpired should be left out,
    // leaving four.
    for (const QByteArray& d :
         {issueCert("Первый", "ООО Ромашка", m_today.addDays(3), 0x5101), pkiDer("qexpired"),
          issueCert("Без организации", QString(), m_today.addDays(3), 0x5102),
          issueCert("Истёк вчера", "АО Лютик", m_today.addDays(-1), 0x5103),
          issueCert("Сегодня", "АО Лютик", m_today, 0x5104),
          issueCert(QString::fromUtf8("Строка\nвторая \u202Eтсет"), "ООО\tРомашка", m_today.addDays(3), 0x5105)})
        QVERIFY(addToStore(d, u"MY"));
    PersonalCertList list = m_engine.getPersonalCerts();
    QCOMPARE(list.size(), 4);
    QStringList labels;
    for (int i = 0; i < list.size(); ++i) {
        QVERIFY(list[i].first);
        // Each label starts with its 1-based position and ". "; mid(3) strips that prefix, which
        // is three characters only for positions 1 to 9.
        QVERIFY(list[i].second.startsWith(QString("%1. ").arg(i + 1)));
        labels << list[i].second.mid(3);
        CertFreeCertificateContext(list[i].first);
    }
    labels.sort();
    // A label is the organisation, a space, the common name and "(до date)"; with no organisation
    // it starts with the space, and the tab in the organisation is also replaced by U+FFFD.
    QStringList expected{" Без организации (до " + end + ")", "ООО Ромашка Первый (до " + end + ")",
                         "АО Лютик Сегодня (до " + m_today.toString("dd.MM.yyyy") + ")",
                         // Line breaks and direction overrides of a name are shown, not obeyed.
                         QString::fromUtf8("ООО\uFFFDРомашка Строка\uFFFDвторая \uFFFDтсет (до ") + end + ")"};
    expected.sort();
    QCOMPARE(labels, expected);
}

void TestStores::expiryWarnings()
{
    // Empty stores give an empty string.
    QVERIFY(m_engine.getExpiryWarnings().isEmpty());
    // Days on either side of 30 and 14, plus today and an expired one; the serial 0x5200 + days +
    // 100 stays distinct for each, for example -14 gives 0x5200 + 86.
    for (int days : {30, 29, 14, 13, 0, -14})
        QVERIFY(addToStore(issueCert(QString("Истекает через %1").arg(days), "ООО Ромашка", m_today.addDays(days),
                                     0x5200 + days + 100),
                           u"MY"));
    const QString warnings = m_engine.getExpiryWarnings();
    // Expected text: organisation and CN, the issuer link, the end date as yyyy-MM-dd, then 17
    // spaces and the renewal sentence with its trailing space.
    auto warning = [&](int days) {
        return QString("Срок действия сертификата ООО Ромашка Истекает через %1 выдан УЦ %2 истекает %3")
                   .arg(days)
                   .arg(kIssuerLink, m_today.addDays(days).toString("yyyy-MM-dd"))
               + QString(17, ' ') + "За продлением обратитесь в сервисный центр, указанный в договоре. ";
    };
    QVERIFY2(warnings.contains(warning(30)), qPrintable(warnings));
    QVERIFY(warnings.contains(warning(14)));
    // Exactly two warnings, so the days 29, 13, 0 and -14 produce none.
    QCOMPARE(warnings.count("Срок действия сертификата"), 2);
}

void TestStores::findByDnThumbprintAndFile()
{
    QVERIFY(addToStore(pkiDer("user"), u"AddressBook"));
    QVERIFY(addToStore(pkiDer("user2"), u"MY"));
    QVERIFY(addToStore(pkiDer("highserial"), u"MY"));
    // Captures log output so the message about the store that fails to open can be checked; the
    // default handler is restored at the end.
    qInstallMessageHandler(captureMessages);

    CertSearchParams params;
    params.dn = "пётр петрович";
    QList<PCCERT_CONTEXT> found;
    m_engine.findCerts(params, found);
    QCOMPARE(ders(found), QList<QByteArray>{pkiDer("user2")});

    params.dn = "ООО Ромашка";
    found.clear();
    m_engine.findCerts(params, found);
    // user lives in AddressBook and highserial in MY, so both stores are searched, and the
    // AddressBook match comes first.
    QCOMPARE(ders(found), QList<QByteArray>({pkiDer("user"), pkiDer("highserial")}));

    // Markup, a regex wildcard and unbalanced parentheses each match nothing.
    for (const QString& dn : {QString("<script>"), QString(".*"), QString("Иванов)(")}) {
        params.dn = dn;
        found.clear();
        m_engine.findCerts(params, found);
        QVERIFY(found.isEmpty());
    }

    // The dn wins over the thumbprint; a thumbprint in either case, with separators.
    params.dn = "High";
    params.thumbprint = thumb(pkiDer("user"));
    found.clear();
    m_engine.findCerts(params, found);
    QCOMPARE(ders(found), QList<QByteArray>{pkiDer("highserial")});
    params.dn.clear();
    // The regex inserts a space after every two hex digits; that form and the upper-case form both
    // find user2.
    for (const QString& t :
         {thumb(pkiDer("user2")).toUpper(), thumb(pkiDer("user2")).replace(QRegularExpression("(..)"), "\\1 ")}) {
        params.thumbprint = t;
        found.clear();
        m_engine.findCerts(params, found);
        QCOMPARE(ders(found), QList<QByteArray>{pkiDer("user2")});
    }

    // Found in the first store: later stores are not opened. Not found: a bad name is logged and skipped.
    params.stores = QStringList{"AddressBook", "NoSuchStore", "My"};
    params.thumbprint = thumb(pkiDer("user"));
    g_messages.clear();
    found.clear();
    m_engine.findCerts(params, found);
    QCOMPARE(ders(found), QList<QByteArray>{pkiDer("user")});
    // user is found in AddressBook, so NoSuchStore is never opened and nothing about it is logged.
    QVERIFY(g_messages.filter("NoSuchStore").isEmpty());
    params.thumbprint = thumb(pkiDer("highserial"));
    found.clear();
    m_engine.findCerts(params, found);
    QCOMPARE(ders(found), QList<QByteArray>{pkiDer("highserial")});
    // highserial is only in My, so the search reaches NoSuchStore, logs this exact line with its
    // error code, and goes on to My.
    QVERIFY(g_messages.contains("The store NoSuchStore was not opened , LastError =  0x2"));
    // Clearing the list leaves no store to search, so nothing is found although highserial is in
    // My.
    params.stores.clear();
    found.clear();
    m_engine.findCerts(params, found);
    QVERIFY(found.isEmpty());

    // A file in PEM, bare Base64 or DER form; the stores are not searched.
    const QString b64 = m_dir.filePath("user2.b64");
    // Bare Base64 in one line, with no PEM markers.
    testutil::writeFile(b64, pkiDer("user2").toBase64());
    for (const QString& file : {testutil::pki("user2.pem"), testutil::pki("user2.cer"), b64}) {
        CertSearchParams byFile;
        byFile.file = file;
        byFile.dn = "Иванов";
        found.clear();
        m_engine.findCerts(byFile, found);
        QCOMPARE(ders(found), QList<QByteArray>{pkiDer("user2")});
    }
    CertSearchParams bad;
    bad.file = m_dir.filePath("truncated.cer");
    // Only the first 100 bytes of valid DER: the file does not parse and nothing is returned; a
    // missing file gives the same empty result.
    testutil::writeFile(bad.file, pkiDer("user2").left(100));
    found.clear();
    m_engine.findCerts(bad, found);
    QVERIFY(found.isEmpty());
    bad.file = m_dir.filePath("missing.cer");
    m_engine.findCerts(bad, found);
    QVERIFY(found.isEmpty());
    qInstallMessageHandler(nullptr);
}

void TestStores::findInLocalMachineScope()
{
    // Goes into the machine-wide My store, not the current user's.
    QVERIFY(addToStore(pkiDer("user512"), u"My", CERT_SYSTEM_STORE_LOCAL_MACHINE));
    CertSearchParams params;
    params.dn = "Сидоров";
    QList<PCCERT_CONTEXT> found;
    m_engine.findCerts(params, found);
    // The default scope is the current user, so the machine certificate is not seen.
    QVERIFY(found.isEmpty());
    // Scope 1 searches the local-machine stores; found is still empty, so it needs no clearing.
    params.scope = 1;
    m_engine.findCerts(params, found);
    QCOMPARE(ders(found), QList<QByteArray>{pkiDer("user512")});
}

void TestStores::findAddressBookCert()
{
    QVERIFY(addToStore(pkiDer("user2"), u"AddressBook"));
    // Thumbprint lookup in AddressBook; upper-case hex is accepted.
    PCCERT_CONTEXT c = m_engine.findAddressBookCert(thumb(pkiDer("user2")).toUpper());
    QVERIFY(c);
    QCOMPARE(derOf(c), pkiDer("user2"));
    CertFreeCertificateContext(c);
    // init emptied the stores and user was not added here, so the lookup yields null.
    QVERIFY(!m_engine.findAddressBookCert(thumb(pkiDer("user"))));
    // A string that is not a full thumbprint also yields null.
    QVERIFY(!m_engine.findAddressBookCert("zz"));
}

void TestStores::installWithoutLink()
{
    // With false as the last argument no key container is looked for, so user2 installs even
    // though no container holds its key, as installWithMatchingContainer shows.
    QCOMPARE(m_engine.installCertFromFile(testutil::pki("user2.pem"), "AddressBook", false),
             QString("Сертификат добавлен в хранилище"));
    PCCERT_CONTEXT c = m_engine.findAddressBookCert(thumb(pkiDer("user2")));
    QVERIFY(c);
    CertFreeCertificateContext(c);
    const QString truncated = m_dir.filePath("cut.cer");
    testutil::writeFile(truncated, pkiDer("user").left(200));
    // A truncated file and a missing file give the same message.
    QCOMPARE(m_engine.installCertFromFile(truncated, "MY", false), QString("Не удалось получить сертификат из файла"));
    QCOMPARE(m_engine.installCertFromFile(m_dir.filePath("none.cer"), "MY", false),
             QString("Не удалось получить сертификат из файла"));
}

void TestStores::installWithMatchingContainer()
{
    // A container of the current user with a key, and a certificate for that key in a file.
    HCRYPTPROV prov = 0;
    QVERIFY(CryptAcquireContextW(&prov, u"install-test", nullptr, PROV_GOST_2001_DH, CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    QVERIFY(CryptGenKey(prov, AT_KEYEXCHANGE, CRYPT_EXPORTABLE, &key));
    CryptDestroyKey(key);
    QByteArray name = QByteArray::fromHex("3011310f300d06035504030c06d09ad0bbd18e");  // CN=Клю
    CERT_NAME_BLOB blob{DWORD(name.size()), reinterpret_cast<BYTE*>(name.data())};
    // The self-signed certificate carries the container's public key, which is what the install
    // has to match.
    PCCERT_CONTEXT own = CertCreateSelfSignCertificate(prov, &blob, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    QVERIFY(own);
    CryptReleaseContext(prov, 0);
    const QString file = m_dir.filePath("own.cer");
    testutil::writeFile(file, derOf(own));
    CertFreeCertificateContext(own);

    // No container holds the key of user2: nothing is installed.
    QCOMPARE(m_engine.installCertFromFile(testutil::pki("user2.cer"), "MY", true),
             QString("Не найден контейнер, соответствующий выбранному сертификату"));
    // The refused install leaves MY empty.
    QVERIFY(m_engine.getPersonalCerts().isEmpty());

    QCOMPARE(m_engine.installCertFromFile(file, "MY", true), QString("Сертификат добавлен в хранилище"));
    PersonalCertList list = m_engine.getPersonalCerts();
    QCOMPARE(list.size(), 1);
    // The installed certificate is linked to the container it matched, and its private key is
    // found there as the exchange key.
    QCOMPARE(storetest::keyContainerOf(list[0].first), QString("install-test"));
    HCRYPTPROV keyProv = 0;
    DWORD spec = 0;
    BOOL callerFrees = FALSE;
    QVERIFY(CryptAcquireCertificatePrivateKey(list[0].first, 0, nullptr, &keyProv, &spec, &callerFrees));
    QCOMPARE(spec, DWORD(AT_KEYEXCHANGE));
    // The handle is released only when CryptoAPI reports that the caller owns it.
    if (callerFrees)
        CryptReleaseContext(keyProv, 0);
    CertFreeCertificateContext(list[0].first);
}

void TestStores::installRootCert()
{
    PCCERT_CONTEXT root = CertCreateCertificateContext(kEnc, reinterpret_cast<const BYTE*>(pkiDer("root").constData()),
                                                       DWORD(pkiDer("root").size()));
    QVERIFY(m_engine.installRootCert(root));
    HCERTSTORE store = CertOpenSystemStoreW(0, u"ROOT");
    // Only the first certificate is read; init emptied ROOT, so it has to be the one just
    // installed.
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr);
    QVERIFY(c);
    QCOMPARE(derOf(c), pkiDer("root"));
    CertFreeCertificateContext(c);
    CertCloseStore(store, 0);
}

void TestStores::selfSignedCertificate()
{
    // In the O value, doubled quotes are literal quotes, and the comma inside the quotes stays
    // part of the value.
    PCCERT_CONTEXT cert = m_engine.makeSelfSignedCert(L"CN=Самоподписанный Тест, O=\"ООО \"\"Ромашка, и К\"\"\", C=RU");
    QVERIFY(cert);
    const QByteArray der = derOf(cert);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    X509* x = d2i_X509(nullptr, &p, der.size());
    QVERIFY(x);
    QCOMPARE(X509_get_version(x), 2L);
    // The certificate has no extensions at all.
    QCOMPARE(X509_get_ext_count(x), 0);
    QCOMPARE(QByteArray(cert->pCertInfo->SignatureAlgorithm.pszObjId), QByteArray("1.2.643.2.2.3"));
    QCOMPARE(cert->pCertInfo->SignatureAlgorithm.Parameters.cbData, DWORD(0));
    // Subject and issuer are equal.
    QCOMPARE(X509_NAME_cmp(X509_get_subject_name(x), X509_get_issuer_name(x)), 0);
    // The end date is two years after today's UTC date.
    QCOMPARE(m_engine.getCertEndDate(cert), QDateTime::currentDateTimeUtc().date().addYears(2));
    char cn[] = "2.5.4.3", o[] = "2.5.4.10";
    QCOMPARE(m_engine.getCertName(cert, CERT_NAME_ATTR_TYPE, 0, cn), QString("Самоподписанный Тест"));
    // The doubled quotes come back as single quotes.
    QCOMPARE(m_engine.getCertName(cert, CERT_NAME_ATTR_TYPE, 0, o), QString("ООО \"Ромашка, и К\""));
    // The certificate verifies with its own key.
    EVP_PKEY* pub = X509_get0_pubkey(x);
    QCOMPARE(X509_verify(x, pub), 1);

    // The key container: "nimbo-" and 32 hex digits, a private file of the machine scope, linked from MY.
    const QString container = storetest::keyContainerOf(cert);
    QVERIFY2(QRegularExpression("^nimbo-[0-9a-f]{32}$").match(container).hasMatch(), qPrintable(container));
    const QString keyFile = qEnvironmentVariable("CAPI_MACHINE_HOME") + "/keys/" + container + ".key";
    struct stat st;
    // stat succeeds only if the key file exists; 0600 means only the owner may read and write it.
    QCOMPARE(stat(QFile::encodeName(keyFile).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0600);
    PersonalCertList mine = m_engine.getPersonalCerts();
    QCOMPARE(mine.size(), 1);
    QCOMPARE(storetest::keyContainerOf(mine[0].first), container);
    CertFreeCertificateContext(mine[0].first);

    // The container signs: openssl signs with its key under the certificate and verifies the result.
    const QString certPem = m_dir.filePath("self.pem");
    const QString data = m_dir.filePath("data.txt");
    const QString sig = m_dir.filePath("data.p7s");
    // The PEM is written by hand: one Base64 line between the markers.
    testutil::writeFile(certPem, "-----BEGIN CERTIFICATE-----\n" + der.toBase64() + "\n-----END CERTIFICATE-----\n");
    testutil::writeFile(data, "payload");
    // The container's key file is passed straight to openssl as -inkey.
    auto r = testutil::openssl({"cms", "-sign", "-nodetach", "-binary", "-in", data, "-signer", certPem, "-inkey",
                                keyFile, "-outform", "DER", "-out", sig});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // -noverify skips building a chain for the self-signed signer; the signature is still checked,
    // and the embedded content comes out as the output.
    r = testutil::openssl({"cms", "-verify", "-binary", "-noverify", "-inform", "DER", "-in", sig});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(r.out, QByteArray("payload"));
    X509_free(x);
    CertFreeCertificateContext(cert);
}

void TestStores::selfSignedBadSubjectLeavesNoContainer()
{
    const QDir keys(qEnvironmentVariable("CAPI_MACHINE_HOME") + "/keys");
    const QStringList before = keys.entryList({"nimbo-*"}, QDir::Files);
    // Both subjects are rejected, and the key file list is compared with the one taken before, so
    // a failed call leaves no container behind; MY also stays empty.
    QVERIFY(!m_engine.makeSelfSignedCert(L"CN=Иванов, Иван, C=RU"));
    QVERIFY(!m_engine.makeSelfSignedCert(L"C=Россия"));
    QCOMPARE(keys.entryList({"nimbo-*"}, QDir::Files), before);
    QVERIFY(m_engine.getPersonalCerts().isEmpty());
}

void TestStores::selfSignedEndDateMustExist()
{
    HCRYPTPROV prov = 0;
    QVERIFY(CryptAcquireContextW(&prov, u"leap-test", nullptr, PROV_GOST_2001_DH, CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    QVERIFY(CryptGenKey(prov, AT_KEYEXCHANGE, 0, &key));
    CryptDestroyKey(key);
    QByteArray name = QByteArray::fromHex("300f310d300b06035504030c0454657374");  // CN=Test
    CERT_NAME_BLOB blob{DWORD(name.size()), reinterpret_cast<BYTE*>(name.data())};
    SYSTEMTIME end = {};
    end.wYear = 2027;
    end.wMonth = 2;
    end.wDay = 29;
    // 2027 is not a leap year, so February 29 is not a date and creation fails; the 28th succeeds.
    QVERIFY(!CertCreateSelfSignCertificate(prov, &blob, 0, nullptr, nullptr, nullptr, &end, nullptr));
    end.wDay = 28;
    PCCERT_CONTEXT c = CertCreateSelfSignCertificate(prov, &blob, 0, nullptr, nullptr, nullptr, &end, nullptr);
    QVERIFY(c);
    QCOMPARE(m_engine.getCertEndDate(c), QDate(2027, 2, 28));
    CertFreeCertificateContext(c);
    CryptReleaseContext(prov, 0);
    // A null context gives an invalid date, and so does the signer end date here.
    QVERIFY(!m_engine.getCertEndDate(nullptr).isValid());
    QVERIFY(!m_engine.getSignerCertEndDate().isValid());
}

void TestStores::selfSignedGost94Over2012Key()
{
    // The algorithm asked for is kept even when the key is a 2012 one: the GOST R 34.11-94 hash of the
    // to-be-signed part, signed with the container's key.
    HCRYPTPROV prov = 0;
    QVERIFY(CryptAcquireContextW(&prov, u"gost2012-test", nullptr, PROV_GOST_2012_256, CRYPT_NEWKEYSET));
    HCRYPTKEY key = 0;
    QVERIFY(CryptGenKey(prov, AT_KEYEXCHANGE, 0, &key));
    CryptDestroyKey(key);
    QByteArray name = QByteArray::fromHex("300f310d300b06035504030c0454657374");  // CN=Test
    CERT_NAME_BLOB blob{DWORD(name.size()), reinterpret_cast<BYTE*>(name.data())};
    char oid[] = "1.2.643.2.2.3";
    // The algorithm is requested explicitly, with empty parameters.
    CRYPT_ALGORITHM_IDENTIFIER alg = {oid, {0, nullptr}};
    PCCERT_CONTEXT c = CertCreateSelfSignCertificate(prov, &blob, 0, nullptr, &alg, nullptr, nullptr, nullptr);
    CryptReleaseContext(prov, 0);
    QVERIFY(c);
    QCOMPARE(QByteArray(c->pCertInfo->SignatureAlgorithm.pszObjId), QByteArray("1.2.643.2.2.3"));
    const QByteArray der = derOf(c);
    CertFreeCertificateContext(c);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.constData());
    X509* x = d2i_X509(nullptr, &p, der.size());
    QVERIFY(x);
    EVP_PKEY* pub = X509_get0_pubkey(x);
    // The key is a 2012 256-bit key although the signature OID requested above is kept.
    QCOMPARE(EVP_PKEY_base_id(pub), NID_id_GostR3410_2012_256);
    unsigned char* tbs = nullptr;
    // Re-encodes the to-be-signed part into a buffer allocated by OpenSSL, freed just after
    // hashing.
    const int tbsLen = i2d_re_X509_tbs(x, &tbs);
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int hashLen = 0;
    QVERIFY(EVP_Digest(tbs, size_t(tbsLen), hash, &hashLen, EVP_get_digestbyname("md_gost94"), nullptr));
    OPENSSL_free(tbs);
    const ASN1_BIT_STRING* sig = nullptr;
    X509_get0_signature(&sig, nullptr, x);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pub, nullptr);
    QCOMPARE(EVP_PKEY_verify_init(ctx), 1);
    // The raw signature bits are verified against the hash just computed.
    QCOMPARE(EVP_PKEY_verify(ctx, ASN1_STRING_get0_data(sig), size_t(ASN1_STRING_length(sig)), hash, hashLen), 1);
    // Flipping one bit of the hash must make the same signature fail.
    hash[0] ^= 1;
    QVERIFY(EVP_PKEY_verify(ctx, ASN1_STRING_get0_data(sig), size_t(ASN1_STRING_length(sig)), hash, hashLen) != 1);
    EVP_PKEY_CTX_free(ctx);
    X509_free(x);
}

QTEST_MAIN(TestStores)
#include "tst_stores.moc"
