// The FSFR portal upload against a loopback portal: the Submit on the wire, the notice, the verdicts, the
// notice's file name, and every failure ending in one failure with its reason, and no box of the loader's own.
#include "dialogseam.h"
#include "fsfrloader.h"
#include "tst_net_fakeserver.h"

#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Wraps the given inner XML in a SOAP 1.2 SubmitResponse envelope whose namespace is urn:portal,
// not the NIMBO_FSFR_NS value, so a passing upload shows that SubmitResult is found without
// matching the request's namespace.
QByteArray submitReply(const QByteArray& inner)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\">"
           "<soap:Body><SubmitResponse xmlns=\"urn:portal\">"
           + inner + "</SubmitResponse></soap:Body></soap:Envelope>";
}

}  // namespace

class TestFsfrLoader : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before every test. The environment variables send every loader built later to the
    // loopback server.
    void initTestCase()
    {
        QVERIFY(m_server.start());
        // failedSubmit points this at a refused port for one row and then restores this value, so
        // later rows and tests reach the server again.
        qputenv("NIMBO_FSFR_URL", m_server.url("/ReportService.asmx").toUtf8());
        // The Host header is checked against this value in uploadAndNotice, not against the server
        // URL's host and port.
        qputenv("NIMBO_FSFR_HOST", "portal.test.example");
        qputenv("NIMBO_FSFR_NS", "urn:test:ReportService.asmx");
        // The notice is fetched under this base at Home/Notification/ followed by the escaped
        // SubmitResult text.
        qputenv("NIMBO_FSFR_NOTICE_URL", m_server.url("/").toUtf8());
        // Every dialog is recorded as "title|text", or as "dialog" when it is not a QMessageBox,
        // and is answered Ok so nothing blocks the run. The tests then require m_boxes to stay
        // empty, because the loader shows no box of its own.
        DialogSeam::setDialogAnswer([this](QDialog* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            m_boxes.append(box ? box->windowTitle() + "|" + box->text() : QStringLiteral("dialog"));
            return int(QMessageBox::Ok);
        });
    }

    // Runs before each test function and before each data row, so one row's recorded boxes never
    // make the next row fail.
    void init() { m_boxes.clear(); }

    // Checks the exact bytes, including the line breaks between elements. The time 2019-12-05
    // 09:07:03 becomes Document_2019_12_05__09_07_03, with zero-padded fields and a double
    // underscore between date and time. The four report bytes appear as their Base64 text.
    void submitEnvelopeLayout()
    {
        const QByteArray expected =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
            "<soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
            "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
            "xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">\n"
            "<soap12:Body>\n"
            "<Submit xmlns=\"urn:ns\">\n"
            "<name>Document_2019_12_05__09_07_03</name>\n"
            "<body>UEsDBA==</body>\n"
            "</Submit>\n"
            "</soap12:Body>\n"
            "</soap12:Envelope>";
        QCOMPARE(FsfrLoader::submitEnvelope(QStringLiteral("urn:ns"), QByteArray("PK\x03\x04", 4),
                                            QDateTime(QDate(2019, 12, 5), QTime(9, 7, 3))),
                 expected);
    }

    // Maps each portal status to its Russian verdict. Matching is case-sensitive, so "accepted"
    // falls through to the unknown-status text, as does an empty status.
    void verdicts_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QString>("text");
        QTest::newRow("SignatureCorrect") << QByteArray("SignatureCorrect") << QStringLiteral("ЭЦП корректна");
        QTest::newRow("SignatureError") << QByteArray("SignatureError") << QStringLiteral("Ошибка проверки ЭЦП");
        QTest::newRow("Accepted") << QByteArray("Accepted") << QStringLiteral("Документ принят к обработке");
        QTest::newRow("PackageNotRegistered")
            << QByteArray("PackageNotRegistered") << QStringLiteral("Документ не принят к обработке");
        QTest::newRow("IncomingNumberAssotiated")
            << QByteArray("IncomingNumberAssotiated") << QStringLiteral("Документу присвоен входящий номер");
        QTest::newRow("InvalidScheme") << QByteArray("InvalidScheme")
                                       << QStringLiteral("Документ не соответствует структуре отчета");
        QTest::newRow("InvalidSignature") << QByteArray("InvalidSignature") << QStringLiteral("Подпись не легитимна");
        QTest::newRow("ReportInvalid") << QByteArray("ReportInvalid")
                                       << QStringLiteral("Не найдены необходимые поля в документе");
        QTest::newRow("Processing") << QByteArray("Processing") << QStringLiteral("Документ загружен в систему");
        QTest::newRow("lower case") << QByteArray("accepted") << QStringLiteral("Статус не известен");
        QTest::newRow("none") << QByteArray() << QStringLiteral("Статус не известен");
    }

    void verdicts()
    {
        QFETCH(QByteArray, status);
        QFETCH(QString, text);
        // verdictText is static, so verdicts are checked without any network traffic.
        QCOMPARE(FsfrLoader::verdictText(status), text);
    }

    // The file name is taken quoted or bare, ending at ';'. Only the last path part after '/' or
    // '\' is kept. ".", "..", a name ending in '/', no filename and no header all fall back to
    // "Уведомление.zip".
    void noticeNames_data()
    {
        QTest::addColumn<QByteArray>("disposition");
        QTest::addColumn<QString>("name");
        QTest::newRow("quoted") << QByteArray("attachment; filename=\"Уведомление 1.zip\"")
                                << QStringLiteral("Уведомление 1.zip");
        QTest::newRow("bare") << QByteArray("attachment;filename=n.zip;size=3") << QStringLiteral("n.zip");
        QTest::newRow("parent") << QByteArray("attachment; filename=\"../x.zip\"") << QStringLiteral("x.zip");
        QTest::newRow("backslashes") << QByteArray("attachment; filename=\"..\\..\\y.zip\"") << QStringLiteral("y.zip");
        QTest::newRow("absolute") << QByteArray("attachment; filename=/etc/cron.d/z") << QStringLiteral("z");
        QTest::newRow("dot dot") << QByteArray("attachment; filename=\"..\"") << QStringLiteral("Уведомление.zip");
        QTest::newRow("dot") << QByteArray("attachment; filename=.") << QStringLiteral("Уведомление.zip");
        QTest::newRow("folder") << QByteArray("attachment; filename=\"dir/\"") << QStringLiteral("Уведомление.zip");
        QTest::newRow("no name") << QByteArray("attachment") << QStringLiteral("Уведомление.zip");
        QTest::newRow("no header") << QByteArray() << QStringLiteral("Уведомление.zip");
    }

    void noticeNames()
    {
        QFETCH(QByteArray, disposition);
        QFETCH(QString, name);
        // noticeNames is static too, so each disposition row is checked without the network.
        QCOMPARE(FsfrLoader::noticeFileName(disposition), name);
    }

    // The full path: a 5004-byte report goes up as Base64, the SubmitResult text identifies the
    // notice, and the notice's status header and disposition become the verdict and the file name.
    void uploadAndNotice()
    {
        const QByteArray report = QByteArray("PK\x03\x04", 4) + QByteArray(5000, '\xA5');
        // A 22-byte notice; the test compares it byte for byte with what result hands on.
        const QByteArray notice = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');
        // The notice answer carries its status in the FFMS-notification-status header. Its
        // filename "../x.zip" also checks that path parts are stripped during a live download.
        m_server.setRules(
            {rule("POST", "/ReportService.asmx", {response(200, submitReply("<SubmitResult>id 42/7</SubmitResult>"))}),
             rule("GET", "/Home/Notification/",
                  {response(200, notice,
                            QJsonObject{{"FFMS-notification-status", "Accepted"},
                                        {"Content-Disposition", "attachment; filename=\"../x.zip\""}})})});
        // The loader is created without a parent and deletes itself after reporting. QPointer lets
        // the test watch that deletion without owning the loader.
        QPointer<FsfrLoader> loader = new FsfrLoader;
        // The result arguments are, in order: verdict text, notice file name and notice bytes.
        QSignalSpy spy(loader.data(), &FsfrLoader::result);
        loader->httpRequest(report);
        QVERIFY(spy.wait(10000));
        QCOMPARE(spy.first().at(0).toString(), QStringLiteral("Документ принят к обработке"));
        QCOMPARE(spy.first().at(1).toString(), QStringLiteral("x.zip"));
        QCOMPARE(spy.first().at(2).toByteArray(), notice);
        // QTRY is needed because the deletion happens on the event loop after result has been
        // emitted.
        QTRY_VERIFY(loader.isNull());
        QVERIFY(m_boxes.isEmpty());

        // Exactly two requests, Submit first and then the notice, so nothing is retried or sent
        // twice.
        const QList<RecordedRequest> requests = m_server.requests();
        QCOMPARE(requests.size(), 2);
        const RecordedRequest& submit = requests.at(0);
        QCOMPARE(submit.method, QByteArray("POST"));
        QCOMPARE(submit.path, QByteArray("/ReportService.asmx"));
        QCOMPARE(submit.header("Host"), QList<QByteArray>{"portal.test.example"});
        QCOMPARE(submit.header("Content-type"), QList<QByteArray>{"application/soap+xml; charset=utf-8"});
        // Content-Length must match the body actually sent, byte for byte.
        QCOMPARE(submit.header("Content-Length"), QList<QByteArray>{QByteArray::number(submit.body.size())});
        // The name comes from the current time, so only its shape is matched: four-digit year,
        // then two-digit fields, between the line breaks of the layout.
        QRegularExpression name("\n<name>Document_\\d{4}_\\d\\d_\\d\\d__\\d\\d_\\d\\d_\\d\\d</name>\n");
        QVERIFY(name.match(QString::fromUtf8(submit.body)).hasMatch());
        QVERIFY(submit.body.startsWith("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<soap12:Envelope"));
        // The Submit namespace comes from NIMBO_FSFR_NS.
        QVERIFY(submit.body.contains("<Submit xmlns=\"urn:test:ReportService.asmx\">"));
        QVERIFY(submit.body.contains("\n<body>" + report.toBase64() + "</body>\n"));
        QCOMPARE(requests.at(1).method, QByteArray("GET"));
        // The result "id 42/7" is percent-encoded as one path segment: the space becomes %20 and
        // the slash %2F, so it cannot add a path level.
        QCOMPARE(requests.at(1).path, QByteArray("/Home/Notification/id%2042%2F7"));
    }

    // A notice that the portal fails to give, or does not give in time: unknown status, no data, the fallback name;
    // no error box (the report itself was delivered).
    void failedNotice_data()
    {
        QTest::addColumn<QJsonObject>("noticeResponse");
        QTest::addColumn<QString>("text");
        // The status header on an HTTP 500 answer is ignored, so the verdict is unknown.
        QTest::newRow("HTTP 500") << response(500, "oops", QJsonObject{{"FFMS-notification-status", "Accepted"}})
                                  << QStringLiteral("Статус не известен");
        QTest::newRow("empty, no headers") << response(200, QByteArray()) << QStringLiteral("Статус не известен");
        // An empty notice body still yields the verdict from its header.
        QTest::newRow("empty notice") << response(200, QByteArray(),
                                                  QJsonObject{{"FFMS-notification-status", "Processing"}})
                                      << QStringLiteral("Документ загружен в систему");
        // A notice that never answers ends at the transfer timeout with the unknown status.
        QTest::newRow("no answer") << silent() << QStringLiteral("Статус не известен");
    }

    void failedNotice()
    {
        QFETCH(QJsonObject, noticeResponse);
        QFETCH(QString, text);
        // Rules match by path prefix, so "/" catches the Submit and the notice whatever their
        // paths.
        m_server.setRules({rule("POST", "/", {response(200, submitReply("<SubmitResult>7</SubmitResult>"))}),
                           rule("GET", "/", {noticeResponse})});
        QPointer<FsfrLoader> loader = new FsfrLoader;
        // A 1.5-second transfer limit keeps the "no answer" row well inside the 10-second spy
        // wait.
        loader->setTransferTimeout(1500);
        QSignalSpy spy(loader.data(), &FsfrLoader::result);
        loader->httpRequest("report");
        QVERIFY(spy.wait(10000));
        QCOMPARE(spy.first().at(0).toString(), text);
        // No row gives a Content-Disposition, so the fallback name is expected every time.
        QCOMPARE(spy.first().at(1).toString(), QStringLiteral("Уведомление.zip"));
        QVERIFY(spy.first().at(2).toByteArray().isEmpty());
        QVERIFY(m_boxes.isEmpty());
        // The loader frees itself after a failed notice as well, since the report was delivered.
        QTRY_VERIFY(loader.isNull());
    }

    // Every way a Submit can fail ends in exactly one failure with the reason (no result, no box: telling the user is
    // the page's), no notice request, and the loader gone.
    void failedSubmit_data()
    {
        // requestCount is how many requests reach the server: 1 for the Submit alone, or 0 when
        // the portal cannot be reached.
        QTest::addColumn<QJsonArray>("rules");
        QTest::addColumn<int>("requestCount");
        QTest::addColumn<QString>("reason");
        // Pairs the given Submit answer with a notice rule. A request count of 1 then proves the
        // notice is never fetched after a failed Submit.
        const auto submitWith = [](const QJsonObject& r) {
            return QJsonArray{rule("POST", "/", {r}), rule("GET", "/", {response(200, "notice")})};
        };
        const QString noNumber = QStringLiteral("Портал не вернул номер принятого отчёта");
        // The number is missing when SubmitResult is absent, doubled, empty, in another namespace
        // or inside a non-XML body; all these rows share one reason.
        QTest::newRow("no SubmitResult") << submitWith(response(200, submitReply("<Other>1</Other>"))) << 1 << noNumber;
        QTest::newRow("duplicate") << submitWith(response(200, submitReply("<SubmitResult>1</SubmitResult>"
                                                                           "<SubmitResult>2</SubmitResult>")))
                                   << 1 << noNumber;
        QTest::newRow("empty") << submitWith(response(200, submitReply("<SubmitResult></SubmitResult>"))) << 1
                               << noNumber;
        QTest::newRow("prefixed") << submitWith(response(200, submitReply("<p:SubmitResult xmlns:p=\"urn:p\">1"
                                                                          "</p:SubmitResult>")))
                                  << 1 << noNumber;
        QTest::newRow("garbage") << submitWith(response(200, "<html>Service Unavailable")) << 1 << noNumber;
        // A valid SubmitResult under status 500 still fails, and the reason names the code.
        QTest::newRow("HTTP 500") << submitWith(response(500, submitReply("<SubmitResult>1</SubmitResult>"))) << 1
                                  << "Сервер ответил кодом 500";
        QTest::newRow("HTTP 503") << submitWith(response(503, "<html>Service Unavailable</html>")) << 1
                                  << "Сервер ответил кодом 503";
        // A portal that accepts the connection but never answers fails after the 1.5-second
        // transfer limit.
        QTest::newRow("silent portal") << submitWith(silent()) << 1 << "Сервер не отвечает";
        // With no rules and the URL on port 1 of the loopback address, the connection is refused
        // and no request is recorded.
        QTest::newRow("portal down") << QJsonArray() << 0 << "Соединение отклонено";
    }

    void failedSubmit()
    {
        QFETCH(QJsonArray, rules);
        QFETCH(int, requestCount);
        QFETCH(QString, reason);
        m_server.setRules(rules);
        if (requestCount == 0)
            qputenv("NIMBO_FSFR_URL", "http://127.0.0.1:1/ReportService.asmx");
        QPointer<FsfrLoader> loader = new FsfrLoader;
        loader->setTransferTimeout(1500);
        // failed carries a single argument, the reason text.
        QSignalSpy spy(loader.data(), &FsfrLoader::failed);
        QSignalSpy results(loader.data(), &FsfrLoader::result);
        loader->httpRequest("report");
        QVERIFY(spy.wait(10000));
        qputenv("NIMBO_FSFR_URL", m_server.url("/ReportService.asmx").toUtf8());
        QCOMPARE(spy.first(), QList<QVariant>{reason});
        QTRY_VERIFY(loader.isNull());
        // Counted after the loader has gone, so a second failure emitted during teardown would
        // still show.
        QCOMPARE(spy.size(), 1);
        // A failed Submit must never also produce a result.
        QVERIFY(results.isEmpty());
        QVERIFY(m_boxes.isEmpty());
        QCOMPARE(m_server.requests().size(), requestCount);
    }

private:
    // One server is shared by all tests. setRules also clears the recorded requests, which the
    // per-row request counts rely on.
    FakeServer m_server;
    QStringList m_boxes;
};

QTEST_MAIN(TestFsfrLoader)
#include "tst_fsfrloader.moc"
