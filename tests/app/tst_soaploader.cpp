// The registry-service client against a loopback stand-in: exact envelopes and headers, reply look-ups,
// time limit, size limit and hostile replies.
#include "soaploader.h"
#include "soapreply.h"
#include "tst_net_fakeserver.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

namespace {

// Passed to the loader as NIMBO_REGISTRY_NS; it is the ns1 namespace that requestsOnTheWire
// expects in the envelopes.
const char* const Ns = "urn:test:OperatorRequest";

QByteArray reply(const QByteArray& inner)
{
    // Wraps the given elements in a SOAP envelope whose body is getResultResponse, so the look-up
    // tests feed SoapReply a reply shaped like the service's.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:ns1=\"urn:x\">"
           "<SOAP-ENV:Body><ns1:getResultResponse>"
           + inner + "</ns1:getResultResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

}  // namespace

class TestSoapLoader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // One server process serves every test; each test replaces its rules with setRules, which
        // also clears the request log.
        QVERIFY(m_server.start());
        // The loader reads its endpoint from this variable, so every request goes to the loopback
        // server.
        qputenv("NIMBO_REGISTRY_URL", m_server.url("/services/OperatorRequest/").toUtf8());
        qputenv("NIMBO_REGISTRY_NS", Ns);
    }

    void requestsOnTheWire_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QByteArray>("expected");
        // The bodies are compared byte for byte with what the loader sends, including indentation
        // and newlines.
        const QByteArray head =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "xmlns:ns1=\"urn:test:OperatorRequest\">\n"
            "   <SOAP-ENV:Body>\n";
        const QByteArray tail = "\n   </SOAP-ENV:Body>\n</SOAP-ENV:Envelope>";
        QTest::newRow("getLastDumpDateEx") << 0 << head + "      <ns1:getLastDumpDateEx/>" + tail;
        QTest::newRow("sendRequest")
            << 1
            << head +
                   "      <ns1:sendRequest>\n"
                   "         <requestFile>PD94bWw+0A==</requestFile>\n"
                   "         <signatureFile>MIIB</signatureFile>\n"
                   "         <dumpFormatVersion>2.0</dumpFormatVersion>      </ns1:sendRequest>" +
                   tail;
        QTest::newRow("getResult") << 2
                                   << head +
                                          "      <ns1:getResult>\n"
                                          "         <code>a1b2c3</code>\n"
                                          "      </ns1:getResult>" +
                                          tail;
    }

    void requestsOnTheWire()
    {
        QFETCH(int, operation);
        QFETCH(QByteArray, expected);
        m_server.setRules(
            {rule("POST", "/services/OperatorRequest/", {response(200, reply("<result>true</result>"))})});
        SoapLoader loader;
        // The operation column picks the call: 0 is getLastDumpDateEx, 1 is sendRequest and 2 is
        // getResult.
        SoapReply answer = operation == 0 ? loader.getLastDumpDateEx()
                           : operation == 1
                               ? loader.sendRequest(QByteArray("<?xml>\xd0", 7), QByteArray("\x30\x82\x01", 3))
                               : loader.getResult(QStringLiteral("a1b2c3"));
        // The rule answers result true whatever the body, so only the recorded request separates
        // the three rows.
        QVERIFY(answer.flag("result"));
        const QList<RecordedRequest> requests = m_server.requests();
        QCOMPARE(requests.size(), 1);
        const RecordedRequest& r = requests.first();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QByteArray("/services/OperatorRequest/"));
        QCOMPARE(r.body, expected);
        // header() matches the spelling exactly, so the loader must send "Content-type" with a
        // lower-case t. Content-Length must equal the byte size of the expected body.
        QCOMPARE(r.header("Content-type"), QList<QByteArray>{"text/xml; charset=utf-8"});
        QCOMPARE(r.header("Content-Length"), QList<QByteArray>{QByteArray::number(expected.size())});
        // hasHeader ignores case, so no spelling of SOAPAction may be present.
        QVERIFY(!r.hasHeader("SOAPAction"));
        int contentTypes = 0;
        for (const auto& h : r.headers)
            contentTypes += h.first.toLower() == "content-type" ? 1 : 0;
        QCOMPARE(contentTypes, 1);
    }

    // A request code comes from the service; it must not be able to change the envelope around it.
    void codeIsEscaped()
    {
        const QByteArray envelope =
            SoapLoader::getResultEnvelope(QStringLiteral("urn:x"), QStringLiteral("a</code><x>"));
        // Each angle bracket in the code becomes an entity, so the value cannot close <code> or
        // open new elements.
        QVERIFY(envelope.contains("<code>a&lt;/code&gt;&lt;x&gt;</code>"));
    }

    void replyLookups_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QString>("code");
        QTest::newRow("normal") << reply("<result>true</result><resultComment>готово</resultComment><code>c1</code>")
                                << true << true << QStringLiteral("готово") << QStringLiteral("c1");
        // "1" counts as true; "FaLsE", "0" and an empty element all read as false.
        QTest::newRow("one") << reply("<result>1</result>") << true << true << QString() << QString();
        QTest::newRow("false any case") << reply("<result>FaLsE</result><code>c1</code>") << true << false << QString()
                                        << QStringLiteral("c1");
        QTest::newRow("zero") << reply("<result>0</result>") << true << false << QString() << QString();
        QTest::newRow("empty") << reply("<result></result>") << true << false << QString() << QString();
        QTest::newRow("no result") << reply("<resultComment>c</resultComment>") << true << false << QStringLiteral("c")
                                   << QString();
        // Duplicated elements leave the reply valid, but the flag reads false and both texts read
        // empty.
        QTest::newRow("duplicate") << reply("<result>true</result><result>true</result><code>x</code><code>y</code>")
                                   << true << false << QString() << QString();
        // Elements with a prefix in another namespace are not found, so the flag and the texts
        // stay at their defaults.
        QTest::newRow("prefixed") << reply("<ns2:result xmlns:ns2=\"urn:y\">true</ns2:result><ns2:code>c</ns2:code>")
                                  << true << false << QString() << QString();
        // The character reference and the &amp; are decoded, and the CDATA content is kept as
        // plain text.
        QTest::newRow("entities and cdata") << reply("<resultComment>a &amp; b &#1072;<![CDATA[<c>]]></resultComment>")
                                            << true << false << QStringLiteral("a & b а<c>") << QString();
        // A body that is not XML, or an empty one, makes the reply invalid.
        QTest::newRow("garbage") << QByteArray("<html><body>502 Bad Gateway") << false << false << QString()
                                 << QString();
        QTest::newRow("empty body") << QByteArray() << false << false << QString() << QString();
        // Any DOCTYPE makes the reply invalid, even one whose only entity would give result true;
        // the entity bomb below is refused the same way.
        QTest::newRow("dtd") << QByteArray(
            "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"true\">]><r><result>&e;</result></r>")
                             << false << false << QString() << QString();
        QTest::newRow("entity bomb") << QByteArray(
            "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
            "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><r><resultComment>&c;&c;&c;</resultComment></r>")
                                     << false << false << QString() << QString();
        // An entity not declared in XML, such as &nbsp;, makes the whole reply invalid.
        QTest::newRow("undeclared entity")
            << reply("<resultComment>&nbsp;</resultComment>") << false << false << QString() << QString();
    }

    void replyLookups()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, valid);
        QFETCH(bool, result);
        QFETCH(QString, comment);
        QFETCH(QString, code);
        const SoapReply parsed(body);
        QCOMPARE(parsed.isValid(), valid);
        QCOMPARE(parsed.flag("result"), result);
        QCOMPARE(parsed.text("resultComment"), comment);
        QCOMPARE(parsed.text("code"), code);
    }

    // Dump dates are milliseconds since 1970 shown in local time (the tests run in Europe/Moscow).
    void dumpDates()
    {
        const SoapReply parsed(
            reply("<lastDumpDate>1575526023000</lastDumpDate>"
                  "<lastDumpDateUrgently>soon</lastDumpDateUrgently>"));
        // 1575526023000 ms is 2019-12-05 06:07:03 UTC, which is 09:07:03 at UTC+3. Text that is
        // not a number, or a missing element, gives an empty string.
        QCOMPARE(parsed.localTimeText("lastDumpDate"), QStringLiteral("2019-12-05 09:07:03"));
        QVERIFY(parsed.localTimeText("lastDumpDateUrgently").isEmpty());
        QVERIFY(parsed.localTimeText("missing").isEmpty());
    }

    // The archive travels whole; a processing answer reads as not ready, a SOAP fault (HTTP 500) as a failure named
    // by its own text.
    void serviceAnswers()
    {
        // A 4-byte header, 70000 filler bytes and "end" make 70007 bytes, which checks that a
        // large base64 payload comes back unchanged.
        const QByteArray archive = QByteArray("PK\x03\x04", 4) + QByteArray(70000, 'z') + "end";
        // One rule holds three responses, and the three getResult calls below receive them in this
        // order.
        m_server.setRules({rule(
            "POST", "/",
            {response(200, reply("<result>false</result><resultComment>запрос обрабатывается</resultComment>")),
             response(200, reply("<result>true</result><resultCode>1</resultCode><registerZipArchive>"
                                 + archive.toBase64() + "</registerZipArchive>")),
             response(500,
                      "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/"
                      "envelope/\"><SOAP-ENV:Body><SOAP-ENV:Fault><faultstring>bad</faultstring></SOAP-ENV:Fault>"
                      "</SOAP-ENV:Body></SOAP-ENV:Envelope>")})});
        SoapLoader loader;
        SoapReply first = loader.getResult(QStringLiteral("c"));
        QVERIFY(!first.flag("result"));
        QCOMPARE(first.text("resultComment"), QStringLiteral("запрос обрабатывается"));
        SoapReply second = loader.getResult(QStringLiteral("c"));
        QVERIFY(second.flag("result"));
        QCOMPARE(QByteArray::fromBase64(second.text("registerZipArchive").toLatin1()), archive);
        // Two 200 replies, even one with result false, do not count as failures.
        QVERIFY(!loader.failed());
        // The log file gets it too.
        QTest::ignoreMessage(
            QtCriticalMsg, QRegularExpression(QStringLiteral("^Registry service .*: Сервис сообщил об ошибке: bad$")));
        SoapReply fault = loader.getResult(QStringLiteral("c"));
        // The HTTP 500 reply gives an invalid SoapReply, and failureText is built from the fault's
        // faultstring.
        QVERIFY(!fault.isValid());
        QCOMPARE(loader.failureText(), QStringLiteral("Сервис сообщил об ошибке: bad"));
    }

    void oversizedReplyIsDropped()
    {
        m_server.setRules({rule(
            "POST", "/", {response(200, reply("<resultComment>" + QByteArray(100000, 'x') + "</resultComment>"))})});
        SoapLoader loader;
        // The 100000-byte comment is larger than the 50000 limit, so the reply is dropped; the
        // same reply passes under the default limit.
        loader.setMaxReplySize(50000);
        QVERIFY(!loader.getLastDumpDateEx().isValid());
        loader.setMaxReplySize(SoapLoader::DefaultMaxReplySize);
        QVERIFY(loader.getLastDumpDateEx().isValid());
    }

    // A failed reply is named to the user in Russian, whatever the server wrote in its status line or body.
    void failuresAreNamedInRussian_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QString>("text");
        // The HTTP status decides failure: a 502 whose body holds result true is still reported as
        // a network error with its code.
        QTest::newRow("status without a body") << response(503, "") << "Ошибка сети: Сервер ответил кодом 503";
        QTest::newRow("a proxy's page") << response(502, "<html><body><result>true</result></body></html>")
                                        << "Ошибка сети: Сервер ответил кодом 502";
        QTest::newRow("broken compression")
            << response(200, "not gzip at all", QJsonObject{{"Content-Encoding", "gzip"}})
            << "Ошибка сети: Ответ сервера повреждён";
    }

    void failuresAreNamedInRussian()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QString, text);
        m_server.setRules({rule("POST", "/", {answer})});
        SoapLoader loader;
        QVERIFY(!loader.getLastDumpDateEx().isValid());
        QCOMPARE(loader.failureText(), text);
    }

    void unreachableService()
    {
        qputenv("NIMBO_REGISTRY_URL", "http://127.0.0.1:1/services/OperatorRequest/");
        SoapLoader loader;
        QVERIFY(!loader.getLastDumpDateEx().isValid());
        // Restores the endpoint so that later tests reach the loopback server again.
        qputenv("NIMBO_REGISTRY_URL", m_server.url("/services/OperatorRequest/").toUtf8());
    }

    // A reply after 3 s with the service time-out set to 1.5 s: the call gives up at 1.5 s with nothing, whatever
    // comes later, and says the service does not answer.
    void slowServiceTimesOut()
    {
        // The server holds its reply for 3 s, twice the time-out set below.
        m_server.setRules({rule("POST", "/", {delayed(response(200, reply("<result>true</result>")), 3)})});
        const int timeoutMs = 1500;
        // Set before the loader is built and unset right after the call, so later tests use the
        // default time-out.
        qputenv("NIMBO_SERVICE_TIMEOUT_MS", QByteArray::number(timeoutMs));
        SoapLoader loader;
        QElapsedTimer clock;
        clock.start();
        const QByteArray body = loader.httpRequestBlocking(SoapLoader::endpointRequest("x"), "x");
        const qint64 elapsed = clock.elapsed();
        qunsetenv("NIMBO_SERVICE_TIMEOUT_MS");
        QVERIFY(body.isEmpty());
        QCOMPARE(loader.failureText(), QStringLiteral("Сервис не отвечает"));
        // The call must end between 1400 and 2400 ms: close to the time-out and well before the 3
        // s reply.
        QVERIFY2(elapsed >= timeoutMs - 100 && elapsed < timeoutMs + 900, qPrintable(QString::number(elapsed)));
    }

private:
    // Started once in initTestCase; its destructor kills the server process when the test object
    // goes away.
    FakeServer m_server;
};

QTEST_MAIN(TestSoapLoader)
#include "tst_soaploader.moc"
