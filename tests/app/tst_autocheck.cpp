// The timed registry download against a loopback registry service: real GOST signatures over the windows-1251
// request, the 30-second poll, the saved dump, the period, and the failures that stop or keep the polling.
#include "appsettings.h"
#include "autocheckthread.h"
#include "cryptpluginimpl.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "storetest.h"
#include "testutil.h"
#include "tst_net_fakeserver.h"
#include "zapretrequisites.h"

#include <QDir>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTextCodec>
#include <QtTest>

namespace {

// Only the inner elements vary between answers; the envelope around them is the same in every
// rule.
QByteArray soapReply(const QByteArray& inner)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/"
           "soap/envelope/\"><SOAP-ENV:Body><ns1:r xmlns:ns1=\"urn:x\">"
           + inner + "</ns1:r></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Both rules share method and path; only the last argument, the operation element's name,
// separates a send from a poll.
QJsonObject sendRule(const QByteArray& inner)
{
    return rule("POST", "/", {response(200, soapReply(inner))}, "sendRequest>");
}

QJsonObject resultRule(const QJsonArray& responses)
{
    // Takes whole responses rather than inner elements, so a poll can be answered with a page that
    // is no SOAP at all, as pollOutcomes does.
    return rule("POST", "/", responses, "getResult>");
}

// A positive answer to a send, carrying the code c-1 that the following poll must send back
// (checked in timedDownload).
const QByteArray Accepted = "<result>true</result><resultComment>Запрос принят</resultComment><code>c-1</code>";
// A false result whose comment says the request is still being processed; pollOutcomes shows that
// it keeps the poll going without a log line.
const QByteArray Processing = "<result>false</result><resultComment>запрос обрабатывается</resultComment>";

// The text of one element of a recorded envelope.
QByteArray element(const QByteArray& body, const QByteArray& name)
{
    // Finds the first opening and first closing tag of that exact, unprefixed name; either missing
    // gives null. For "<code>c-1</code>" and name "code", begin + 6 is where c-1 starts and end −
    // begin − 6 = 3 is its length.
    const int begin = body.indexOf("<" + name + ">");
    const int end = body.indexOf("</" + name + ">");
    return begin < 0 || end < 0 ? QByteArray() : body.mid(begin + name.size() + 2, end - begin - name.size() - 2);
}

void setRequisites(const QString& name, const QString& email = QString())
{
    const auto settings = openAppSettings();
    settings->setValue("Zapret/OrgName", name);
    settings->setValue("Zapret/Inn", "7701234567");
    settings->setValue("Zapret/Ogrn", "1027700000000");
    settings->setValue("Zapret/Email", email);
}

}  // namespace

class TestAutoCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        // Set before any AutoCheckThread is made, so every thread in this run talks to the
        // loopback server.
        qputenv("NIMBO_REGISTRY_URL", m_server.url("/services/OperatorRequest/").toUtf8());
        qputenv("NIMBO_REGISTRY_NS", "urn:test:OperatorRequest");
        // The certificate is imported into the personal store first; findCert then finds it there
        // by its DER bytes.
        QVERIFY(testutil::importPersonal("user"));
        m_cert = findCert("user");
        QVERIFY(m_cert);
        // Each dialog is answered Ok and recorded as title|text, or "dialog" for one that is no
        // message box, so tests can check that the thread showed nothing.
        DialogSeam::setDialogAnswer([this](QDialog* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            m_boxes.append(box ? box->windowTitle() + "|" + box->text() : QStringLiteral("dialog"));
            return int(QMessageBox::Ok);
        });
    }

    void cleanupTestCase()
    {
        // m_cert is the test's own duplicated context, freed once here.
        if (m_cert)
            CertFreeCertificateContext(m_cert);
    }

    void init()
    {
        // Each test starts with full requisites including an e-mail and an empty save folder, so
        // any file found there belongs to the current test.
        m_boxes.clear();
        setRequisites(QStringLiteral("ООО \"Связь & Ко\""), QStringLiteral("noc@example.ru"));
        QVERIFY(m_saveDir.isValid());
        for (const QString& f : QDir(m_saveDir.path()).entryList(QDir::Files))
            QFile::remove(m_saveDir.filePath(f));
    }

    // Runs first: no engine registered yet.
    void withoutEngine()
    {
        // A rule that would accept the send shows that the empty request list comes from the
        // missing engine, not from the server.
        m_server.setRules({sendRule(Accepted)});
        AutoCheckThread thread(QTime(12, 0), m_cert, m_saveDir.path());
        QSignalSpy log(&thread, &AutoCheckThread::log);
        thread.sendRequest();
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.first().first().value<Message>().text, QStringLiteral("Не удалось инициализировать криптографию"));
        // Type 2 marks an error in every check of this file, type 0 a success.
        QCOMPARE(log.first().first().value<Message>().type, 2);
        QVERIFY(m_server.requests().isEmpty());
        // The engine is registered only here, and the tests below rely on it, so this test has to
        // stay first in declaration order.
        CryptPlugin* engine = new CryptPluginImpl;
        CryptPluginWrapper::instance()->setPlugin(engine);
    }

    // A certificate that a revocation list on this machine names signs no request: the log says why and nothing is
    // sent.
    void revokedCertificateSendsNothing()
    {
        QVERIFY(testutil::importPersonal("qrevoked"));
        const QString ca = qEnvironmentVariable("CAPI_HOME") + QStringLiteral("/stores/CA");
        // Root, intermediate and the intermediate's revocation list go into the stores so the
        // certificate's revocation can be judged.
        QVERIFY(storetest::putAll({"ROOT=root.cer", "CA=inter.cer", "CA=inter.crl"}));
        PCCERT_CONTEXT revoked = findCert("qrevoked");
        QVERIFY(revoked);
        m_server.setRules({sendRule(Accepted)});
        AutoCheckThread thread(QTime(12, 0), revoked, m_saveDir.path());
        // Freed right after construction: the thread must not depend on the caller's context.
        CertFreeCertificateContext(revoked);
        QSignalSpy log(&thread, &AutoCheckThread::log);
        thread.sendRequest();
        // Removed before the checks, since a failing QCOMPARE returns early and would otherwise
        // leave the revocation list in place for later tests.
        QDir(ca).removeRecursively();

        QCOMPARE(log.size(), 1);
        QCOMPARE(log.first().first().value<Message>().text,
                 QStringLiteral("Подписание этим сертификатом невозможно: сертификат был отозван."));
        QCOMPARE(log.first().first().value<Message>().type, 2);
        QVERIFY(m_server.requests().isEmpty());
    }

    void intervals_data()
    {
        QTest::addColumn<QTime>("period");
        QTest::addColumn<int>("ms");
        // Hours × 3600000 plus minutes × 60000: 12:00 gives 43200000, still within int, and 00:00
        // gives 0, the period that starts no timer.
        QTest::newRow("00:30:00") << QTime(0, 30) << 1800000;
        QTest::newRow("01:00:00") << QTime(1, 0) << 3600000;
        QTest::newRow("12:00:00") << QTime(12, 0) << 43200000;
        QTest::newRow("00:00:00") << QTime(0, 0) << 0;
    }

    void intervals()
    {
        QFETCH(QTime, period);
        QFETCH(int, ms);
        QCOMPARE(AutoCheckThread::intervalMs(period), ms);
    }

    void requestDocument()
    {
        // The name holds the four characters the document escapes, quote, ampersand, less-than and
        // greater-than; the e-mail is empty, so no email element is written.
        ZapretRequisites r{QStringLiteral("ООО \"А & Б\" <x>"), "7701234567", "1027700000000", QString()};
        QString error;
        // The offset comes from the QDateTime itself: +3 h prints +03:00, UTC prints Z and −4 h 30
        // min prints -04:30.
        const QDateTime moscow(QDate(2019, 12, 5), QTime(9, 7, 3), Qt::OffsetFromUTC, 3 * 3600);
        const QByteArray doc = r.requestDocument(moscow, &error);
        QTextCodec* cp1251 = QTextCodec::codecForName("windows-1251");
        QCOMPARE(cp1251->toUnicode(doc),
                 QStringLiteral("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
                                "<request>\n"
                                "     <requestTime>2019-12-05T09:07:03+03:00</requestTime>\n"
                                "     <operatorName>ООО &quot;А &amp; Б&quot; &lt;x&gt;</operatorName>\n"
                                "     <inn>7701234567</inn>\n"
                                "     <ogrn>1027700000000</ogrn>\n"
                                "</request>"));
        // The raw bytes confirm the document really is encoded in windows-1251, beyond the decoded
        // comparison above.
        QVERIFY(doc.contains("<operatorName>\xCE\xCE\xCE &quot;\xC0 &amp; \xC1&quot;"));
        r.email = QStringLiteral("a@b.ru");
        const QDateTime utc(QDate(2019, 12, 5), QTime(9, 7, 3), Qt::UTC);
        const QByteArray withEmail = r.requestDocument(utc, &error);
        QVERIFY(withEmail.contains("<requestTime>2019-12-05T09:07:03Z</requestTime>"));
        // The email element comes last, after ogrn, and only when an e-mail is set.
        QVERIFY(withEmail.endsWith("</ogrn>\n     <email>a@b.ru</email>\n</request>"));
        const QDateTime west(QDate(2019, 12, 5), QTime(9, 7, 3), Qt::OffsetFromUTC, -(4 * 3600 + 30 * 60));
        QVERIFY(r.requestDocument(west, &error).contains("T09:07:03-04:30<"));
        r.orgName = QStringLiteral("ООО Снеговик ☃");
        // A character windows-1251 cannot encode gives an empty document and an error naming the
        // encoding.
        QVERIFY(r.requestDocument(utc, &error).isEmpty());
        QVERIFY(error.contains("windows-1251"));
    }

    // The whole road with a certificate context the caller frees at once (as the page's list refresh does):
    // a send at start, the first poll 30 s later, the dump saved whole. (That a busy answer keeps the 30 s poll
    // going is shown by pollOutcomes, without waiting for it.)
    void timedDownload()
    {
        // Opaque bytes with 40000 filler bytes between the ZIP signature and a tail, so any
        // truncation or re-encoding shows in the final byte comparison.
        const QByteArray archive = QByteArray("PK\x03\x04", 4) + QByteArray(40000, '\x7f') + "dump";
        m_server.setRules({sendRule(Accepted),
                           resultRule({response(200, soapReply("<result>true</result><registerZipArchive>"
                                                               + archive.toBase64() + "</registerZipArchive>"))})});
        PCCERT_CONTEXT refreshed = findCert("user");
        // refreshed != m_cert shows this is a separate context for the same certificate, so
        // freeing it cannot touch m_cert.
        QVERIFY(refreshed && refreshed != m_cert);
        AutoCheckThread thread(QTime(1, 0), refreshed, m_saveDir.path());
        CertFreeCertificateContext(refreshed);
        QSignalSpy log(&thread, &AutoCheckThread::log);
        thread.start();

        // start() has already sent by the time it returns, as the request is read here without
        // waiting.
        QList<RecordedRequest> requests = m_server.requests();
        QCOMPARE(requests.size(), 1);
        // The document and its detached signature travel as Base64 elements and are checked
        // separately with openssl below.
        const QByteArray document = QByteArray::fromBase64(element(requests.first().body, "requestFile"));
        const QByteArray signature = QByteArray::fromBase64(element(requests.first().body, "signatureFile"));
        const QString text = QTextCodec::codecForName("windows-1251")->toUnicode(document);
        // The time is matched only by pattern since it is the send time; the escaped name and the
        // e-mail come from the settings written in init.
        QVERIFY2(QRegularExpression("^<\\?xml version=\"1.0\" encoding=\"windows-1251\"\\?>\n<request>\n"
                                    "     <requestTime>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d)"
                                    "</requestTime>\n"
                                    "     <operatorName>ООО &quot;Связь &amp; Ко&quot;</operatorName>\n"
                                    "     <inn>7701234567</inn>\n     <ogrn>1027700000000</ogrn>\n"
                                    "     <email>noc@example.ru</email>\n</request>$")
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));
        QTemporaryDir work;
        testutil::writeFile(work.filePath("doc.xml"), document);
        testutil::writeFile(work.filePath("doc.sig"), signature);
        // -purpose any lets the user certificate pass whatever its key usage, and -binary keeps
        // the document's line endings as they are.
        const testutil::ProcessResult verified = testutil::openssl(
            {"cms", "-verify", "-binary", "-inform", "DER", "-in", work.filePath("doc.sig"), "-content",
             work.filePath("doc.xml"), "-CAfile", testutil::pki("root.pem"), "-purpose", "any", "-out", "/dev/null"});
        QVERIFY2(verified.exitCode == 0, verified.err.constData());
        const testutil::ProcessResult printed =
            testutil::openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", work.filePath("doc.sig")});
        // The signed attributes must include a signing time.
        QVERIFY(printed.out.contains("object: signingTime (1.2.840.113549.1.9.5)"));
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.first().first().value<Message>().text, QStringLiteral("Запрос принят. Код запроса: c-1"));
        QCOMPARE(log.first().first().value<Message>().type, 0);

        // The first poll comes 30 s after the send, so 40 s leaves 10 s of slack; QTRY keeps the
        // event loop running, which the thread's timers need.
        QTRY_VERIFY_WITH_TIMEOUT(!QDir(m_saveDir.path()).entryList(QDir::Files).isEmpty(), 40000);
        const QStringList saved = QDir(m_saveDir.path()).entryList(QDir::Files);
        QCOMPARE(saved.size(), 1);
        // The file name is built from the save time, so only its shape is checked.
        QVERIFY(QRegularExpression("^Выгрузка_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.zip$")
                    .match(saved.first())
                    .hasMatch());
        QCOMPARE(testutil::readFile(m_saveDir.filePath(saved.first())), archive);
        QCOMPARE(log.size(), 2);
        QCOMPARE(log.last().first().value<Message>().text, QStringLiteral("Выгрузка сохранена."));
        QVERIFY(log.last().first().value<Message>().link.isEmpty());

        requests = m_server.requests();
        QCOMPARE(requests.size(), 2);
        QCOMPARE(element(requests.at(1).body, "code"), QByteArray("c-1"));
        // Send and poll must lie 30 s apart within 1.5 s.
        QVERIFY2(qAbs(requests.at(1).time - requests.at(0).time - 30) < 1.5,
                 qPrintable(QString::number(requests.at(1).time - requests.at(0).time)));
        // After a saved dump the polling stops and the send timer runs with the one-hour period,
        // 3600000 ms.
        QVERIFY(!timer(thread, "resultTimer")->isActive());
        QVERIFY(timer(thread, "sendTimer")->isActive());
        QCOMPARE(timer(thread, "sendTimer")->interval(), 3600000);
    }

    // The period drives the sends; a zero period sends once and starts no timer; stop ends everything.
    void period()
    {
        // A false answer logs its comment as an error and starts no poll, keeping every send
        // short.
        m_server.setRules({sendRule("<result>false</result><resultComment>Неверный запрос</resultComment>")});
        AutoCheckThread thread(QTime(0, 0, 1), m_cert, m_saveDir.path());
        QSignalSpy log(&thread, &AutoCheckThread::log);
        thread.start();
        // A one-second period over 2.5 s gives the send at start plus about two ticks; 2 to 4
        // allows for timer jitter.
        QTest::qWait(2500);
        const int sends = m_server.requests().size();
        QVERIFY2(sends >= 2 && sends <= 4, qPrintable(QString::number(sends)));
        QCOMPARE(log.first().first().value<Message>().text, QStringLiteral("Неверный запрос"));
        QCOMPARE(log.first().first().value<Message>().type, 2);

        // A zero period stops the timer, and a non-zero one set afterwards does not start it by
        // itself.
        thread.setPeriod(QTime(0, 0, 0));
        QVERIFY(!timer(thread, "sendTimer")->isActive());
        thread.setPeriod(QTime(2, 0));
        QVERIFY(!timer(thread, "sendTimer")->isActive());
        thread.setPeriod(QTime(0, 0, 0));
        // Replacing the rules also clears the recorded requests, so the count below is of this
        // start alone: a zero period sends exactly once.
        m_server.setRules({sendRule("<result>false</result><resultComment>x</resultComment>")});
        thread.start();
        QTest::qWait(1500);
        QCOMPARE(m_server.requests().size(), 1);

        // While running, a new period takes effect at once: 0:00:03 gives 3000 and 00:30 gives
        // 1800000.
        thread.setPeriod(QTime(0, 0, 3));
        thread.start();
        QCOMPARE(timer(thread, "sendTimer")->interval(), 3000);
        thread.setPeriod(QTime(0, 30));
        QCOMPARE(timer(thread, "sendTimer")->interval(), 1800000);
        thread.stop();
        QVERIFY(!timer(thread, "sendTimer")->isActive());
    }

    // What a poll does with each answer: keep polling, stop with an error line, or stop without a file.
    void pollOutcomes_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<bool>("polling");
        QTest::addColumn<QString>("logged");
        // Each row holds the poll answer, whether the result timer still runs afterwards and the
        // error line expected, empty for none.
        QTest::newRow("processing") << response(200, soapReply(Processing)) << true << QString();
        // A page instead of the service's answer is named, and the poll goes on.
        QTest::newRow("garbage") << response(200, "<html>oops") << true
                                 << QStringLiteral(
                                        "Сервис не ответил: вместо его ответа пришла другая страница. "
                                        "Возможно, сеть требует входа через браузер.");
        // A false result stops polling and logs the service's comment behind a fixed prefix.
        QTest::newRow("error comment") << response(
            200, soapReply("<result>false</result><resultComment>Код не найден</resultComment>"))
                                       << false << QStringLiteral("Результат обработки запроса: Код не найден");
        // A true result without an archive also stops and is logged as an error, as nothing was
        // saved.
        QTest::newRow("true without archive")
            << response(200, soapReply("<result>true</result><resultComment>Готово</resultComment>")) << false
            << QStringLiteral("Результат обработки запроса: Готово");
        // Archive content that is a page rather than a ZIP is not saved; the folder stays empty.
        QTest::newRow("true with a page for the archive")
            << response(200,
                        soapReply("<result>true</result><resultComment>Готово</resultComment><registerZipArchive>"
                                  + QByteArray("<html>Сервис недоступен</html>").toBase64() + "</registerZipArchive>"))
            << false << QStringLiteral("Результат обработки запроса: Готово");
        // A repeated result element counts as a failure: the comment is logged as an error and the
        // archive beside it is not saved.
        QTest::newRow("duplicate result")
            << response(200, soapReply("<result>true</result><result>true</result><resultComment>два</resultComment>"
                                       "<registerZipArchive>UEsDBA==</registerZipArchive>"))
            << false << QStringLiteral("Результат обработки запроса: два");
        // Prefixed elements are not recognised: the comment comes out empty and the archive is not
        // saved.
        QTest::newRow("prefixed") << response(
            200, soapReply("<p:result xmlns:p=\"urn:p\">true</p:result>"
                           "<p:registerZipArchive xmlns:p=\"urn:p\">UEsDBA==</p:registerZipArchive>"))
                                  << false << QStringLiteral("Результат обработки запроса: ");
    }

    void pollOutcomes()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(bool, polling);
        QFETCH(QString, logged);
        m_server.setRules({sendRule(Accepted), resultRule({answer})});
        AutoCheckThread thread(QTime(12, 0), m_cert, m_saveDir.path());
        // sendRequest alone, without start, makes one send and arms the result timer at
        // PollIntervalMs; getResult is then called by hand instead of waiting the poll out.
        thread.sendRequest();
        QVERIFY(timer(thread, "resultTimer")->isActive());
        QCOMPARE(timer(thread, "resultTimer")->interval(), AutoCheckThread::PollIntervalMs);
        // Made after the send, so the spy sees only the poll's line.
        QSignalSpy log(&thread, &AutoCheckThread::log);
        thread.getResult();
        QCOMPARE(timer(thread, "resultTimer")->isActive(), polling);
        QCOMPARE(log.size(), logged.isEmpty() ? 0 : 1);
        if (!logged.isEmpty()) {
            QCOMPARE(log.first().first().value<Message>().text, logged);
            QCOMPARE(log.first().first().value<Message>().type, 2);
        }
        // No outcome in these rows writes a file.
        QVERIFY(QDir(m_saveDir.path()).entryList(QDir::Files).isEmpty());
    }

    void unwritableFolder()
    {
        m_server.setRules(
            {sendRule(Accepted), resultRule({response(200, soapReply("<result>true</result><registerZipArchive>UEsDBA=="
                                                                     "</registerZipArchive>"))})});
        // A folder three levels down that does not exist; the thread does not create it.
        const QString missing = m_saveDir.filePath("no/such/folder");
        AutoCheckThread thread(QTime(12, 0), m_cert, missing);
        QSignalSpy log(&thread, &AutoCheckThread::log);
        thread.sendRequest();
        thread.getResult();
        // Two lines: the accepted send, then the save failure naming the full path and its cause.
        QCOMPARE(log.size(), 2);
        const Message m = log.last().first().value<Message>();
        QVERIFY2(m.text.startsWith("Не удалось сохранить файл выгрузки " + missing + "/Выгрузка_"), qPrintable(m.text));
        QVERIFY2(m.text.endsWith(".zip: Папка не найдена"), qPrintable(m.text));
        QCOMPARE(m.type, 2);
        // A failed save still ends the polling.
        QVERIFY(!timer(thread, "resultTimer")->isActive());
        // The same thread saves normally once it is given a folder that exists.
        thread.setSaveDir(m_saveDir.path());
        thread.sendRequest();
        thread.getResult();
        QCOMPARE(log.last().first().value<Message>().text, QStringLiteral("Выгрузка сохранена."));
        QCOMPARE(QDir(m_saveDir.path()).entryList(QDir::Files).size(), 1);
    }

    // Failures before or at the send: nothing polls, and nothing is sent unless the request is whole.
    void sendFailures()
    {
        // An accepted send with an empty code is logged as an error with the service's comment and
        // starts no poll, there being no code to poll with.
        m_server.setRules({sendRule("<result>true</result><resultComment>Принят</resultComment><code></code>")});
        AutoCheckThread thread(QTime(12, 0), m_cert, m_saveDir.path());
        QSignalSpy log(&thread, &AutoCheckThread::log);
        thread.sendRequest();
        QCOMPARE(log.last().first().value<Message>().text, QStringLiteral("Принят"));
        QCOMPARE(log.last().first().value<Message>().type, 2);
        QVERIFY(!timer(thread, "resultTimer")->isActive());
        QCOMPARE(m_server.requests().size(), 1);

        m_server.setRules({sendRule(Accepted)});
        // Requisites changed after construction count at the next send: a name windows-1251 cannot
        // encode stops the request before anything goes out, and the log names the encoding.
        setRequisites(QStringLiteral("ООО Снеговик ☃"));
        thread.sendRequest();
        QVERIFY(log.last().first().value<Message>().text.contains("windows-1251"));
        QVERIFY(m_server.requests().isEmpty());

        // A null certificate gives one error line; only that it has some text is checked, not its
        // wording.
        AutoCheckThread noCertificate(QTime(12, 0), nullptr, m_saveDir.path());
        QSignalSpy noCertificateLog(&noCertificate, &AutoCheckThread::log);
        noCertificate.sendRequest();
        QCOMPARE(noCertificateLog.size(), 1);
        QCOMPARE(noCertificateLog.first().first().value<Message>().type, 2);
        QVERIFY(!noCertificateLog.first().first().value<Message>().text.isEmpty());
        QVERIFY(m_server.requests().isEmpty());
    }

    // Missing requisites: the prompt is asked; cancelled reports the refusal (the box is the page's) and sends
    // nothing, accepted sends with what it stored.
    void missingRequisites()
    {
        m_server.setRules({sendRule(Accepted)});
        // An empty name and no e-mail make the requisites incomplete, so the thread asks the
        // prompt instead of sending.
        setRequisites(QString());
        AutoCheckThread thread(QTime(12, 0), m_cert, m_saveDir.path());
        int prompts = 0;
        thread.setRequisitesPrompt([&prompts]() {
            ++prompts;
            return false;
        });
        QSignalSpy refused(&thread, &AutoCheckThread::requisitesRefused);
        // Cancelling emits requisitesRefused once and shows no box itself; m_boxes records every
        // dialog and stays empty.
        thread.sendRequest();
        QCOMPARE(prompts, 1);
        QCOMPARE(refused.size(), 1);
        QVERIFY(m_boxes.isEmpty());
        QVERIFY(m_server.requests().isEmpty());

        // A timer tick while the dialog is open does not start a second request.
        thread.setRequisitesPrompt([&thread]() {
            // The call made from inside the prompt must return without asking again or sending:
            // only the outer call sends, so exactly one request is recorded.
            thread.sendRequest();
            setRequisites(QStringLiteral("ИП Иванов"));
            return true;
        });
        thread.sendRequest();
        QCOMPARE(m_server.requests().size(), 1);
        const QByteArray document = QByteArray::fromBase64(element(m_server.requests().first().body, "requestFile"));
        // The single request carries the name the prompt stored, checked as windows-1251 bytes.
        QVERIFY(document.contains("<operatorName>\xC8\xCF \xC8\xE2\xE0\xED\xEE\xE2</operatorName>"));
        QVERIFY(timer(thread, "resultTimer")->isActive());
        // Accepting emits no second refusal.
        QCOMPARE(refused.size(), 1);
    }

    // The page may close while the dialog is open: the request ends quietly.
    void destroyedDuringPrompt()
    {
        m_server.setRules({sendRule(Accepted)});
        setRequisites(QString());
        // Made on the heap so that the prompt can delete it while sendRequest is still running.
        auto* thread = new AutoCheckThread(QTime(12, 0), m_cert, m_saveDir.path());
        thread->setRequisitesPrompt([thread]() {
            delete thread;
            setRequisites(QStringLiteral("ИП Иванов"));
            return true;
        });
        thread->sendRequest();
        // Nothing is sent and no box shown after the thread went away during the prompt.
        QVERIFY(m_server.requests().isEmpty());
        QVERIFY(m_boxes.isEmpty());
    }

private:
    static QTimer* timer(const AutoCheckThread& thread, const char* name)
    {
        // Timers are found by object name; a name that matches no child gives null.
        return thread.findChild<QTimer*>(QLatin1String(name));
    }

    static PCCERT_CONTEXT findCert(const QString& name)
    {
        // Compares whole DER encodings, so only that exact certificate matches.
        const QByteArray der = testutil::readFile(testutil::pki(name + ".cer"));
        HCERTSTORE store = CertOpenSystemStoreW(0, u"MY");
        if (!store)
            return nullptr;
        PCCERT_CONTEXT found = nullptr;
        for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c;
             c = CertEnumCertificatesInStore(store, c)) {
            if (QByteArray(reinterpret_cast<const char*>(c->pbCertEncoded), int(c->cbCertEncoded)) == der) {
                // The match is duplicated for the caller, who owns it, and the enumeration's
                // context freed, because breaking out skips the release the next enumeration call
                // would do.
                found = CertDuplicateCertificateContext(c);
                CertFreeCertificateContext(c);
                break;
            }
        }
        CertCloseStore(store, 0);
        return found;
    }

    // The server runs for the whole test run and is started once; m_saveDir is emptied by init and
    // m_cert freed in cleanupTestCase.
    FakeServer m_server;
    QTemporaryDir m_saveDir;
    PCCERT_CONTEXT m_cert = nullptr;
    QStringList m_boxes;
};

QTEST_MAIN(TestAutoCheck)
#include "tst_autocheck.moc"
