/*
 * Tests the chain check of CryptPluginImpl: each store setup and end certificate gives a report
 * built from fixed lines, in a fixed order, together with a ChainProblem value. The stores are
 * cleared before every test. The network probe is pointed at a port through NIMBO_PROBE_PORT.
 * Tests that listen on that port get reports without the network line, and they put the old value
 * back afterwards.
 */
#include "cryptpluginimpl.h"
#include "networkstate.h"
#include "tst_chain_support.h"

#include <QtTest>

using namespace chaintest;

namespace {

// Report lines are compared exactly, including the space some have before the line end; a report
// with several problems is these lines joined in order.
const QString kExpired = QStringLiteral("Один из сертификатов в цепочке сертификатов просрочен. \n");
const QString kUnknown = QStringLiteral("Не удалось выполнить проверку по списку отозванных сертификатов. \n");
const QString kNoNetwork =
    QStringLiteral("Данная проверка требует наличие доступа к сети интернет, проверьте подключение.\n");
const QString kRevoked = QStringLiteral("Сертификат был отозван. \n");
const QString kBadSignature = QStringLiteral("Подпись одного из сертификатов в цепочке сертификатов не верна. \n");
const QString kUntrustedRoot =
    QStringLiteral("Корневой сертификат не установлен в доверенное хранилище корневых сертификатов.\n");
const QString kPartial = QStringLiteral("Цепочка сертификатов не полная. \n");
const QString kSelfSigned = QStringLiteral("Сертификат является самоподписанным. \n");

}  // namespace

// Lets ChainProblem be a QTest data column and be fetched with QFETCH.
Q_DECLARE_METATYPE(ChainProblem)

class TestChain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void report_data();
    void report();
    void reachableNetworkDropsTheNetworkLine();
    void probeAnswerIsReused();
    void reportIsClearedFirst();
    void recipientChain();
};

void TestChain::initTestCase()
{
    offline();
}

void TestChain::init()
{
    // Runs before each test function and each data row, so the stores one row fills cannot reach
    // the next.
    clearStores();
}

void TestChain::report_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<ChainProblem>("problem");
    // Each setup entry pairs a store name with a file from the test PKI; an empty expected text
    // means the chain has no problem.
    const QStringList full{"ROOT=root.cer", "CA=inter.cer", "CA=inter.crl"};
    QTest::newRow("qualified") << "qual.cer" << full << QString() << ChainProblem::None;
    QTest::newRow("revoked") << "qrevoked.cer" << full << kRevoked << ChainProblem::Revoked;
    QTest::newRow("expired") << "qexpired.cer" << full << kExpired << ChainProblem::Other;
    QTest::newRow("bad signature") << "qbadsig.cer" << full << kBadSignature << ChainProblem::Other;
    QTest::newRow("root only in CA") << "qual.cer" << QStringList{"CA=root.cer", "CA=inter.cer", "CA=inter.crl"}
                                     << kUntrustedRoot << ChainProblem::RootMissing;
    QTest::newRow("intermediate missing")
        << "qual.cer" << QStringList{"ROOT=root.cer", "CA=inter.crl"} << kPartial << ChainProblem::Other;
    // No stores are filled: a self-signed end certificate gives the untrusted-root line first,
    // then the self-signed line, and counts as a missing root.
    QTest::newRow("self-signed 2001") << "self2001.cer" << QStringList() << kUntrustedRoot + kSelfSigned
                                      << ChainProblem::RootMissing;
    // Without a list for the intermediate and with the probe port closed, revocation is unknown
    // and the network line follows.
    QTest::newRow("no CRL, offline") << "qual.cer" << QStringList{"ROOT=root.cer", "CA=inter.cer"}
                                     << kUnknown + kNoNetwork << ChainProblem::Other;
    QTest::newRow("outdated CRL") << "qrevoked.cer"
                                  << QStringList{"ROOT=root.cer", "CA=inter.cer", "CA=inter-expired.crl"}
                                  << kUnknown + kNoNetwork << ChainProblem::Other;
    // Right issuer name, wrong key: the list is not honoured, whoever signed it.
    QTest::newRow("forged CRL") << "qual.cer" << QStringList{"ROOT=root.cer", "CA=inter.cer", "CA=forged.crl"}
                                << kUnknown + kNoNetwork << ChainProblem::Other;
    QTest::newRow("forged CRL with its signer")
        << "qual.cer" << QStringList{"ROOT=root.cer", "CA=inter.cer", "CA=forged.cer", "CA=forged.crl"}
        << kUnknown + kNoNetwork << ChainProblem::Other;
    // The expected text holds the expired line and the untrusted-root line, and the problem is
    // RootMissing.
    QTest::newRow("expired and revoked") << "qexpired.cer" << QStringList{"CA=root.cer", "CA=inter.cer", "CA=inter.crl"}
                                         << kExpired + kUntrustedRoot << ChainProblem::RootMissing;
}

void TestChain::report()
{
    QFETCH(QString, end);
    QFETCH(QStringList, setup);
    QFETCH(QString, expected);
    QFETCH(ChainProblem, problem);
    QVERIFY(putAll(setup));
    PCCERT_CONTEXT cert = certFromFile(end);
    QVERIFY(cert);
    CryptPluginImpl engine;
    QString text;
    // The check returns true exactly when it reports a problem, that is when the report text is
    // not empty.
    QCOMPARE(engine.checkCertChain(cert, &text), !expected.isEmpty());
    QCOMPARE(text, expected);
    // What the report found, as a value, from the same check.
    ChainProblem found = ChainProblem::None;
    QCOMPARE(engine.checkCertChain(cert, &text, &found), !expected.isEmpty());
    QCOMPARE(found, problem);
    // Each context from certFromFile is freed here by the test.
    CertFreeCertificateContext(cert);
}

void TestChain::reachableNetworkDropsTheNetworkLine()
{
    // Listens on a free local port; serverPort() gives the number the probe is pointed at.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QByteArray oldPort = qgetenv("NIMBO_PROBE_PORT");
    // The probe now reaches a listening server, so the check below gives only the
    // unknown-revocation line.
    qputenv("NIMBO_PROBE_PORT", QByteArray::number(probe.serverPort()));
    QVERIFY(putAll({"ROOT=root.cer", "CA=inter.cer"}));
    PCCERT_CONTEXT cert = certFromFile(QStringLiteral("qual.cer"));
    CryptPluginImpl engine;
    QString text;
    QVERIFY(engine.checkCertChain(cert, &text));
    QCOMPARE(text, kUnknown);
    qputenv("NIMBO_PROBE_PORT", oldPort);
    CertFreeCertificateContext(cert);
}

// Connections a listening server has taken since it was last asked.
static int acceptedConnections(QTcpServer& server)
{
    int count = 0;
    // Waits up to 300 for each new connection and stops at the first wait that sees none. Each
    // accepted socket is deleted at once and counted, so a later call counts only newer
    // connections.
    while (server.waitForNewConnection(300)) {
        while (server.hasPendingConnections()) {
            delete server.nextPendingConnection();
            ++count;
        }
    }
    return count;
}

// Many checks in a row probe the network once; a new address, or an answer past its lifetime, probes again.
void TestChain::probeAnswerIsReused()
{
    // With a long lifetime, the three checks below share one probe answer, so the server sees a
    // single connection.
    networkstate::setProbeLifetime(60000);
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const QByteArray oldPort = qgetenv("NIMBO_PROBE_PORT");
    qputenv("NIMBO_PROBE_PORT", QByteArray::number(probe.serverPort()));
    QVERIFY(putAll({"ROOT=root.cer", "CA=inter.cer"}));
    PCCERT_CONTEXT cert = certFromFile(QStringLiteral("qual.cer"));
    CryptPluginImpl engine;
    QString text;
    for (int i = 0; i < 3; ++i) {
        QVERIFY(engine.checkCertChain(cert, &text));
        QCOMPARE(text, kUnknown);
    }
    QCOMPARE(acceptedConnections(probe), 1);

    // A lifetime of zero lets no answer be reused, so each of these two checks probes again: two
    // new connections.
    networkstate::setProbeLifetime(0);
    QVERIFY(engine.checkCertChain(cert, &text));
    QVERIFY(engine.checkCertChain(cert, &text));
    networkstate::setProbeLifetime(60000);
    QCOMPARE(acceptedConnections(probe), 2);

    // The closed port of the other tests is a new address: its failure is probed, not taken from this server.
    qputenv("NIMBO_PROBE_PORT", oldPort);
    QVERIFY(engine.checkCertChain(cert, &text));
    QCOMPARE(text, kUnknown + kNoNetwork);
    CertFreeCertificateContext(cert);
}

void TestChain::reportIsClearedFirst()
{
    QVERIFY(putAll({"ROOT=root.cer", "CA=inter.cer", "CA=inter.crl"}));
    PCCERT_CONTEXT cert = certFromFile(QStringLiteral("qual.cer"));
    CryptPluginImpl engine;
    // The text is filled first, which shows that a check without problems replaces the old report
    // rather than appending to it.
    QString text = QStringLiteral("old line\n");
    QVERIFY(!engine.checkCertChain(cert, &text));
    QVERIFY(text.isEmpty());
    CertFreeCertificateContext(cert);

    // Not a certificate the chain engine can take.
    CERT_CONTEXT empty = {};
    text = QStringLiteral("old line\n");
    // The check still returns true: the report is a single fixed message, with no line end, in
    // place of the old text.
    QVERIFY(engine.checkCertChain(&empty, &text));
    QCOMPARE(text, QStringLiteral("Не удалось построить цепочку сертификатов"));
}

void TestChain::recipientChain()
{
    // Only the revoked certificate is put in AddressBook, so the second record below has no
    // certificate in the store.
    QVERIFY(putAll({"ROOT=root.cer", "CA=inter.cer", "CA=inter.crl", "AddressBook=qrevoked.cer"}));
    CryptPluginImpl engine;
    PCCERT_CONTEXT revoked = certFromFile(QStringLiteral("qrevoked.cer"));
    PCCERT_CONTEXT other = certFromFile(QStringLiteral("qual.cer"));
    ReceiverCertificate record;
    fillRecord(&record, revoked, QStringLiteral("Отозванный"));
    QString text;
    ChainProblem problem = ChainProblem::None;
    // The record's chain is checked through the copy found in the store, and the revocation is
    // reported as for an own certificate.
    QVERIFY(engine.checkTheirCertChain(&record, &text, &problem));
    QCOMPARE(text, kRevoked);
    QCOMPARE(problem, ChainProblem::Revoked);

    fillRecord(&record, other, QStringLiteral("Квалифицированный <b>&amp;"));
    QVERIFY(engine.checkTheirCertChain(&record, &text, &problem));
    // The name from the record appears in the text exactly as given, markup characters included,
    // and the problem counts as Other.
    QCOMPARE(text, QStringLiteral("Сертификат Квалифицированный <b>&amp; не найден в хранилище сертификатов."));
    QCOMPARE(problem, ChainProblem::Other);
    CertFreeCertificateContext(revoked);
    CertFreeCertificateContext(other);
}

QTEST_MAIN(TestChain)
#include "tst_chain.moc"
