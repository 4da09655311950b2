// Every request of the network clients ends within its deadline against a server that misbehaves (silent, one
// byte at a time, endless headers, a small reply that inflates without end), and says why.
#include "dialogseam.h"
#include "fsfrloader.h"
#include "gzip.h"
#include "httploader.h"
#include "soaploader.h"
#include "tst_net_fakeserver.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <sys/resource.h>

namespace {

// The deadlines the tests set through the settings.
const int ServiceMs = 1500;
const int UploadMs = 2000;
const int IdleMs = 1000;

qint64 peakRssKb()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

class TestNetDeadlines : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        qputenv("NIMBO_REGISTRY_URL", m_server.url("/services/OperatorRequest/").toUtf8());
        qputenv("NIMBO_FSFR_URL", m_server.url("/ReportService.asmx").toUtf8());
        qputenv("NIMBO_FSFR_NOTICE_URL", m_server.url("/").toUtf8());
        qputenv("NIMBO_SERVICE_TIMEOUT_MS", QByteArray::number(ServiceMs));
        qputenv("NIMBO_UPLOAD_TIMEOUT_MS", QByteArray::number(UploadMs));
        qputenv("NIMBO_IDLE_TIMEOUT_MS", QByteArray::number(IdleMs));
        DialogSeam::setDialogAnswer([this](QDialog* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            m_boxes.append(box ? box->text() : QStringLiteral("dialog"));
            return int(QMessageBox::Ok);
        });
    }

    void init() { m_boxes.clear(); }

    void registryService_data()
    {
        QTest::addColumn<QJsonArray>("rules");
        QTest::addColumn<QString>("failure");
        const QByteArray reply = "<r><lastDumpDate>1</lastDumpDate></r>";
        QTest::newRow("silent") << QJsonArray{rule("POST", "/", {silent()})} << QStringLiteral("Сервис не отвечает");
        QJsonObject trickle = response(200, reply);
        trickle.insert("trickle", 0.2);
        QTest::newRow("one byte at a time")
            << QJsonArray{rule("POST", "/", {trickle})} << QStringLiteral("Сервис не отвечает");
        QJsonObject headers = response(200, reply);
        headers.insert("header_count", 300000);
        QTest::newRow("300,000 headers") << QJsonArray{rule("POST", "/", {headers})}
                                         << QStringLiteral("Ошибка сети: В ответе больше 1000 строк заголовка");
        QTest::newRow("inflates past the cap") << QJsonArray{rule(
            "POST", "/",
            {response(200, gzipCompress(QByteArray(20 << 20, 'a'), 9), QJsonObject{{"Content-Encoding", "gzip"}})})}
                                               << QStringLiteral("Ошибка сети: Ответ больше 1048576 байт");
        QTest::newRow("unreachable") << QJsonArray() << QStringLiteral("Ошибка сети: Соединение отклонено");
    }

    // The registry service: the call ends by its deadline with the reason the page shows and logs.
    void registryService()
    {
        QFETCH(QJsonArray, rules);
        QFETCH(QString, failure);
        m_server.setRules(rules);
        if (rules.isEmpty())
            qputenv("NIMBO_REGISTRY_URL", "http://127.0.0.1:1/services/OperatorRequest/");
        SoapLoader loader;
        loader.setMaxReplySize(1 << 20);
        const qint64 before = peakRssKb();
        QElapsedTimer clock;
        clock.start();
        const SoapReply reply = loader.getLastDumpDateEx();
        const qint64 elapsed = clock.elapsed();
        qputenv("NIMBO_REGISTRY_URL", m_server.url("/services/OperatorRequest/").toUtf8());
        QVERIFY(!reply.isValid());
        QVERIFY(loader.failed());
        QCOMPARE(loader.failureText(), failure);
        QVERIFY2(elapsed < ServiceMs + 700, qPrintable(QString::number(elapsed)));
        QVERIFY2(peakRssKb() - before < 64 * 1024, qPrintable(QString::number(peakRssKb() - before)));
    }

    // A cloud upload ends by its total deadline even while the server keeps trickling, and by its idle one when
    // the server says nothing.
    void uploadEnds_data()
    {
        QTest::addColumn<QJsonObject>("answer");
        QTest::addColumn<int>("deadline");
        QJsonObject trickle = response(200, QByteArray(100, 'x'));
        trickle.insert("trickle", 0.3);
        QTest::newRow("silent") << silent() << IdleMs;
        QTest::newRow("one byte at a time") << trickle << UploadMs;
    }

    void uploadEnds()
    {
        QFETCH(QJsonObject, answer);
        QFETCH(int, deadline);
        m_server.setRules({rule("POST", "/", {answer})});
        HttpLoader loader;
        QSignalSpy failed(&loader, &HttpLoader::requestFailed);
        QSignalSpy data(&loader, &HttpLoader::replyData);
        QElapsedTimer clock;
        clock.start();
        loader.httpRequest(QNetworkRequest(QUrl(m_server.url("/api/sharing/download"))), QByteArray(1000, 'd'));
        QVERIFY(failed.wait(deadline + 3000));
        QVERIFY2(clock.elapsed() < deadline + 1500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(failed.first().at(1).value<QNetworkReply::NetworkError>(), QNetworkReply::TimeoutError);
        QCOMPARE(data.size(), 0);
    }

    // A blocking call that gives up on a silent service returns at its time limit, and letting its request go
    // does not hold the caller while the transfer winds down.
    void abandonedRequestDoesNotHold()
    {
        m_server.setRules({rule("POST", "/", {silent()})});
        HttpLoader loader;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(loader.httpRequestErrorBlocking(QNetworkRequest(QUrl(m_server.url("/probe"))), QByteArray()) == 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY2(clock.elapsed() < HttpLoader::ProbeTimeoutMs + 300, qPrintable(QString::number(clock.elapsed())));
    }

    // The FSFR notice that comes one byte at a time ends the upload by the total deadline: the reason
    // comes as data, no box.
    void fsfrTrickleEnds()
    {
        QJsonObject trickle = response(200, QByteArray(100, 'n'));
        trickle.insert("trickle", 0.3);
        m_server.setRules({rule("POST", "/", {trickle})});
        QPointer<FsfrLoader> loader = new FsfrLoader;
        QSignalSpy spy(loader.data(), &FsfrLoader::failed);
        QElapsedTimer clock;
        clock.start();
        loader->httpRequest("report");
        QVERIFY(spy.wait(UploadMs + 3000));
        QVERIFY2(clock.elapsed() < UploadMs + 1500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(spy.first().first().toString(), QStringLiteral("Время ожидания истекло"));
        QVERIFY(m_boxes.isEmpty());
    }

private:
    FakeServer m_server;
    QStringList m_boxes;
};

QTEST_MAIN(TestNetDeadlines)
#include "tst_net_deadlines.moc"
