/*
 * Exercises the CryptoAPI CRL functions against fixture lists from the test PKI. It covers parsing
 * DER into CRL contexts, adding lists to the current user's CA system store under each
 * disposition, looking them up by issuer with time and signature checks, and verifying CRL and
 * certificate signatures against an intermediate certificate. The helpers load fixtures and open a
 * fresh CA store handle for each operation, so steps share state only through the store files
 * under CAPI_HOME. Those files are wiped before each test, so every test starts from an empty
 * store.
 */
#include "testutil.h"

#include <wincrypt.h>

#include <QDir>
#include <QtTest>

using testutil::pki;
using testutil::readFile;

namespace {

// Parses a DER fixture from the pki directory into a standalone CRL context that belongs to no
// store. It returns null if the bytes are refused, and the caller frees the result.
PCCRL_CONTEXT crlFromFile(const QString& name)
{
    const QByteArray der = readFile(pki(name));
    return CertCreateCRLContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.constData()), DWORD(der.size()));
}

// Parses a DER certificate fixture into a standalone context that the caller frees. It returns
// null on refused input.
PCCERT_CONTEXT certFromFile(const QString& name)
{
    const QByteArray der = readFile(pki(name));
    return CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.constData()),
                                        DWORD(der.size()));
}

HCERTSTORE openCa()
{
    // Opens the current user's "CA" system store. Each helper opens and closes its own handle, so
    // every read sees what earlier calls left on disk.
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"CA");
}

// The DER of every CRL of a freshly opened CA store.
QList<QByteArray> caCrls()
{
    QList<QByteArray> out;
    HCERTSTORE store = openCa();
    PCCRL_CONTEXT crl = nullptr;
    // Each call frees the context passed in and returns the next one, or null after the last. The
    // null ends the loop, so no separate free is needed.
    while ((crl = CertEnumCRLsInStore(store, crl)))
        out << QByteArray(reinterpret_cast<const char*>(crl->pbCrlEncoded), int(crl->cbCrlEncoded));
    CertCloseStore(store, 0);
    return out;
}

// Adds one fixture CRL to the CA store with the given disposition and returns the add's result.
// Callers read GetLastError afterwards, so the add's failure code has to outlive the free and
// close calls that follow it.
bool add(const QString& name, DWORD disposition)
{
    HCERTSTORE store = openCa();
    PCCRL_CONTEXT crl = crlFromFile(name);
    const BOOL ok = CertAddCRLContextToStore(store, crl, disposition, nullptr);
    CertFreeCRLContext(crl);
    CertCloseStore(store, 0);
    return ok;
}

}  // namespace

class TestCrl : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void contextFields();
    void badInputIsRefused();
    void addPersistsAndFollowsDisposition();
    void getFromStoreClearsOnlyPassedChecks_data();
    void getFromStoreClearsOnlyPassedChecks();
    void verifiesSignatureAgainstIssuer();
};

void TestCrl::init()
{
    // Runs before each test function. Wiping the stores directory under CAPI_HOME empties the CA
    // store, so every count and content compared later comes from that test alone.
    QDir(qEnvironmentVariable("CAPI_HOME") + QStringLiteral("/stores")).removeRecursively();
}

void TestCrl::contextFields()
{
    PCCRL_CONTEXT crl = crlFromFile(QStringLiteral("inter.crl"));
    QVERIFY(crl);
    PCCERT_CONTEXT inter = certFromFile(QStringLiteral("inter.cer"));
    const CRL_INFO* info = crl->pCrlInfo;
    // dwVersion is zero-based, so 1 means the second CRL version.
    QCOMPARE(info->dwVersion, DWORD(1));
    QCOMPARE(QByteArray(info->SignatureAlgorithm.pszObjId), QByteArray("1.2.643.7.1.1.3.2"));
    // The issuer name bytes must equal the intermediate certificate's subject bytes exactly, which
    // ties this list to that issuer.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(info->Issuer.pbData), int(info->Issuer.cbData)),
             QByteArray(reinterpret_cast<const char*>(inter->pCertInfo->Subject.pbData),
                        int(inter->pCertInfo->Subject.cbData)));
    // qrevoked, serial 0x3002, least significant byte first.
    QCOMPARE(info->cCRLEntry, DWORD(1));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(info->rgCRLEntry[0].SerialNumber.pbData),
                        int(info->rgCRLEntry[0].SerialNumber.cbData)),
             QByteArray("\x02\x30", 2));
    // Joins the two FILETIME halves into one 64-bit tick count so the update times compare as
    // numbers.
    const auto ticks = [](const FILETIME& ft) { return (quint64(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; };
    QVERIFY(ticks(info->ThisUpdate) < ticks(info->NextUpdate));
    QCOMPARE(info->cExtension, DWORD(1));
    QCOMPARE(QByteArray(info->rgExtension[0].pszObjId), QByteArray("2.5.29.20"));
    // A context created from bytes belongs to no store.
    QVERIFY(!crl->hCertStore);

    // Duplicating returns the same pointer with one more reference. After the first free the
    // context must still be readable, and the second free releases it.
    QCOMPARE(CertDuplicateCRLContext(crl), crl);
    CertFreeCRLContext(crl);
    QCOMPARE(crl->pCrlInfo->cCRLEntry, DWORD(1));
    CertFreeCRLContext(crl);
    CertFreeCertificateContext(inter);
}

void TestCrl::badInputIsRefused()
{
    const QByteArray der = readFile(pki(QStringLiteral("inter.crl")));
    // Plain text, the first half of the valid list, a certificate instead of a CRL, and empty
    // input must all be refused with the same tag error.
    const QByteArray cases[] = {QByteArray("not a CRL at all"), der.left(der.size() / 2),
                                readFile(pki(QStringLiteral("inter.cer"))), QByteArray()};
    for (const QByteArray& bytes : cases) {
        // Cleared first so the compared code comes from this create call.
        SetLastError(0);
        QVERIFY(!CertCreateCRLContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(bytes.constData()),
                                      DWORD(bytes.size())));
        QCOMPARE(GetLastError(), DWORD(CRYPT_E_ASN1_BADTAG));
    }
    // Freeing null counts as success, while adding a null context to a null store must fail.
    QVERIFY(CertFreeCRLContext(nullptr));
    QVERIFY(!CertAddCRLContextToStore(nullptr, nullptr, CERT_STORE_ADD_NEW, nullptr));
}

void TestCrl::addPersistsAndFollowsDisposition()
{
    QVERIFY(add(QStringLiteral("inter.crl"), CERT_STORE_ADD_NEW));
    const QByteArray current = readFile(pki(QStringLiteral("inter.crl")));
    const QByteArray expired = readFile(pki(QStringLiteral("inter-expired.crl")));
    // The persisted file is named after the lowercase hex SHA-1 of the list's DER plus ".crl", and
    // it holds that DER unchanged.
    const QString sha1 = QString::fromLatin1(QCryptographicHash::hash(current, QCryptographicHash::Sha1).toHex());
    const QString file =
        qEnvironmentVariable("CAPI_HOME") + QStringLiteral("/stores/CA/") + sha1 + QStringLiteral(".crl");
    QCOMPARE(readFile(file), current);
    QCOMPARE(caCrls(), QList<QByteArray>{current});

    // Same issuer: "new" refuses, "newer" refuses an older list, "replace" swaps, "newer" takes a newer one.
    QVERIFY(!add(QStringLiteral("inter-expired.crl"), CERT_STORE_ADD_NEW));
    QCOMPARE(GetLastError(), DWORD(CRYPT_E_EXISTS));
    QVERIFY(!add(QStringLiteral("inter-expired.crl"), CERT_STORE_ADD_NEWER));
    QCOMPARE(GetLastError(), DWORD(CRYPT_E_EXISTS));
    QVERIFY(add(QStringLiteral("inter-expired.crl"), CERT_STORE_ADD_REPLACE_EXISTING));
    QCOMPARE(caCrls(), QList<QByteArray>{expired});
    // Replacing removes the old list's file as well as its entry.
    QVERIFY(!QFile::exists(file));
    // With the older list stored, "newer" accepts the current list and puts it back.
    QVERIFY(add(QStringLiteral("inter.crl"), CERT_STORE_ADD_NEWER));
    QCOMPARE(caCrls(), QList<QByteArray>{current});
    // Another issuer's list is not "existing".
    QVERIFY(add(QStringLiteral("root.crl"), CERT_STORE_ADD_NEW));
    QCOMPARE(caCrls().size(), 2);

    // The context the store hands back deletes the list from the store.
    HCERTSTORE store = openCa();
    PCCRL_CONTEXT added = nullptr;
    PCCRL_CONTEXT crl = crlFromFile(QStringLiteral("inter.crl"));
    // USE_EXISTING hands back the context already in the store, bound to this store handle.
    QVERIFY(CertAddCRLContextToStore(store, crl, CERT_STORE_ADD_USE_EXISTING, &added));
    QVERIFY(added && added->hCertStore == store);
    CertFreeCRLContext(crl);
    CertCloseStore(store, 0);
    // The returned context can still delete its list after its store handle is closed, which
    // leaves only the root list.
    QVERIFY(CertDeleteCRLFromStore(added));
    QCOMPARE(caCrls(), QList<QByteArray>{readFile(pki(QStringLiteral("root.crl")))});
}

// Each row gives the CRL to store, the issuer to look up, the check flags passed in, whether a
// list is expected, and the flags left afterwards.
void TestCrl::getFromStoreClearsOnlyPassedChecks_data()
{
    QTest::addColumn<QString>("crlFile");
    QTest::addColumn<QString>("issuerFile");
    QTest::addColumn<DWORD>("flags");
    QTest::addColumn<bool>("found");
    QTest::addColumn<DWORD>("flagsAfter");
    const DWORD time = CERT_STORE_TIME_VALIDITY_FLAG;
    const DWORD sig = CERT_STORE_SIGNATURE_FLAG;
    // A passed check has its bit cleared and a failed one keeps it. The current list clears both
    // bits, the outdated list keeps the time bit, and the forged list keeps the signature bit. A
    // different issuer finds nothing and leaves the flags untouched.
    QTest::newRow("current") << "inter.crl"
                             << "inter.cer" << (time | sig) << true << DWORD(0);
    QTest::newRow("outdated") << "inter-expired.crl"
                              << "inter.cer" << (time | sig) << true << time;
    QTest::newRow("forged") << "forged.crl"
                            << "inter.cer" << (time | sig) << true << sig;
    QTest::newRow("other issuer") << "inter.crl"
                                  << "root.cer" << time << false << time;
}

void TestCrl::getFromStoreClearsOnlyPassedChecks()
{
    QFETCH(QString, crlFile);
    QFETCH(QString, issuerFile);
    QFETCH(DWORD, flags);
    QFETCH(bool, found);
    QFETCH(DWORD, flagsAfter);
    // ALWAYS adds the list without looking at stored lists from the same issuer.
    QVERIFY(add(crlFile, CERT_STORE_ADD_ALWAYS));
    HCERTSTORE store = openCa();
    PCCERT_CONTEXT issuer = certFromFile(issuerFile);
    PCCRL_CONTEXT crl = CertGetCRLFromStore(store, issuer, nullptr, &flags);
    QCOMPARE(crl != nullptr, found);
    if (!found)
        QCOMPARE(GetLastError(), DWORD(CRYPT_E_NOT_FOUND));
    QCOMPARE(flags, flagsAfter);
    // The next call continues after the list returned (the previous context is freed by it).
    DWORD again = CERT_STORE_TIME_VALIDITY_FLAG;
    // Only one list was stored, so continuing from the returned one, or from the start when none
    // was found, finds nothing more.
    QVERIFY(!CertGetCRLFromStore(store, issuer, crl, &again));
    DWORD badFlags = CERT_STORE_SIGNATURE_FLAG;
    // The signature check needs an issuer, so asking for it with no issuer is an invalid argument.
    QVERIFY(!CertGetCRLFromStore(store, nullptr, nullptr, &badFlags));
    QCOMPARE(GetLastError(), DWORD(E_INVALIDARG));
    CertFreeCertificateContext(issuer);
    CertCloseStore(store, 0);
}

void TestCrl::verifiesSignatureAgainstIssuer()
{
    PCCERT_CONTEXT inter = certFromFile(QStringLiteral("inter.cer"));
    // Each case names a fixture, whether it is a CRL or a certificate, and whether its signature
    // verifies against the intermediate certificate.
    struct
    {
        const char* file;
        bool crl;
        bool valid;
    } cases[] = {{"inter.crl", true, true},
                 {"forged.crl", true, false},
                 {"qual.cer", false, true},
                 {"qbadsig.cer", false, false},
                 {"user.cer", false, false}};
    for (const auto& c : cases) {
        PCCRL_CONTEXT crl = c.crl ? crlFromFile(QString::fromLatin1(c.file)) : nullptr;
        PCCERT_CONTEXT cert = c.crl ? nullptr : certFromFile(QString::fromLatin1(c.file));
        // The API takes the subject as an untyped pointer whose kind is set by the subject type
        // argument, hence the casts.
        void* subject = c.crl ? const_cast<CRL_CONTEXT*>(crl) : static_cast<void*>(const_cast<CERT_CONTEXT*>(cert));
        QVERIFY(subject);
        const BOOL ok = CryptVerifyCertificateSignatureEx(
            0, X509_ASN_ENCODING, c.crl ? CRYPT_VERIFY_CERT_SIGN_SUBJECT_CRL : CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
            subject, CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT, const_cast<CERT_CONTEXT*>(inter), 0, nullptr);
        QVERIFY2(bool(ok) == c.valid, c.file);
        // Every refused signature must report the bad-signature code.
        if (!c.valid)
            QCOMPARE(GetLastError(), DWORD(NTE_BAD_SIGNATURE));
        // Exactly one of the two contexts is null in each case, and freeing null is accepted.
        CertFreeCRLContext(crl);
        CertFreeCertificateContext(cert);
    }
    CertFreeCertificateContext(inter);
}

// Generates main, which runs the slots in declaration order and calls init before each one.
QTEST_MAIN(TestCrl)
#include "tst_crl.moc"
