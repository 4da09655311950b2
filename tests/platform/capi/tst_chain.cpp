/*
 * Checks the chains CertGetCertificateChain builds from stores that storetest's put and putAll
 * fill, one store and file at a time. It covers the error and info trust bits for good, revoked,
 * expired, badly signed, partial and self-signed chains, and for missing, outdated or forged
 * revocation lists. It also covers the order and contexts of the elements, finding an issuer by
 * name when no key identifier matches, the check time, requested usages and bad arguments. The
 * last test has capitool, running as a separate process, change a list between chains. init clears
 * every store first, so each row's setup is all that a chain can find.
 */
#include "dersurgery.h"
#include "storetest.h"
#include "testutil.h"

#include <wincrypt.h>

#include <QDir>
#include <QtTest>

using testutil::pki;
using testutil::readFile;
using namespace storetest;

namespace {

// Both bits come together when a revocation check was asked for but no usable list from the issuer
// was found, whether it is missing, outdated or signed by another key.
const DWORD kUnknown = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

}  // namespace

class TestChain : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void trustBits_data();
    void trustBits();
    void elementsKeepTheirOrderAndContexts();
    void issuerByName_data();
    void issuerByName();
    void checkTimeIsUsed();
    void requestedUsage();
    void badInput();
    void listsChangedByAnotherProcess();
};

void TestChain::init()
{
    // Runs before every test function and every data row, so stores filled by one row never reach
    // the next.
    clearStores();
}

void TestChain::trustBits_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<QStringList>("setup");  // "STORE=file" pairs
    QTest::addColumn<DWORD>("flags");
    QTest::addColumn<DWORD>("errors");
    QTest::addColumn<bool>("selfSigned");
    // Only the end certificate's revocation is checked; the "no check asked" row passes 0 and so
    // gets no revocation bits even for a revoked certificate.
    const DWORD rev = CERT_CHAIN_REVOCATION_CHECK_END_CERT;
    // The root in ROOT, the intermediate and its list in CA; rows with a "machine:" prefix put the
    // same files into the machine's stores.
    const QStringList full{"ROOT=root.cer", "CA=inter.cer", "CA=inter.crl"};
    QTest::newRow("good") << "qual.cer" << full << rev << DWORD(0) << false;
    QTest::newRow("revoked") << "qrevoked.cer" << full << rev << DWORD(CERT_TRUST_IS_REVOKED) << false;
    QTest::newRow("revoked, no check asked") << "qrevoked.cer" << full << DWORD(0) << DWORD(0) << false;
    QTest::newRow("expired") << "qexpired.cer" << full << rev << DWORD(CERT_TRUST_IS_NOT_TIME_VALID) << false;
    QTest::newRow("bad signature") << "qbadsig.cer" << full << rev << DWORD(CERT_TRUST_IS_NOT_SIGNATURE_VALID) << false;
    // Found in CA only, the root completes the chain but is not trusted.
    QTest::newRow("root only in CA") << "qual.cer" << QStringList{"CA=root.cer", "CA=inter.cer", "CA=inter.crl"} << rev
                                     << DWORD(CERT_TRUST_IS_UNTRUSTED_ROOT) << false;
    QTest::newRow("intermediate missing") << "qual.cer" << QStringList{"ROOT=root.cer", "CA=inter.crl"} << rev
                                          << DWORD(CERT_TRUST_IS_PARTIAL_CHAIN) << false;
    // With empty stores the chain is the certificate alone: an untrusted root that is marked
    // self-signed.
    QTest::newRow("self-signed 2001") << "self2001.cer" << QStringList() << rev << DWORD(CERT_TRUST_IS_UNTRUSTED_ROOT)
                                      << true;
    QTest::newRow("self-signed 2001 trusted")
        << "self2001.cer" << QStringList{"ROOT=self2001.cer"} << rev << DWORD(0) << true;
    QTest::newRow("no CRL") << "qual.cer" << QStringList{"ROOT=root.cer", "CA=inter.cer"} << rev << kUnknown << false;
    QTest::newRow("outdated CRL") << "qrevoked.cer"
                                  << QStringList{"ROOT=root.cer", "CA=inter.cer", "CA=inter-expired.crl"} << rev
                                  << kUnknown << false;
    // A list under the intermediate's name but signed by another key is never honoured.
    QTest::newRow("forged CRL") << "qual.cer" << QStringList{"ROOT=root.cer", "CA=inter.cer", "CA=forged.crl"} << rev
                                << kUnknown << false;
    QTest::newRow("forged CRL and its signer in CA")
        << "qual.cer" << QStringList{"ROOT=root.cer", "CA=inter.cer", "CA=forged.cer", "CA=forged.crl"} << rev
        << kUnknown << false;
    QTest::newRow("machine stores") << "qual.cer"
                                    << QStringList{"machine:ROOT=root.cer", "machine:CA=inter.cer",
                                                   "machine:CA=inter.crl"}
                                    << rev << DWORD(0) << false;
    // MY supplies the issuer and TRUST the list, so stores other than ROOT and CA are searched as
    // well.
    QTest::newRow("intermediate in MY, CRL in TRUST")
        << "qrevoked.cer" << QStringList{"ROOT=root.cer", "MY=inter.cer", "TRUST=inter.crl"} << rev
        << DWORD(CERT_TRUST_IS_REVOKED) << false;
    // user.cer is issued by the root directly, and the root's list in CA covers it.
    QTest::newRow("two-level") << "user.cer" << QStringList{"ROOT=root.cer", "CA=root.crl"} << rev << DWORD(0) << false;
}

void TestChain::trustBits()
{
    QFETCH(QString, end);
    QFETCH(QStringList, setup);
    QFETCH(DWORD, flags);
    QFETCH(DWORD, errors);
    QFETCH(bool, selfSigned);
    for (const QString& item : setup)
        QVERIFY2(put(item.section(QLatin1Char('='), 0, 0), item.section(QLatin1Char('='), 1)), qPrintable(item));
    PCCERT_CONTEXT cert = certFromFile(end);
    QVERIFY(cert);
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof(para);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // The current user's engine, the current time and no additional store, so only the stores
    // filled above are searched.
    QVERIFY(CertGetCertificateChain(HCCE_CURRENT_USER, cert, nullptr, nullptr, &para, flags, nullptr, &chain));
    QCOMPARE(chain->TrustStatus.dwErrorStatus, errors);
    QCOMPARE(chain->cChain, DWORD(1));
    // The self-signed mark is read from element 0, the end certificate itself.
    const bool infoSelfSigned = chain->rgpChain[0]->rgpElement[0]->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED;
    QCOMPARE(infoSelfSigned, selfSigned);
    CertFreeCertificateChain(chain);
    CertFreeCertificateContext(cert);
}

void TestChain::elementsKeepTheirOrderAndContexts()
{
    QVERIFY(put(QStringLiteral("ROOT"), QStringLiteral("root.cer")));
    QVERIFY(put(QStringLiteral("CA"), QStringLiteral("inter.cer")));
    QVERIFY(put(QStringLiteral("CA"), QStringLiteral("inter.crl")));
    PCCERT_CONTEXT cert = certFromFile(QStringLiteral("qrevoked.cer"));
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof(para);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    QVERIFY(CertGetCertificateChain(HCCE_CURRENT_USER, cert, nullptr, nullptr, &para,
                                    CERT_CHAIN_REVOCATION_CHECK_END_CERT, nullptr, &chain));
    // Freed before the checks; the comparison below relies on the chain's own hold on the same
    // context.
    CertFreeCertificateContext(cert);
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    // End certificate, intermediate, root, in that order, each compared byte for byte with its
    // file.
    QCOMPARE(simple->cElement, DWORD(3));
    QCOMPARE(simple->rgpElement[0]->pCertContext, cert);  // the caller's context, held by the chain
    const char* files[] = {"qrevoked.cer", "inter.cer", "root.cer"};
    for (int i = 0; i < 3; ++i) {
        const PCCERT_CONTEXT c = simple->rgpElement[i]->pCertContext;
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(c->pbCertEncoded), int(c->cbCertEncoded)),
                 readFile(pki(QString::fromLatin1(files[i]))));
    }
    // Only the end element carries the revocation; the root is marked self-signed, and the simple
    // chain's status equals the whole chain's.
    QCOMPARE(simple->rgpElement[0]->TrustStatus.dwErrorStatus, DWORD(CERT_TRUST_IS_REVOKED));
    QCOMPARE(simple->rgpElement[2]->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED,
             DWORD(CERT_TRUST_IS_SELF_SIGNED));
    QCOMPARE(simple->TrustStatus.dwErrorStatus, chain->TrustStatus.dwErrorStatus);
    CertFreeCertificateChain(chain);
}

void TestChain::issuerByName_data()
{
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QStringList>("elements");
    QTest::addColumn<DWORD>("errors");
    // In "elements" the first entry is left empty: element 0 is the altered certificate and is not
    // compared with a file.
    QTest::newRow("issuer at hand") << QStringList{"ROOT=root.cer", "CA=inter.cer", "CA=inter.crl"}
                                    << QStringList{"", "inter.cer", "root.cer"}
                                    << DWORD(CERT_TRUST_IS_NOT_SIGNATURE_VALID);
    QTest::newRow("issuer nowhere") << QStringList{"ROOT=root.cer"} << QStringList{""}
                                    << DWORD(CERT_TRUST_IS_PARTIAL_CHAIN);
}

// A certificate whose authority key identifier was changed after signing: no issuer matches it by key identifier.
// The issuer found by name completes the chain and denies the certificate's signature; with none by that name the
// chain stays partial.
void TestChain::issuerByName()
{
    QFETCH(QStringList, setup);
    QFETCH(QStringList, elements);
    QFETCH(DWORD, errors);
    for (const QString& item : setup)
        QVERIFY2(put(item.section(QLatin1Char('='), 0, 0), item.section(QLatin1Char('='), 1)), qPrintable(item));
    // The altered copy no longer has the bytes its issuer signed, so its signature must fail
    // against any issuer found.
    const QByteArray altered = dertest::withExtensionBitChanged(readFile(pki("qual.cer")), "\x55\x1D\x23");
    PCCERT_CONTEXT cert = CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(altered.constData()), DWORD(altered.size()));
    QVERIFY(cert);
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof(para);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    QVERIFY(CertGetCertificateChain(HCCE_CURRENT_USER, cert, nullptr, nullptr, &para,
                                    CERT_CHAIN_REVOCATION_CHECK_END_CERT, nullptr, &chain));
    CertFreeCertificateContext(cert);
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    QCOMPARE(simple->cElement, DWORD(elements.size()));
    // From element 1 on, each issuer must be the expected file and carry no error; only element 0
    // has the expected status.
    for (int i = 1; i < elements.size(); ++i) {
        const PCCERT_CONTEXT c = simple->rgpElement[i]->pCertContext;
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(c->pbCertEncoded), int(c->cbCertEncoded)),
                 readFile(pki(elements.at(i))));
        QCOMPARE(simple->rgpElement[i]->TrustStatus.dwErrorStatus, DWORD(0));
    }
    QCOMPARE(simple->rgpElement[0]->TrustStatus.dwErrorStatus, errors);
    QCOMPARE(chain->TrustStatus.dwErrorStatus, errors);
    CertFreeCertificateChain(chain);
}

void TestChain::checkTimeIsUsed()
{
    QVERIFY(put(QStringLiteral("ROOT"), QStringLiteral("root.cer")));
    QVERIFY(put(QStringLiteral("CA"), QStringLiteral("inter.cer")));
    PCCERT_CONTEXT cert = certFromFile(QStringLiteral("qual.cer"));
    // A day before the certificate was issued.
    FILETIME at = cert->pCertInfo->NotBefore;
    // FILETIME counts 100-nanosecond ticks, so one day is 86,400 s × 10,000,000 = 864,000,000,000
    // ticks, taken from the 64-bit value joined from the two halves.
    quint64 ticks = ((quint64(at.dwHighDateTime) << 32) | at.dwLowDateTime) - 864000000000ULL;
    at.dwLowDateTime = DWORD(ticks);
    at.dwHighDateTime = DWORD(ticks >> 32);
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof(para);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // No revocation flag is passed, so only the validity at the given time is checked.
    QVERIFY(CertGetCertificateChain(HCCE_CURRENT_USER, cert, &at, nullptr, &para, 0, nullptr, &chain));
    QCOMPARE(chain->TrustStatus.dwErrorStatus, DWORD(CERT_TRUST_IS_NOT_TIME_VALID));
    CertFreeCertificateChain(chain);
    // A null time means the current time, at which qual.cer is valid.
    QVERIFY(CertGetCertificateChain(HCCE_CURRENT_USER, cert, nullptr, nullptr, &para, 0, nullptr, &chain));
    QCOMPARE(chain->TrustStatus.dwErrorStatus, DWORD(0));
    CertFreeCertificateChain(chain);
    CertFreeCertificateContext(cert);
}

void TestChain::requestedUsage()
{
    QVERIFY(put(QStringLiteral("ROOT"), QStringLiteral("root.cer")));
    QVERIFY(put(QStringLiteral("CA"), QStringLiteral("inter.cer")));
    // Kept as writable arrays because the usage list takes pointers to non-const char.
    char clientAuth[] = "1.3.6.1.5.5.7.3.2";
    char codeSigning[] = "1.3.6.1.5.5.7.3.3";
    struct
    {
        const char* file;
        DWORD type;
        QVector<char*> usages;
        DWORD errors;
    } cases[] = {
        {"qual.cer", USAGE_MATCH_TYPE_AND, {clientAuth}, 0},
        {"qual.cer", USAGE_MATCH_TYPE_AND, {clientAuth, codeSigning}, CERT_TRUST_IS_NOT_VALID_FOR_USAGE},
        {"qual.cer", USAGE_MATCH_TYPE_OR, {clientAuth, codeSigning}, 0},
        {"qual.cer", USAGE_MATCH_TYPE_AND, {codeSigning}, CERT_TRUST_IS_NOT_VALID_FOR_USAGE},
        {"nonqual.cer", USAGE_MATCH_TYPE_AND, {codeSigning}, 0},  // no extended key usage: any usage
    };
    // AND needs every listed usage in the certificate's extended key usage, OR any one of them;
    // qual.cer has client authentication but not code signing.
    for (auto& c : cases) {
        PCCERT_CONTEXT cert = certFromFile(QString::fromLatin1(c.file));
        CERT_CHAIN_PARA para = {};
        para.cbSize = sizeof(para);
        para.RequestedUsage.dwType = c.type;
        para.RequestedUsage.Usage.cUsageIdentifier = DWORD(c.usages.size());
        // The pointer into c.usages is valid only while the case lives, which covers the chain
        // call.
        para.RequestedUsage.Usage.rgpszUsageIdentifier = c.usages.data();
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        QVERIFY(CertGetCertificateChain(HCCE_CURRENT_USER, cert, nullptr, nullptr, &para, 0, nullptr, &chain));
        QCOMPARE(chain->TrustStatus.dwErrorStatus, c.errors);
        CertFreeCertificateChain(chain);
        CertFreeCertificateContext(cert);
    }
}

void TestChain::badInput()
{
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof(para);
    // Preset to a non-null value so that the check below shows a failed call writes null.
    PCCERT_CHAIN_CONTEXT chain = reinterpret_cast<PCCERT_CHAIN_CONTEXT>(&para);
    // A null certificate context fails with E_INVALIDARG.
    QVERIFY(!CertGetCertificateChain(HCCE_CURRENT_USER, nullptr, nullptr, nullptr, &para, 0, nullptr, &chain));
    QCOMPARE(GetLastError(), DWORD(E_INVALIDARG));
    QVERIFY(!chain);
    // Freeing a null chain must be accepted.
    CertFreeCertificateChain(nullptr);
}

// The stores are kept between chains: a revocation list another process adds or removes still counts from the
// next chain on, also once the stores' times are old enough for the process to keep what it read of them.
void TestChain::listsChangedByAnotherProcess()
{
    QVERIFY(putAll({"ROOT=root.cer", "CA=inter.cer"}));
    // Waits so that the stores' times are already old when the first chain reads them.
    QTest::qSleep(3000);
    PCCERT_CONTEXT cert = certFromFile(QStringLiteral("qrevoked.cer"));
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof(para);
    const auto errors = [&]() {
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        if (!CertGetCertificateChain(HCCE_CURRENT_USER, cert, nullptr, nullptr, &para,
                                     CERT_CHAIN_REVOCATION_CHECK_END_CERT, nullptr, &chain))
            return DWORD(0xFFFFFFFF);
        const DWORD found = chain->TrustStatus.dwErrorStatus;
        CertFreeCertificateChain(chain);
        return found;
    };
    QCOMPARE(errors(), kUnknown);
    // The second chain reads the kept stores and must still find no list.
    QCOMPARE(errors(), kUnknown);
    // capitool writes the list as a separate process; the next chain in this process must see the
    // certificate revoked.
    const testutil::ProcessResult added =
        testutil::capitool({"add", "--store", "CA", pki(QStringLiteral("inter.crl"))});
    QCOMPARE(added.exitCode, 0);
    QCOMPARE(errors(), DWORD(CERT_TRUST_IS_REVOKED));
    // Waits again so that the store holding the new list is old enough to be kept, and the chain
    // after must still see it.
    QTest::qSleep(3000);
    QCOMPARE(errors(), DWORD(CERT_TRUST_IS_REVOKED));
    // The thumbprint that add printed removes the list, and the status goes back to unknown.
    QCOMPARE(testutil::capitool({"remove", "--store", "CA", QString::fromLatin1(added.out.trimmed())}).exitCode, 0);
    QCOMPARE(errors(), kUnknown);
    CertFreeCertificateContext(cert);
}

QTEST_MAIN(TestChain)
#include "tst_chain.moc"
