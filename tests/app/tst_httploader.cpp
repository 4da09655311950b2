// The HTTP loader against a loopback service: blocking calls with their limits and status checks, uploads
// that end while a blocking call waits, failures and cancelling; and the service settings.
#include "boundednetwork.h"
#include "httploader.h"
#include "testutil.h"
#include "tst_net_fakeserver.h"

#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

// Each test builds its own HttpLoader on the stack, while the loopback server is shared.
class TestHttpLoader : public QObject
{
    Q_OBJECT

private slots:
    // Starts the shared loopback server once; each test replaces its rules.
    void initTestCase() { QVERIFY(m_server.start()); }

    // The body is returned only for a 2xx status. Error codes give an empty body even when the
    // server sends one. A redirect is not followed and counts as an unknown content error, and a
    // late answer ends as a timeout.
    void blockingGet_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("error");
        QTest::newRow("200") << response(200, "true") << QByteArray("true") << int(QNetworkReply::NoError);
        QTest::newRow("204 empty") << response(204, QByteArray()) << QByteArray() << int(QNetworkReply::NoError);
        QTest::newRow("500 with a body") << response(500, "true") << QByteArray()
                                         << int(QNetworkReply::InternalServerError);
        QTest::newRow("404") << response(404, "true") << QByteArray() << int(QNetworkReply::ContentNotFoundError);
        QTest::newRow("302 not followed") << response(302, "true", QJsonObject{{"Location", "/elsewhere"}})
                                          << QByteArray() << int(QNetworkReply::UnknownContentError);
        QTest::newRow("too slow") << delayed(response(200, "true"), 4) << QByteArray()
                                  << int(QNetworkReply::TimeoutError);
    }

    void blockingGet()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(QByteArray, body);
        QFETCH(int, error);
        m_server.setRules({rule("GET", "/api/", {answer})});
        HttpLoader loader;
        // -1 is not a network error code, so the test shows that lastError is written on every
        // call, NoError included.
        loader.lastError = -1;
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(loader.httpGetBlocking(QNetworkRequest(QUrl(m_server.url("/api/x")))), body);
        QCOMPARE(loader.lastError, error);
        // The 900 ms slack bounds the wait, so the "too slow" row shows the call gives up at its
        // own limit instead of waiting for the delayed answer.
        QVERIFY(clock.elapsed() < HttpLoader::BlockingTimeoutMs + 900);
    }

    void blockingPost()
    {
        // Answers are given in order: the first POST gets 200 "ok" and the second gets 503 "busy".
        m_server.setRules({rule("POST", "/api/", {response(200, "ok"), response(503, "busy")})});
        HttpLoader loader;
        QNetworkRequest request(QUrl(m_server.url("/api/post")));
        request.setRawHeader("content-type", "application/x-www-form-urlencoded");
        QCOMPARE(loader.httpRequestBlocking(request, "a=1"), QByteArray("ok"));
        QCOMPARE(loader.lastError, int(QNetworkReply::NoError));
        // The body goes on the wire exactly as passed.
        QCOMPARE(m_server.requests().first().body, QByteArray("a=1"));
        // A 503 answer gives an empty result, and lastError keeps the code.
        QVERIFY(loader.httpRequestBlocking(request, "a=1").isEmpty());
        QCOMPARE(loader.lastError, int(QNetworkReply::ServiceUnavailableError));
    }

    // The probe: a reachable or merely slow service gives 0, a failing one its error; lastError stays.
    void probe_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<int>("error");
        QTest::newRow("up") << QString() << response(200, QByteArray()) << int(QNetworkReply::NoError);
        QTest::newRow("slow") << QString() << delayed(response(200, QByteArray()), 2) << int(QNetworkReply::NoError);
        QTest::newRow("500") << QString() << response(500, QByteArray()) << int(QNetworkReply::InternalServerError);
        // Port 1 on the loopback address refuses the connection, so no server rule is involved.
        QTest::newRow("refused") << QStringLiteral("http://127.0.0.1:1/api/sharing/download") << QJsonObject()
                                 << int(QNetworkReply::ConnectionRefusedError);
    }

    void probe()
    {
        QFETCH(QString, url);
        QFETCH(QJsonObject, answer);
        QFETCH(int, error);
        m_server.setRules({rule("POST", "/", {answer})});
        HttpLoader loader;
        // The sentinel 77 shows that the probe returns its error code without touching lastError.
        loader.lastError = 77;
        QElapsedTimer clock;
        clock.start();
        const QUrl target(url.isEmpty() ? m_server.url("/api/sharing/download") : url);
        QCOMPARE(loader.httpRequestErrorBlocking(QNetworkRequest(target), QByteArray()), error);
        // The bound holds for every row, so the slow row's NoError arrives within the probe limit
        // plus slack and does not wait for the server.
        QVERIFY(clock.elapsed() < HttpLoader::ProbeTimeoutMs + 700);
        QCOMPARE(loader.lastError, 77);
    }

    // An upload that ends while a blocking call waits is still reported, with the request it belongs to.
    void uploadEndsDuringBlockingCall()
    {
        // The upload's answer comes after 0.3 and the GET's after 1.2, so the upload finishes
        // while httpGetBlocking is still waiting.
        m_server.setRules({rule("POST", "/api/sharing/download", {delayed(response(200, "a.sig;http://x/1"), 0.3)}),
                           rule("GET", "/api/", {delayed(response(200, "list"), 1.2)})});
        HttpLoader loader;
        QSignalSpy data(&loader, &HttpLoader::replyData);
        QSignalSpy received(&loader, &HttpLoader::replyReceived);
        QSignalSpy failed(&loader, &HttpLoader::networkError);
        QNetworkRequest upload(QUrl(m_server.url("/api/sharing/download")));
        // The User attribute tags the upload; replyReceived hands back the request carrying that
        // tag.
        upload.setAttribute(QNetworkRequest::User, QStringLiteral("a.sig"));
        upload.setRawHeader("Content-Type", "application/octet-stream");
        loader.httpRequest(upload, QByteArray("payload"));
        QCOMPARE(loader.httpGetBlocking(QNetworkRequest(QUrl(m_server.url("/api/list")))), QByteArray("list"));
        // QTRY_COMPARE is needed because the upload's signal may come only once the event loop
        // runs after the blocking call.
        QTRY_COMPARE(data.size(), 1);
        QCOMPARE(data.first().first().toByteArray(), QByteArray("a.sig;http://x/1"));
        QCOMPARE(received.first().first().value<QNetworkRequest>().attribute(QNetworkRequest::User).toString(),
                 QStringLiteral("a.sig"));
        // The short wait gives any second, duplicate emission time to appear before the
        // single-reply check.
        QTest::qWait(100);
        QCOMPARE(data.size(), 1);
        QCOMPARE(failed.size(), 0);
    }

    // A multipart upload: progress reported, the parts on the wire, the multipart object freed with its reply.
    void multipartUpload()
    {
        m_server.setRules({rule("POST", "/", {response(200, "done")})});
        HttpLoader loader;
        QSignalSpy data(&loader, &HttpLoader::replyData);
        QSignalSpy progress(&loader, &HttpLoader::uploadProgress);
        // QPointer shows when the multipart object is deleted; the test never deletes it itself.
        QPointer<QHttpMultiPart> multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart file;
        file.setHeader(QNetworkRequest::ContentDispositionHeader, "form-data; name=\"loadfile\"; filename=\"f.sig\"");
        file.setBody(QByteArray(100000, 'q'));
        multi->append(file);
        // The loader takes the multipart object, and the object is freed together with its reply.
        loader.httpRequest(QNetworkRequest(QUrl(m_server.url("/api/sharing/download"))), multi.data());
        QTRY_COMPARE(data.size(), 1);
        QCOMPARE(data.first().first().toByteArray(), QByteArray("done"));
        QVERIFY(!progress.isEmpty());
        // The last progress report has bytes sent equal to the total, so the whole body went out.
        QCOMPARE(progress.last().at(0).toLongLong(), progress.last().at(1).toLongLong());
        // The part's headers end in CRLF CRLF, followed by all 100000 bytes of the body.
        QVERIFY(m_server.requests().first().body.contains("filename=\"f.sig\"\r\n\r\n" + QByteArray(100000, 'q')));
        QTRY_VERIFY(multi.isNull());
    }

    // Failed and cancelled uploads are failures, never reply data.
    void uploadFailures()
    {
        // The 500 answer's body looks like a normal upload answer, yet it must be reported as a
        // failure, not as reply data.
        m_server.setRules(
            {rule("POST", "/fail", {response(500, "a.sig;http://x/1")}), rule("POST", "/hang", {silent()})});
        HttpLoader loader;
        QSignalSpy data(&loader, &HttpLoader::replyData);
        QSignalSpy errors(&loader, &HttpLoader::networkError);
        QSignalSpy failed(&loader, &HttpLoader::requestFailed);
        loader.httpRequest(octetRequest("/fail"), QByteArray("x"));
        QTRY_COMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().value<QNetworkReply::NetworkError>(), QNetworkReply::InternalServerError);
        // A failed upload emits both networkError and requestFailed, once each.
        QCOMPARE(failed.size(), 1);

        const QNetworkRequest hang = octetRequest("/hang");
        loader.httpRequest(hang, QByteArray("1"));
        loader.httpRequest(hang, QByteArray("2"));
        // The test waits until both hanging uploads have reached the server, so the abort hits
        // requests in flight.
        QTRY_COMPARE(m_server.requests().size(), 3);
        // abortUpload is a signal emitted from outside, and it cancels both pending uploads at
        // once.
        emit loader.abortUpload();
        QTRY_COMPARE(errors.size(), 3);
        QCOMPARE(errors.at(1).first().value<QNetworkReply::NetworkError>(), QNetworkReply::OperationCanceledError);
        QCOMPARE(errors.at(2).first().value<QNetworkReply::NetworkError>(), QNetworkReply::OperationCanceledError);
        QCOMPARE(data.size(), 0);
    }

    // An https service whose certificate nobody vouches for is refused before anything is sent.
    void untrustedCertificateIsRefused()
    {
        QTemporaryDir dir;
        const testutil::ProcessResult made =
            testutil::run("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                      dir.filePath("key.pem"), "-out", dir.filePath("cert.pem"), "-days", "2", "-subj",
                                      "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        QVERIFY2(made.exitCode == 0, made.err.constData());
        FakeServer tls;
        // The TLS server serves this certificate and key; the rule below would answer if any
        // request got through.
        QVERIFY(tls.start({"--tls", dir.filePath("cert.pem"), dir.filePath("key.pem")}));
        tls.setRules({rule("GET", "/", {response(200, "secret")})});
        // The handshake fails once the system's trusted certificates are read, which takes seconds in a sanitizer
        // build: the test waits for the failure itself, not for a blocking call's few seconds.
        constexpr int HandshakeWaitMs = 60000;
        HttpLoader loader;
        QSignalSpy failed(&loader, &HttpLoader::networkError);
        // An https URL on the TLS server, with a body that must never be sent.
        loader.httpRequest(QNetworkRequest(QUrl(tls.url("/x", "https"))), QByteArray("secret"));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, HandshakeWaitMs);
        QCOMPARE(failed.first().first().value<QNetworkReply::NetworkError>(), QNetworkReply::SslHandshakeFailedError);
        // The user is told why, in Russian.
        BoundedNetworkAccessManager manager;
        // A separate request through BoundedNetworkAccessManager checks the error text the user is
        // shown.
        QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(tls.url("/x", "https"))));
        QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), HandshakeWaitMs);
        QCOMPARE(reply->errorString(),
                 QStringLiteral("Ошибка защищённого соединения: сертификат сервера не прошёл проверку"));
        // The test owns this reply and must delete it.
        delete reply;
        QVERIFY(tls.requests().isEmpty());
    }

private:
    // Builds a request to the shared server with an octet-stream content type, as the upload tests
    // need.
    QNetworkRequest octetRequest(const QString& path) const
    {
        QNetworkRequest request(QUrl(m_server.url(path)));
        request.setRawHeader("Content-Type", "application/octet-stream");
        return request;
    }

    // Shared by every test; each test sets its own rules before sending.
    FakeServer m_server;
};

QTEST_MAIN(TestHttpLoader)
#include "tst_httploader.moc"
