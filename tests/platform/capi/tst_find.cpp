// CertFindCertificateInStore over a memory store holding the test PKI's certificates.
#include "testutil.h"

#include <wincrypt.h>

#include <QCryptographicHash>
#include <QtTest>

namespace {

// Tests the find types of CertFindCertificateInStore against a memory store that initTestCase
// fills with six certificates of the test PKI. Lookups go by issuer and serial, by subject text,
// by SHA-1 hash, by an equal certificate and with no criterion at all, and the results are checked
// by their DER bytes, their common names or their count. subjectsMatching walks every match by
// handing each found context back into the next call. The store stays open across all tests and is
// closed in cleanupTestCase.
const DWORD kEnc = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The pointer is valid only while s lives unchanged; every call site passes it straight into the
// call.
LPCWSTR w(const QString& s)
{
    return reinterpret_cast<LPCWSTR>(s.utf16());
}

// A copy of the certificate's encoded bytes, for comparison with the file it came from.
QByteArray der(PCCERT_CONTEXT c)
{
    return QByteArray(reinterpret_cast<const char*>(c->pbCertEncoded), int(c->cbCertEncoded));
}

}  // namespace

class TestFind : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void bySubjectCert();
    void bySubjectText_data();
    void bySubjectText();
    void byHashExistingAny();

private:
    QStringList subjectsMatching(const QString& text);

    HCERTSTORE m_store = nullptr;
    // Six names; byHashExistingAny expects CERT_FIND_ANY to return exactly this many certificates.
    const QStringList m_names = {"root", "user", "user2", "user512", "user2001", "highserial"};
};

void TestFind::initTestCase()
{
    m_store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    QVERIFY(m_store);
    for (const QString& n : m_names) {
        QByteArray d = testutil::readFile(testutil::pki(n + ".cer"));
        // CERT_STORE_ADD_NEW fails if an equal certificate is already in the store, so a repeated
        // name would stop setup.
        QVERIFY2(CertAddEncodedCertificateToStore(m_store, kEnc, reinterpret_cast<const BYTE*>(d.constData()),
                                                  DWORD(d.size()), CERT_STORE_ADD_NEW, nullptr),
                 qPrintable(n));
    }
}

void TestFind::cleanupTestCase()
{
    CertCloseStore(m_store, 0);
}

QStringList TestFind::subjectsMatching(const QString& text)
{
    QStringList found;
    PCCERT_CONTEXT c = nullptr;
    // Each call frees the context passed in as the previous one and returns the next match, so the
    // loop holds one context at a time and ends on null.
    while ((c = CertFindCertificateInStore(m_store, kEnc, 0, CERT_FIND_SUBJECT_STR_W, w(text), c))) {
        // The common name's OID as a writable buffer, given as the attribute to read.
        char cn[] = "2.5.4.3";
        WCHAR buf[256];
        // Reads at most 256 WCHARs of the common name, terminator included.
        CertGetNameStringW(c, CERT_NAME_ATTR_TYPE, 0, cn, buf, 256);
        found << QString::fromUtf16(buf);
    }
    return found;
}

void TestFind::bySubjectCert()
{
    QByteArray hd = testutil::readFile(testutil::pki("highserial.cer"));
    PCCERT_CONTEXT high =
        CertCreateCertificateContext(kEnc, reinterpret_cast<const BYTE*>(hd.constData()), DWORD(hd.size()));
    QVERIFY(high);
    CERT_INFO id = {};
    id.Issuer = high->pCertInfo->Issuer;
    // Serial 0x80A1: with its sign byte (as CERT_INFO holds it) and without (the same integer).
    for (const QByteArray& serial : {QByteArray::fromHex("a18000"), QByteArray::fromHex("a180")}) {
        id.SerialNumber = {DWORD(serial.size()), reinterpret_cast<BYTE*>(const_cast<char*>(serial.constData()))};
        PCCERT_CONTEXT c = CertFindCertificateInStore(m_store, kEnc, 0, CERT_FIND_SUBJECT_CERT, &id, nullptr);
        QVERIFY(c);
        QCOMPARE(der(c), hd);
        CertFreeCertificateContext(c);
    }
    // Another serial, or the same issuer name in another encoding, finds nothing.
    QByteArray other = QByteArray::fromHex("a28000");
    id.SerialNumber = {DWORD(other.size()), reinterpret_cast<BYTE*>(other.data())};
    SetLastError(0);
    // The serial 0x80A2 matches nothing, and the failure sets CRYPT_E_NOT_FOUND.
    QVERIFY(!CertFindCertificateInStore(m_store, kEnc, 0, CERT_FIND_SUBJECT_CERT, &id, nullptr));
    QCOMPARE(GetLastError(), DWORD(CRYPT_E_NOT_FOUND));

    const QString issuerText = "CN=Тестовый корневой УЦ, O=ООО Тест УЦ, C=RU, E=ca@example.ru";
    DWORD size = 0;
    // The size first, then the encoding; a name rebuilt from text need not use the certificate's
    // own string types.
    QVERIFY(CertStrToNameW(X509_ASN_ENCODING, w(issuerText), CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr));
    QByteArray reencoded(int(size), '\0');
    QVERIFY(CertStrToNameW(X509_ASN_ENCODING, w(issuerText), CERT_X500_NAME_STR, nullptr,
                           reinterpret_cast<BYTE*>(reencoded.data()), &size, nullptr));
    id.Issuer = {size, reinterpret_cast<BYTE*>(reencoded.data())};
    id.SerialNumber = high->pCertInfo->SerialNumber;
    // The issuer is compared as encoded bytes, so the rebuilt name finds nothing even with the
    // right serial.
    QVERIFY(!CertFindCertificateInStore(m_store, kEnc, 0, CERT_FIND_SUBJECT_CERT, &id, nullptr));
    CertFreeCertificateContext(high);
}

void TestFind::bySubjectText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("found");
    QTest::newRow("lower-case cyrillic") << "иванов" << QStringList{"Иванов Иван Иванович"};
    QTest::newRow("upper-case cyrillic") << "ПЁТР" << QStringList{"Петров Пётр Петрович"};
    QTest::newRow("across values") << "иванович, ооо ром" << QStringList{"Иванов Иван Иванович"};
    QTest::newRow("organisation") << "ромашка"
                                  << QStringList{"Иванов Иван Иванович", "Сидоров 512", "Старый 2001", "High Serial"};
    QTest::newRow("latin any case") << "hIGH sERIAL" << QStringList{"High Serial"};
    // The text is matched literally, so regex characters match no subject.
    QTest::newRow("regex characters") << ".*" << QStringList{};
    QTest::newRow("html") << "<b>Иванов</b>" << QStringList{};
}

void TestFind::bySubjectText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, found);
    QCOMPARE(subjectsMatching(text), found);
}

void TestFind::byHashExistingAny()
{
    QByteArray ud = testutil::readFile(testutil::pki("user.cer"));
    QByteArray sha1 = QCryptographicHash::hash(ud, QCryptographicHash::Sha1);
    CRYPT_HASH_BLOB hash{DWORD(sha1.size()), reinterpret_cast<BYTE*>(sha1.data())};
    PCCERT_CONTEXT c = CertFindCertificateInStore(m_store, kEnc, 0, CERT_FIND_HASH, &hash, nullptr);
    QVERIFY(c);
    QCOMPARE(der(c), ud);
    // The found context belongs to the store that was searched.
    QCOMPARE(c->hCertStore, m_store);
    CertFreeCertificateContext(c);
    // One byte short of SHA-1's 20 bytes, so nothing is found.
    hash.cbData = 19;
    QVERIFY(!CertFindCertificateInStore(m_store, kEnc, 0, CERT_FIND_HASH, &hash, nullptr));

    PCCERT_CONTEXT mine =
        CertCreateCertificateContext(kEnc, reinterpret_cast<const BYTE*>(ud.constData()), DWORD(ud.size()));
    c = CertFindCertificateInStore(m_store, kEnc, 0, CERT_FIND_EXISTING, mine, nullptr);
    QVERIFY(c);
    // CERT_FIND_EXISTING returns the store's own context, not the one passed in.
    QVERIFY(c != mine);
    QCOMPARE(der(c), ud);
    CertFreeCertificateContext(c);
    CertFreeCertificateContext(mine);

    int count = 0;
    c = nullptr;
    while ((c = CertFindCertificateInStore(m_store, kEnc, 0, CERT_FIND_ANY, nullptr, c)))
        ++count;
    QCOMPARE(count, m_names.size());

    // A null store or a null search string fails instead of matching anything.
    QVERIFY(!CertFindCertificateInStore(nullptr, kEnc, 0, CERT_FIND_ANY, nullptr, nullptr));
    QVERIFY(!CertFindCertificateInStore(m_store, kEnc, 0, CERT_FIND_SUBJECT_STR_W, nullptr, nullptr));
}

QTEST_MAIN(TestFind)
#include "tst_find.moc"
