/*
 * Checks how CryptPluginImpl downloads revocation lists and issuer certificates from a local
 * PkiHttpServer. The request log of that server shows which addresses were asked, in what order
 * and with which agent suffix. initTestCase makes the network look available through environment
 * variables, and init sets the probe lifetime and clears the stores before each test, except in a
 * child process. One chain test starts this same executable again to run childSeesCrlInCa, showing
 * a downloaded list landed in the user's CA store. Other tests cover moving between addresses,
 * remembered failures, a forged list that is not stored, and issuer certificates that are returned
 * but not installed.
 */
#include "cryptpluginimpl.h"
#include "networkstate.h"
#include "pkihttpserver.h"
#include "tst_chain_support.h"

#include <QProcess>
#include <QtTest>

using namespace chaintest;
using testutil::PkiHttpServer;

namespace {

// The tab-separated part that follows each path in the server's request log for CRL downloads.
// Certificate downloads show kCertAgent instead, so expected entries are a path plus one of these
// two strings.
const QString kCrlAgent = QStringLiteral("\tNimboSignCRLloader");
const QString kCertAgent = QStringLiteral("\tNimboSignCertloader");

// Copies the encoded CRL, or returns an empty array for null, so a failed download compares as
// empty.
QByteArray crlBytes(PCCRL_CONTEXT crl)
{
    return crl ? QByteArray(reinterpret_cast<const char*>(crl->pbCrlEncoded), int(crl->cbCrlEncoded)) : QByteArray();
}

QByteArray certBytes(PCCERT_CONTEXT cert)
{
    return cert ? QByteArray(reinterpret_cast<const char*>(cert->pbCertEncoded), int(cert->cbCertEncoded))
                : QByteArray();
}

}  // namespace

class TestDownload : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void crl_data();
    void crl();
    void crlNeedsAnInterface();
    void failedAddressIsTriedOnce();
    void chainCheckDownloadsOnceIntoCa();
    void forgedDownloadIsNotStored();
    void issuerCert_data();
    void issuerCert();
    void recipientIssuerCert();
    // Run by chainCheckDownloadsOnceIntoCa as a process of its own.
    void childSeesCrlInCa();

private:
    // Reference bytes that downloads are compared with exactly, read from the pki test data.
    const QByteArray m_interCrl = testutil::readFile(testutil::pki(QStringLiteral("inter.crl")));
    const QByteArray m_interCer = testutil::readFile(testutil::pki(QStringLiteral("inter.cer")));
};

// offline() sets the probe variables and the interfaces variable to loopback; that variable is
// then overridden to up. crlNeedsAnInterface shows that with loopback no request is made.
void TestDownload::initTestCase()
{
    offline();
    qputenv("NIMBO_NETWORK_INTERFACES", "up");
}

void TestDownload::init()
{
    // A child started by chainCheckDownloadsOnceIntoCa must find the list its parent stored, so it
    // must not clear the stores.
    if (qEnvironmentVariableIsSet("NIMBO_TEST_CHILD"))
        return;
    // failedAddressIsTriedOnce shows that setting the lifetime again lets earlier failed addresses
    // be asked anew, so one test's failures do not carry into the next.
    networkstate::setProbeLifetime(60000);
    clearStores();
}

// Server options: --not-found with a path prefix fails matching requests, and --garbage serves a
// body that is not DER. The prefix "/crl/" fails only the first address, while "/crl" also matches
// "/crl-mirror/", so both addresses fail.
void TestDownload::crl_data()
{
    QTest::addColumn<QString>("cert");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<bool>("found");
    QTest::newRow("first address") << "qual.cer" << QStringList() << QStringList{"/crl/inter.crl" + kCrlAgent} << true;
    QTest::newRow("404, then the second address of the point")
        << "qual.cer" << QStringList{"--not-found", "/crl/"}
        << QStringList{"/crl/inter.crl" + kCrlAgent, "/crl-mirror/inter.crl" + kCrlAgent} << true;
    QTest::newRow("first point fails, second point not tried")
        << "qual.cer" << QStringList{"--not-found", "/crl"}
        << QStringList{"/crl/inter.crl" + kCrlAgent, "/crl-mirror/inter.crl" + kCrlAgent} << false;
    // The first body ends the walk, even when it is not a CRL.
    QTest::newRow("not DER") << "qual.cer" << QStringList{"--garbage", "/crl/"}
                             << QStringList{"/crl/inter.crl" + kCrlAgent} << false;
    // For these certificates no request is made at all, and no CRL is returned.
    QTest::newRow("no distribution point") << "user.cer" << QStringList() << QStringList() << false;
    QTest::newRow("version 1") << "qv1.cer" << QStringList() << QStringList() << false;
}

void TestDownload::crl()
{
    QFETCH(QString, cert);
    QFETCH(QStringList, options);
    QFETCH(QStringList, requests);
    QFETCH(bool, found);
    PkiHttpServer server(PkiHttpServer::pkiPort(), options);
    QVERIFY(server.start());
    PCCERT_CONTEXT c = certFromFile(cert);
    CryptPluginImpl engine;
    PCCRL_CONTEXT crl = engine.downloadCrl(c);
    QCOMPARE(crl != nullptr, found);
    if (found)
        QCOMPARE(crlBytes(crl), m_interCrl);
    QCOMPARE(server.requests(), requests);
    CertFreeCRLContext(crl);
    CertFreeCertificateContext(c);
}

// With the interfaces variable set to loopback, downloadCrl returns null without asking the
// running server. The variable is set back to up before the request log is checked.
void TestDownload::crlNeedsAnInterface()
{
    PkiHttpServer server(PkiHttpServer::pkiPort());
    QVERIFY(server.start());
    qputenv("NIMBO_NETWORK_INTERFACES", "loopback");
    PCCERT_CONTEXT cert = certFromFile(QStringLiteral("qual.cer"));
    CryptPluginImpl engine;
    QVERIFY(!engine.downloadCrl(cert));
    qputenv("NIMBO_NETWORK_INTERFACES", "up");
    QVERIFY(server.requests().isEmpty());
    CertFreeCertificateContext(cert);
}

// A run that checks many certificates of one issuer asks an address that failed once; a new state asks again.
void TestDownload::failedAddressIsTriedOnce()
{
    PkiHttpServer server(PkiHttpServer::pkiPort(), {"--not-found", "/crl"});
    QVERIFY(server.start());
    PCCERT_CONTEXT cert = certFromFile(QStringLiteral("qual.cer"));
    CryptPluginImpl engine;
    // Three calls give two requests: both addresses are asked on the first call only, and the
    // later calls reuse the remembered failure.
    for (int i = 0; i < 3; ++i)
        QVERIFY(!engine.downloadCrl(cert));
    QCOMPARE(server.requests().size(), 2);
    // After the probe lifetime is set again, both addresses are asked once more, bringing the
    // count from 2 to 4.
    networkstate::setProbeLifetime(60000);
    QVERIFY(!engine.downloadCrl(cert));
    QCOMPARE(server.requests().size(), 4);
    CertFreeCertificateContext(cert);
}

// With root and issuer installed, checking qual.cer downloads the list once and stores it in the
// user's CA store. checkCertChain returns false with empty text for this chain, and returns true
// with a message for the revoked one.
void TestDownload::chainCheckDownloadsOnceIntoCa()
{
    PkiHttpServer server(PkiHttpServer::pkiPort());
    QVERIFY(server.start());
    QVERIFY(putAll({"ROOT=root.cer", "CA=inter.cer"}));
    PCCERT_CONTEXT qual = certFromFile(QStringLiteral("qual.cer"));
    PCCERT_CONTEXT revoked = certFromFile(QStringLiteral("qrevoked.cer"));
    CryptPluginImpl engine;
    QString text;
    QVERIFY(!engine.checkCertChain(qual, &text));
    QCOMPARE(text, QString());
    QCOMPARE(server.requests(), QStringList{"/crl/inter.crl" + kCrlAgent});
    QCOMPARE(caCrls(), QList<QByteArray>{m_interCrl});

    // The list stored for the direct issuer serves the next checks without another download.
    QVERIFY(engine.checkCertChain(revoked, &text));
    QCOMPARE(text, QStringLiteral("Сертификат был отозван. \n"));
    QCOMPARE(server.requests().size(), 1);

    // A second process of this executable runs only childSeesCrlInCa with NIMBO_TEST_CHILD set. It
    // must find the stored list without a download, which the unchanged count of 1 then confirms.
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NIMBO_TEST_CHILD"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("childSeesCrlInCa")});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray childOutput = child.readAllStandardOutput();
    QVERIFY2(child.exitCode() == 0, childOutput.constData());
    // Exit code 0 alone would also follow a skip; the PASS line shows that the slot actually ran.
    QVERIFY(childOutput.contains("PASS   : TestDownload::childSeesCrlInCa()"));
    QCOMPARE(server.requests().size(), 1);
    CertFreeCertificateContext(qual);
    CertFreeCertificateContext(revoked);
}

void TestDownload::childSeesCrlInCa()
{
    // In a normal run this slot only skips, so it passes without the parent's stored list.
    if (!qEnvironmentVariableIsSet("NIMBO_TEST_CHILD"))
        QSKIP("runs as the second process of chainCheckDownloadsOnceIntoCa");
    QCOMPARE(caCrls(), QList<QByteArray>{m_interCrl});
    PCCERT_CONTEXT revoked = certFromFile(QStringLiteral("qrevoked.cer"));
    CryptPluginImpl engine;
    QString text;
    QVERIFY(engine.checkCertChain(revoked, &text));
    QCOMPARE(text, QStringLiteral("Сертификат был отозван. \n"));
    CertFreeCertificateContext(revoked);
}

// The server answers the inter.crl path with forged.crl. The chain check then reports that
// revocation could not be checked, and the CA store stays empty, so the served list is neither
// used nor stored.
void TestDownload::forgedDownloadIsNotStored()
{
    PkiHttpServer server(PkiHttpServer::pkiPort(), {QStringLiteral("--serve"), QStringLiteral("inter.crl=forged.crl")});
    QVERIFY(server.start());
    QVERIFY(putAll({"ROOT=root.cer", "CA=inter.cer"}));
    PCCERT_CONTEXT qual = certFromFile(QStringLiteral("qual.cer"));
    CryptPluginImpl engine;
    QString text;
    QVERIFY(engine.checkCertChain(qual, &text));
    QCOMPARE(text, QStringLiteral("Не удалось выполнить проверку по списку отозванных сертификатов. \n"
                                  "Данная проверка требует наличие доступа к сети интернет, проверьте подключение.\n"));
    QVERIFY(caCrls().isEmpty());
    CertFreeCertificateContext(qual);
}

// Rows cover the two certificate addresses. DER and bare base64 are both accepted, while a body
// that is not a certificate or a 404 moves on to the second address. One or two requests show
// where the walk stopped.
void TestDownload::issuerCert_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<bool>("found");
    const QString first = "/aia/inter.cer" + kCertAgent;
    const QString second = "/aia2/inter.cer" + kCertAgent;
    QTest::newRow("DER") << QStringList() << QStringList{first} << true;
    QTest::newRow("bare Base64") << QStringList{"--base64", "/aia/"} << QStringList{first} << true;
    QTest::newRow("not a certificate, then the next address")
        << QStringList{"--garbage", "/aia/"} << QStringList{first, second} << true;
    QTest::newRow("404 then Base64") << QStringList{"--not-found", "/aia/", "--base64", "/aia2/"}
                                     << QStringList{first, second} << true;
    // "/aia" without a slash also matches "/aia2/", so both addresses fail.
    QTest::newRow("nothing served") << QStringList{"--not-found", "/aia"} << QStringList{first, second} << false;
    // A certificate that did not issue this one is not handed on for installation.
    QTest::newRow("not the issuer") << QStringList{"--serve", "inter.cer=root.cer"} << QStringList{first, second}
                                    << false;
}

void TestDownload::issuerCert()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, requests);
    QFETCH(bool, found);
    PkiHttpServer server(PkiHttpServer::pkiPort(), options);
    QVERIFY(server.start());
    PCCERT_CONTEXT qual = certFromFile(QStringLiteral("qual.cer"));
    CryptPluginImpl engine;
    // downloadIssuerCert returns the certificate to the caller, who frees it below; the ROOT store
    // is checked afterwards.
    PCCERT_CONTEXT issuer = engine.downloadIssuerCert(qual);
    QCOMPARE(issuer != nullptr, found);
    if (found)
        QCOMPARE(certBytes(issuer), m_interCer);
    QCOMPARE(server.requests(), requests);
    // Nothing is installed.
    HCERTSTORE root = openUserStore(QStringLiteral("ROOT"));
    QVERIFY(!CertEnumCertificatesInStore(root, nullptr));
    CertCloseStore(root, 0);
    CertFreeCertificateContext(issuer);
    CertFreeCertificateContext(qual);
}

// With qual.cer in the AddressBook store, a record naming it by issuer and serial number lets
// downloadTheirIssuerCert fetch its issuer. The record refilled from user.cer gets null, and no
// second request reaches the server.
void TestDownload::recipientIssuerCert()
{
    PkiHttpServer server(PkiHttpServer::pkiPort());
    QVERIFY(server.start());
    QVERIFY(put(QStringLiteral("AddressBook"), QStringLiteral("qual.cer")));
    PCCERT_CONTEXT qual = certFromFile(QStringLiteral("qual.cer"));
    PCCERT_CONTEXT user = certFromFile(QStringLiteral("user.cer"));
    CryptPluginImpl engine;
    ReceiverCertificate record;
    fillRecord(&record, qual, QStringLiteral("Квалифицированный"));
    PCCERT_CONTEXT issuer = engine.downloadTheirIssuerCert(&record);
    QCOMPARE(certBytes(issuer), m_interCer);
    CertFreeCertificateContext(issuer);
    fillRecord(&record, user, QStringLiteral("Иванов"));
    QVERIFY(!engine.downloadTheirIssuerCert(&record));
    QCOMPARE(server.requests().size(), 1);
    CertFreeCertificateContext(qual);
    CertFreeCertificateContext(user);
}

QTEST_MAIN(TestDownload)
#include "tst_download.moc"
