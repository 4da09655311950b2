/*
 * Tests the WinINet download path against a local PkiHttpServer that each test starts on a free
 * port. The download helper opens its own session and URL handle, reads the body in fixed pieces
 * and closes both handles. It saves GetLastError right after opening the URL, so the tests can
 * compare that code when the open fails. The tests cover a full read with its piece sizes and the
 * agent the server saw, several failing requests that must leave the body empty, an idle timeout,
 * and the rejection of wrong or closed handles.
 */
#include "pkihttpserver.h"
#include "testutil.h"

#include <wininet.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QtTest>

using testutil::PkiHttpServer;

namespace {

const QString kAgent = QStringLiteral("NimboSignCRLloader");

LPCWSTR w(const QString& s)
{
    // The pointer is valid only while s lives unchanged, so callers pass strings that outlive the
    // call.
    return reinterpret_cast<LPCWSTR>(s.utf16());
}

// Opens url with a session of its own and reads the body in pieces of `piece` bytes; the sizes read are recorded.
bool download(const QString& url, QByteArray* body, DWORD* error, QList<DWORD>* sizes = nullptr, DWORD piece = 1024)
{
    HINTERNET session = InternetOpenW(w(kAgent), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!session)
        return false;
    HINTERNET file = InternetOpenUrlW(session, w(url), nullptr, 0, 0x0C08C200, 0);
    *error = GetLastError();
    if (!file) {
        InternetCloseHandle(session);
        return false;
    }
    QByteArray buffer(int(piece), '\0');
    DWORD read = 0;
    // A failed read only breaks the loop, so download still returns true with a partial body. A
    // normal end appends the final 0-byte read to sizes.
    do {
        if (!InternetReadFile(file, buffer.data(), piece, &read))
            break;
        if (sizes)
            sizes->append(read);
        body->append(buffer.constData(), int(read));
    } while (read);
    InternetCloseHandle(file);
    InternetCloseHandle(session);
    return true;
}

}  // namespace

class TestInet : public QObject
{
    Q_OBJECT

private slots:
    void readsWholeBodyWithAgent();
    void failsWithoutBody_data();
    void failsWithoutBody();
    void stalledBodyTimesOut();
    void handlesAreChecked();
};

void TestInet::readsWholeBodyWithAgent()
{
    PkiHttpServer server(0);
    QVERIFY(server.start());
    const QByteArray expected = testutil::readFile(testutil::pki(QStringLiteral("inter.crl")));
    QVERIFY(expected.size() > 300);

    QByteArray body;
    DWORD error = 0;
    QList<DWORD> sizes;
    QVERIFY(download(server.url(QStringLiteral("/crl/inter.crl")), &body, &error, &sizes, 100));
    QCOMPARE(body, expected);
    // Every read fills the buffer until the body ends, then a read of 0 bytes.
    QCOMPARE(sizes.last(), DWORD(0));
    for (int i = 0; i + 2 < sizes.size(); ++i)
        QCOMPARE(sizes[i], DWORD(100));
    QCOMPARE(sizes[sizes.size() - 2], DWORD(expected.size() % 100 ? expected.size() % 100 : 100));
    // The server logs each request as path, tab, user agent; exactly one request is expected.
    QCOMPARE(server.requests(), QStringList{QStringLiteral("/crl/inter.crl\tNimboSignCRLloader")});
}

void TestInet::failsWithoutBody_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<DWORD>("error");
    const DWORD badStatus = ERROR_HTTP_INVALID_SERVER_RESPONSE;
    QTest::newRow("404") << QStringLiteral("/crl/inter.crl")
                         << QStringList{QStringLiteral("--not-found"), QStringLiteral("/crl/")} << badStatus;
    QTest::newRow("missing file") << QStringLiteral("/crl/none.crl") << QStringList() << badStatus;
    QTest::newRow("300,000 headers") << QStringLiteral("/crl/inter.crl")
                                     << QStringList{QStringLiteral("--many-headers"), QStringLiteral("/crl/")}
                                     << badStatus;
    // An empty url makes failsWithoutBody pick a port with no listener.
    QTest::newRow("no listener") << QString() << QStringList() << DWORD(ERROR_INTERNET_CANNOT_CONNECT);
    QTest::newRow("file scheme") << QStringLiteral("file:///etc/passwd") << QStringList()
                                 << DWORD(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
}

void TestInet::failsWithoutBody()
{
    QFETCH(QString, url);
    QFETCH(QStringList, options);
    QFETCH(DWORD, error);
    PkiHttpServer server(0, options);
    QVERIFY(server.start());
    if (url.isEmpty()) {
        // A port that nothing listens on: bind one, remember it, release it.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        url = QStringLiteral("http://127.0.0.1:%1/crl/inter.crl").arg(probe.serverPort());
        // Closed before the request, so connecting to that port is refused.
        probe.close();
    } else if (url.startsWith(QLatin1Char('/'))) {
        // Paths are made absolute against the server; full URLs pass through unchanged.
        url = server.url(url);
    }
    QByteArray body;
    DWORD got = 0;
    QVERIFY(!download(url, &body, &got));
    QCOMPARE(got, error);
    QVERIFY(body.isEmpty());
}

void TestInet::stalledBodyTimesOut()
{
    PkiHttpServer server(0, {QStringLiteral("--stall"), QStringLiteral("/")});
    QVERIFY(server.start());
    QElapsedTimer timer;
    timer.start();
    QByteArray body;
    DWORD error = 0;
    QVERIFY(!download(server.url(QStringLiteral("/crl/inter.crl")), &body, &error));
    QCOMPARE(error, DWORD(ERROR_INTERNET_TIMEOUT));
    // Ended by the idle deadline (10 s without a byte), well before the total one.
    QVERIFY2(timer.elapsed() >= 9000 && timer.elapsed() < 25000, qPrintable(QString::number(timer.elapsed())));
}

void TestInet::handlesAreChecked()
{
    HINTERNET session = InternetOpenW(w(kAgent), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    QVERIFY(session);
    char buffer[16];
    DWORD read = 0;
    // A session handle is not a URL handle, so reading from it fails.
    QVERIFY(!InternetReadFile(session, buffer, sizeof buffer, &read));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    // A stack buffer passed as the session handle must be rejected.
    QVERIFY(!InternetOpenUrlW(buffer, w(QStringLiteral("http://127.0.0.1/")), nullptr, 0, 0, 0));
    QCOMPARE(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    QVERIFY(InternetCloseHandle(session));
    // A second close of the same handle fails.
    QVERIFY(!InternetCloseHandle(session));
}

QTEST_MAIN(TestInet)
#include "tst_inet.moc"
