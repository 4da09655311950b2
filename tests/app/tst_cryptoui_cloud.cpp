// The cloud sharing client of the operations page against a loopback stand-in of the service: the probe, uploads
// of signatures with their links, the size limit, failed, refused and cancelled uploads, and the list of files.
#include "appsettings.h"
#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "signingtest.h"
#include "storetest.h"
#include "tst_net_fakeserver.h"
#include "ziphelpers.h"

#include <QCryptographicHash>
#include <QDir>
#include <QNetworkInterface>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTimer>

using cryptouitest::Page;
using signingtest::Answers;

namespace {

// Both the availability probe and every upload are POSTs to this one path; an upload is told apart
// by its body, which carries a form field named has_user, while the probe's body is empty.
const QByteArray Upload = "/api/sharing/download";

// One part of a multipart/form-data body: its headers as sent and its body.
struct FormPart
{
    QList<QByteArray> headers;
    QByteArray body;
};

// Splits a multipart body at the boundary taken from the request's Content-Type. With no boundary
// it returns an empty list. It stops at the closing delimiter or when no further delimiter
// follows. Example: for "boundary=XYZ" the delimiter is "--XYZ", and each part runs from the line
// after one "--XYZ" up to the CRLF before the next.
QList<FormPart> formParts(const RecordedRequest& request)
{
    QList<FormPart> parts;
    const QByteArray type = request.header("Content-Type").value(0);
    const int at = type.indexOf("boundary=");
    if (at < 0)
        return parts;
    // Adding 9 skips the nine characters of "boundary=".
    QByteArray boundary = type.mid(at + 9);
    // A quoted boundary loses its first and last character, the two quotes.
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    int from = request.body.indexOf(delimiter);
    while (from >= 0) {
        from += delimiter.size();
        // Two dashes right after a delimiter mark the closing delimiter, so no parts follow.
        if (request.body.mid(from, 2) == "--")
            break;
        // The search includes the CRLF before the next delimiter, so that line break does not end
        // up in the part's body.
        const int next = request.body.indexOf("\r\n" + delimiter, from);
        if (next < 0)
            break;
        // The offset of 2 skips the CRLF that ends the delimiter line, and the length shrinks by
        // the same 2.
        const QByteArray chunk = request.body.mid(from + 2, next - from - 2);
        const int split = chunk.indexOf("\r\n\r\n");
        FormPart part;
        // Header lines are split on LF and then trimmed, which removes the CR left at the end of
        // each.
        part.headers = chunk.left(split).split('\n');
        for (QByteArray& header : part.headers)
            header = header.trimmed();
        part.body = chunk.mid(split + 4);
        parts << part;
        // This lands on the CRLF's end, where the next delimiter starts, so the loop's next step
        // moves past it.
        from = next + 2;
    }
    return parts;
}

// The id the service knows this machine by, computed here on its own.
QByteArray expectedUserId()
{
    // Takes the first non-loopback interface in the order allInterfaces lists them and returns the
    // MD5 of its hardware address text as 32 hex characters. With no such interface, it hashes
    // empty data.
    for (const QNetworkInterface& entry : QNetworkInterface::allInterfaces()) {
        if (!(entry.flags() & QNetworkInterface::IsLoopBack))
            return QCryptographicHash::hash(entry.hardwareAddress().toLatin1(), QCryptographicHash::Md5).toHex();
    }
    return QCryptographicHash::hash(QByteArray(), QCryptographicHash::Md5).toHex();
}

}  // namespace

// One FakeServer, started once in initTestCase, serves every test; each test installs its own
// rules, builds its own page and reads the dialogs and message boxes that Answers captured.
class TestCryptoUICloud : public QObject
{
    Q_OBJECT

private:
    // Files made by different tests share this directory, and a name such as big.bin is
    // overwritten when it is reused.
    QTemporaryDir m_dir;
    FakeServer m_server;

    // The server's address with an empty path; initTestCase also exports it as
    // NIMBO_WEB_SERVICE_BASE.
    QString base() const { return m_server.url(QString()); }
    // The service's upload reply, for example link(2) gives "2;<base>/api/sharing/upload/2"; the
    // tests expect the page to show only the part after the semicolon.
    QString link(int n) const { return QStringLiteral("%1;%2/api/sharing/upload/%3").arg(n).arg(base()).arg(n); }

    // Writes over any earlier file of the same name and returns its full path.
    QString makeFile(const QString& name, const QByteArray& content)
    {
        const QString path = m_dir.filePath(name);
        testutil::writeFile(path, content);
        return path;
    }

    // Uploads answered in turn by the responses; the probe answered 200.
    void serve(const QJsonArray& uploads, const QJsonArray& before = QJsonArray())
    {
        // The rules in before are placed ahead of the general upload rule, so a narrower rule,
        // such as one matching a single file name, is listed first.
        QJsonArray rules = before;
        // The responses are given in turn, one per upload request whose body contains the has_user
        // field.
        rules.append(rule("POST", QString::fromLatin1(Upload), uploads, QStringLiteral("name=\"has_user\"")));
        // Any other POST to the path, which here means the empty-bodied probe, gets 200 with an
        // empty body.
        rules.append(rule("POST", QString::fromLatin1(Upload), {response(200, "")}));
        m_server.setRules(rules);
    }

    // Uses the same has_user test as serve, so probes are left out of the count.
    QList<RecordedRequest> uploads() const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest& r : m_server.requests()) {
            if (r.path == Upload && r.body.contains("name=\"has_user\""))
                found << r;
        }
        return found;
    }

    // Certificate checking is turned off, and the answers are installed before the page is
    // returned, so every dialog it opens is captured.
    std::unique_ptr<Page> newPage(Answers& answers)
    {
        auto page = std::make_unique<Page>();
        page->page->certCheck = false;
        answers.install(*page);
        return page;
    }

    // The page sees the " -sign " argument with its spaces, followed by the files. The removal box
    // is set only after the command line has been applied. The click waits until a successful
    // probe has enabled the cloud button.
    static void uploadSigned(Page& page, const QStringList& files, bool removeSources = false)
    {
        page.page->runCommandLine(QStringList{QStringLiteral(" -sign ")} + files);
        page.widget<QCheckBox>("cbRemoveFiles_sign")->setChecked(removeSources);
        QPushButton* cloud = page.widget<QPushButton>("pbLoadToCloud");
        QTRY_VERIFY(cloud->isEnabled());
        cloud->click();
    }

    // True once the progress page has been replaced by the page holding the buttons, which is how
    // a finished or cancelled run shows.
    static bool showsButtons(Page& page)
    {
        auto* stack = page.widget<QStackedWidget>("stackedWidget_ProgressBar");
        return stack->currentWidget()->objectName() == QLatin1String("buttonPage");
    }

    // Counts the page's active timers with a 30000 ms interval, which is how the probe's pending
    // retry is detected.
    static int pendingProbes(Page& page)
    {
        int count = 0;
        for (QTimer* timer : page.page->findChildren<QTimer*>()) {
            if (timer->isActive() && timer->interval() == 30000)
                ++count;
        }
        return count;
    }

    // Each log signal carries a Message as its first argument; only its text is collected.
    static QStringList loggedTexts(const QSignalSpy& spy)
    {
        QStringList texts;
        for (const QList<QVariant>& args : spy)
            texts << args.first().value<Message>().text;
        return texts;
    }

private slots:
    // Message is registered so QSignalSpy can store it. The server must be started before base()
    // is read, because the URL holds its port, and both variables are set before any page exists.
    void initTestCase()
    {
        qRegisterMetaType<Message>();
        qputenv("NIMBO_NETWORK_INTERFACES", "loopback");
        QVERIFY(m_server.start());
        qputenv("NIMBO_WEB_SERVICE_BASE", base().toUtf8());
        storetest::clearStores();
        QVERIFY(testutil::importPersonal(QStringLiteral("user")));
    }

    // Settings and dialog answers are reset so that one test's choices do not carry into the next.
    void cleanup()
    {
        openAppSettings()->clear();
        DialogSeam::reset();
    }

    // With no rules the probe fails, leaving the button disabled with exactly one retry timer; two
    // further manual checks must not add more timers.
    void probeMarksTheButtonAndRetriesOnOneChain()
    {
        m_server.setRules(QJsonArray());
        Answers answers;
        auto page = newPage(answers);
        QPushButton* cloud = page->widget<QPushButton>("pbLoadToCloud");
        QTRY_COMPARE(cloud->toolTip(), QStringLiteral("Сервис недоступен"));
        QVERIFY(!cloud->isEnabled());
        QCOMPARE(pendingProbes(*page), 1);
        QMetaObject::invokeMethod(page->page.get(), "cloudCheck");
        QMetaObject::invokeMethod(page->page.get(), "cloudCheck");
        QCOMPARE(pendingProbes(*page), 1);

        serve({});
        // invokeMethod calls the slot directly on this thread, so the probe has finished, the
        // button is enabled and the retry timer is stopped by the time it returns.
        QMetaObject::invokeMethod(page->page.get(), "cloudCheck");
        QVERIFY(cloud->isEnabled());
        QCOMPARE(cloud->toolTip(), QStringLiteral("Загрузить в облако"));
        QCOMPARE(pendingProbes(*page), 0);
        const RecordedRequest probe = m_server.requests().last();
        // The probe is sent form-urlencoded with an empty body.
        QCOMPARE(probe.header("content-type"), QList<QByteArray>{"application/x-www-form-urlencoded"});
        QVERIFY(probe.body.isEmpty());
    }

    void uploadsOpenOneLinksDialog()
    {
        // Three replies for three files; the link order is sorted below because the replies may
        // arrive in any order.
        serve({response(200, link(1).toUtf8()), response(200, link(2).toUtf8()), response(200, link(3).toUtf8())});
        Answers answers;
        auto page = newPage(answers);
        const QStringList files{makeFile(QStringLiteral("a.txt"), "a"), makeFile(QStringLiteral("б.txt"), "b"),
                                makeFile(QStringLiteral("c.txt"), "c")};
        // Sources are removed only because every upload succeeded; all three links appear together
        // in one dialog and no box is shown.
        uploadSigned(*page, files, true);

        QTRY_COMPARE_WITH_TIMEOUT(answers.linkDialogs.size(), 1, 10000);
        QStringList shown = answers.linkDialogs.first();
        shown.sort();
        QCOMPARE(shown, (QStringList{base() + "/api/sharing/upload/1", base() + "/api/sharing/upload/2",
                                     base() + "/api/sharing/upload/3"}));
        QVERIFY(page->boxTexts().isEmpty());
        QVERIFY(showsButtons(*page));
        for (const QString& file : files)
            QVERIFY(!QFile::exists(file));

        const QList<RecordedRequest> sent = uploads();
        QCOMPARE(sent.size(), 3);
        QStringList names;
        for (const RecordedRequest& request : sent) {
            const QList<FormPart> parts = formParts(request);
            QCOMPARE(parts.size(), 2);
            // The first part is the signature file, named loadfile with a .sig filename; the
            // second is has_user, carrying this machine's id.
            const QByteArray disposition = parts.at(0).headers.value(0);
            QVERIFY(disposition.startsWith("Content-Disposition: form-data; name=\"loadfile\"; filename=\""));
            // The offset of 10 skips `filename="` and chopped(1) drops the closing quote.
            names << QString::fromUtf8(disposition.mid(disposition.indexOf("filename=\"") + 10).chopped(1));
            QVERIFY(parts.at(0).headers.contains("Content-Type: application/octet-stream"));
            QVERIFY(!signingtest::opensslVerify(parts.at(0).body).isEmpty());
            QCOMPARE(parts.at(1).headers, QList<QByteArray>{"Content-Disposition: form-data; name=\"has_user\""});
            QCOMPARE(parts.at(1).body, expectedUserId());
            // 32 is the length of an MD5 hash in hex.
            QCOMPARE(parts.at(1).body.size(), 32);
        }
        names.sort();
        // The sort goes by code point, which puts the Cyrillic б after c.
        QCOMPARE(names, (QStringList{"a.txt.sig", "c.txt.sig", "б.txt.sig"}));
    }

    // A detached signature travels with its document in an archive; "Архивировать файлы" keeps that archive as it is.
    void detachedSignatureTravelsWithItsDocument_data()
    {
        QTest::addColumn<bool>("zipped");
        QTest::addColumn<QString>("uploaded");
        QTest::newRow("archive of the document") << false << "a.txt.zip";
        QTest::newRow("zipped as well") << true << "a.txt.zip.zip";
    }

    // Only one reply is served, so the document and its detached signature must go up as a single
    // archive.
    void detachedSignatureTravelsWithItsDocument()
    {
        QFETCH(bool, zipped);
        QFETCH(QString, uploaded);
        serve({response(200, link(1).toUtf8())});
        Answers answers;
        auto page = newPage(answers);
        const QString a = makeFile(QStringLiteral("a.txt"), "document a");
        page->page->runCommandLine({QStringLiteral(" -sign "), a});
        page->widget<QCheckBox>("cbDeatachedSign")->setChecked(true);
        page->widget<QCheckBox>("cbZipFiles")->setChecked(zipped);
        QTRY_VERIFY(page->widget<QPushButton>("pbLoadToCloud")->isEnabled());
        page->widget<QPushButton>("pbLoadToCloud")->click();

        QTRY_COMPARE_WITH_TIMEOUT(answers.linkDialogs.size(), 1, 10000);
        const QList<FormPart> parts = formParts(uploads().value(0));
        QCOMPARE(parts.size(), 2);
        QVERIFY(parts.at(0).headers.value(0).endsWith("filename=\"" + uploaded.toUtf8() + "\""));
        QVector<ZipEntry> entries;
        // The archive holds two entries, the document first and its signature second.
        QCOMPARE(unzipAll(parts.at(0).body, &entries), 2);
        QCOMPARE(entries.at(0), ZipEntry("a.txt", "document a"));
        QCOMPARE(entries.at(1).first, QStringLiteral("a.txt.sig"));
        // Verified against the original file, the detached signature yields the document's
        // content.
        QCOMPARE(signingtest::opensslVerify(entries.at(1).second, a), QByteArray("document a"));
    }

    // A detached signature given a signature beside it goes to the cloud with its document; a signature file
    // without a suffix does not take its document's name in the archive.
    void cosignedDetachedSignatureWithoutSuffix()
    {
        serve({response(200, link(1).toUtf8())});
        Answers answers;
        auto page = newPage(answers);
        const QString data = makeFile(QStringLiteral("акт.txt"), "акт сверки");
        const testutil::ProcessResult made =
            testutil::openssl({"cms", "-sign", "-binary", "-in", data, "-outform", "DER", "-signer",
                               testutil::pki("user2.pem"), "-inkey", testutil::pki("user2.key")});
        QCOMPARE(made.exitCode, 0);
        // The signature made by openssl has no -nodetach, so it is detached, and it is saved under
        // the document's name without its suffix.
        const QString signature = makeFile(QStringLiteral("акт"), made.out);
        QVERIFY(page->selectOperation("Cosign"));
        // The first answer supplies the signature when attacheFile asks for files.
        DialogSeam::setOpenFileNamesAnswer(
            [&](const QString&, const QString&, const QString&) { return QStringList{signature}; });
        page->page->attacheFile();
        // The second answer is set after attaching and before the click, so it answers the page's
        // later request for the signed document.
        DialogSeam::setOpenFileNameAnswer([&](const QString&, const QString&, const QString&) { return data; });
        QTRY_VERIFY(page->widget<QPushButton>("pbLoadToCloud")->isEnabled());
        page->widget<QPushButton>("pbLoadToCloud")->click();

        QTRY_COMPARE_WITH_TIMEOUT(answers.linkDialogs.size(), 1, 10000);
        const QList<FormPart> parts = formParts(uploads().value(0));
        QVector<ZipEntry> entries;
        QCOMPARE(unzipAll(parts.value(0).body, &entries), 2);
        // The signature entry is named акт.sig and the document keeps the name акт, so the two do
        // not collide in the archive.
        QCOMPARE(entries.at(0).first, QStringLiteral("акт.sig"));
        QCOMPARE(entries.at(1), ZipEntry("акт", "акт сверки"));
    }

    void sizeLimit()
    {
        serve({response(200, link(1).toUtf8())});
        Answers answers;
        auto page = newPage(answers);
        // The attached signature is the document plus a fixed overhead at these sizes.
        CryptPlugin* engine = CryptPluginWrapper::instance()->plugin();
        PersonalCertList certs = engine->getPersonalCerts();
        QVERIFY(!certs.isEmpty());
        QVERIFY(engine->setPersonalCert(certs.first().first));
        const int probeSize = 20000000;
        // The page signs with the signing time (its box is ticked by default).
        SignParams params;
        params.addSignTime = true;
        // Example: if signing 20000000 bytes gives 20001500 bytes, the overhead is 1500.
        const int overhead = engine->sign(QByteArray(probeSize, 'x'), params, nullptr).size() - probeSize;
        // Every certificate context that getPersonalCerts returned is freed, not only the one
        // chosen.
        for (const auto& cert : certs)
            CertFreeCertificateContext(cert.first);
        // 20 × 1024 × 1024 bytes, the 20 megabytes of the message below.
        const int limit = 20971520;

        // One byte over the limit after signing; the box is checked right after the click, so the
        // size check happens before any request is sent.
        uploadSigned(*page, {makeFile(QStringLiteral("big.bin"), QByteArray(limit + 1 - overhead, 'x'))});
        QCOMPARE(page->boxTexts(), QStringList{"Размер загружаемого файла не может быть больше 20 Мегабайт"});
        QCOMPARE(page->boxes.first().title, QStringLiteral("Нимбо.подпись"));
        QVERIFY(uploads().isEmpty());

        // Exactly at the limit, the upload goes through and the signed body sent is exactly limit
        // bytes long.
        uploadSigned(*page, {makeFile(QStringLiteral("big.bin"), QByteArray(limit - overhead, 'x'))});
        QTRY_COMPARE_WITH_TIMEOUT(answers.linkDialogs.size(), 1, 30000);
        QCOMPARE(uploads().size(), 1);
        QCOMPARE(formParts(uploads().first()).value(0).body.size(), limit);
    }

    void failedUploadKeepsEverySource_data()
    {
        // With a non-200 status, the reason names the status code. With 200, the body itself
        // becomes the reason in one row, while an HTML page or an empty body gives the
        // missing-link reason.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason");
        QTest::newRow("refused") << 200 << QByteArray("Неверный параметр запроса") << "Неверный параметр запроса";
        QTest::newRow("server error") << 500 << QByteArray("oops") << "ошибка сети: Сервер ответил кодом 500";
        QTest::newRow("service unavailable")
            << 503 << QByteArray("<html>busy</html>") << "ошибка сети: Сервер ответил кодом 503";
        QTest::newRow("redirect") << 302 << QByteArray() << "ошибка сети: Сервер ответил кодом 302";
        QTest::newRow("no link") << 200 << QByteArray("<html><body>OK</body></html>")
                                 << "сервис не вернул ссылку на файл";
        QTest::newRow("empty") << 200 << QByteArray() << "сервис не вернул ссылку на файл";
    }

    // The service takes b and fails a, with source removal on: both sources stay, b's link is in the log pane, the
    // progress page is gone, no links dialog claims success, and the run ends with its summary, which says the
    // sources were kept; a is attached again.
    void failedUploadKeepsEverySource()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        // The earlier rule matches only a.txt.sig's upload, so a gets the row's response and b
        // gets link 2.
        serve({response(200, link(2).toUtf8())},
              {rule("POST", QString::fromLatin1(Upload), {response(status, body)}, "filename=\"a.txt.sig\"")});
        Answers answers;
        auto page = newPage(answers);
        // The spy is attached before the run, so the first logged message is the one about a.
        QSignalSpy logged(page->page.get(), &CryptoUI::log);
        const QString a = makeFile(QStringLiteral("a.txt"), "a");
        const QString b = makeFile(QStringLiteral("b.txt"), "b");
        uploadSigned(*page, {a, b}, true);

        const QString linkLine = "Файл b.txt.sig загружен в облако: " + base() + "/api/sharing/upload/2";
        // b's link line marks that both uploads have been answered.
        QTRY_VERIFY_WITH_TIMEOUT(loggedTexts(logged).contains(linkLine), 10000);
        QVERIFY(showsButtons(*page));
        QCOMPARE(uploads().size(), 2);
        const QStringList texts = loggedTexts(logged);
        QVERIFY2(texts.first().startsWith("Файл a.txt.sig не загружен в облако: " + reason), qPrintable(texts.first()));
        // a's failure message has type 2.
        QCOMPARE(logged.first().first().value<Message>().type, 2);
        // The pause gives a late links dialog time to appear, so its absence means something.
        QTest::qWait(300);
        QVERIFY(answers.linkDialogs.isEmpty());
        QVERIFY(QFile::exists(a));
        QVERIFY(QFile::exists(b));
        QCOMPARE(page->boxTexts(),
                 QStringList{"Загружено в облако файлов: 1\nb.txt.sig\nНе выполнено: 1\na.txt.sig — " + reason
                             + "\nИсходные файлы не удалены, так как не все файлы загружены в облако."});
        QCOMPARE(page->boxes.first().title, QStringLiteral("Ошибка"));
        // Only the file that failed stays attached for another try.
        QCOMPARE(page->page->attachedFiles(), QStringList{a});
        // The boxes are cleared so the next run's checks see only their own messages.
        page->boxes.clear();

        // The next run counts only its own reply.
        serve({response(200, link(3).toUtf8())});
        // The new rules replace the old ones, and the single dialog must list only link 3, not b's
        // earlier link.
        uploadSigned(*page, {makeFile(QStringLiteral("c.txt"), "c")});
        QTRY_COMPARE_WITH_TIMEOUT(answers.linkDialogs.size(), 1, 10000);
        QCOMPARE(answers.linkDialogs.first(), QStringList{base() + "/api/sharing/upload/3"});
    }

    // A co-signing run to the cloud whose second signature file cannot be read: the first upload's link is shown in
    // the log pane and the progress page ends.
    void cosignRunWithFailedFileEndsItsProgress()
    {
        serve({response(200, link(4).toUtf8())});
        Answers answers;
        auto page = newPage(answers);
        QSignalSpy logged(page->page.get(), &CryptoUI::log);
        const QString document = makeFile(QStringLiteral("letter.txt"), "letter");
        const testutil::ProcessResult made =
            testutil::openssl({"cms", "-sign", "-nodetach", "-binary", "-in", document, "-outform", "DER", "-signer",
                               testutil::pki("user2.pem"), "-inkey", testutil::pki("user2.key")});
        QCOMPARE(made.exitCode, 0);
        const QString signature = makeFile(QStringLiteral("letter.txt.sig"), made.out);
        // The path is never created, so reading this second file fails.
        const QString missing = m_dir.filePath(QStringLiteral("missing.sig"));

        page->page->runCommandLine({QStringLiteral(" -sign "), signature, missing});
        QVERIFY(page->selectOperation("Cosign"));
        QPushButton* cloud = page->widget<QPushButton>("pbLoadToCloud");
        QTRY_VERIFY(cloud->isEnabled());
        cloud->click();

        QTRY_VERIFY_WITH_TIMEOUT(
            loggedTexts(logged).contains("Файл letter.txt.sig загружен в облако: " + base() + "/api/sharing/upload/4"),
            10000);
        QVERIFY(showsButtons(*page));
        QVERIFY(answers.linkDialogs.isEmpty());
        // The summary names the missing file by its full path. No links dialog opens because not
        // every file was uploaded.
        QCOMPARE(page->boxTexts(), QStringList{"Не выполнено: 1\n" + missing + " — файл не найден"});
        QCOMPARE(page->page->attachedFiles(), QStringList{missing});
    }

    void cancelEndsTheRun()
    {
        // The silent reply keeps the upload pending, so the progress page stays up until the
        // cancel.
        serve({silent()});
        Answers answers;
        auto page = newPage(answers);
        QSignalSpy logged(page->page.get(), &CryptoUI::log);
        uploadSigned(*page, {makeFile(QStringLiteral("a.txt"), "a")});
        QTRY_VERIFY_WITH_TIMEOUT(!showsButtons(*page), 10000);
        page->widget<QPushButton>("pbCancelUpload")->click();
        // Cancelling returns to the buttons at once, without waiting for the server.
        QVERIFY(showsButtons(*page));
        QVERIFY(loggedTexts(logged).contains(QStringLiteral("Файл a.txt.sig не загружен в облако: загрузка отменена")));
        QVERIFY(answers.linkDialogs.isEmpty());
    }

    void listOfUploadedFiles()
    {
        // Each line of the reply is one entry, and the dialog receives the lines split on LF.
        const QString lines = QStringLiteral(
                                  "<a href='%1/api/sharing/upload/1'>a.sig</a>\n"
                                  "<a href='%1/api/sharing/upload/2'>b.sig</a>")
                                  .arg(base());
        // The listing is served only under this machine's id; the other rule answers for the bare
        // list path.
        m_server.setRules({rule("GET", "/api/sharing/list_file/" + QString::fromLatin1(expectedUserId()),
                                {response(200, lines.toUtf8())}),
                           rule("GET", "/api/sharing/list_file/", {response(200, "<p>nothing</p>")})});
        Answers answers;
        auto page = newPage(answers);
        QMetaObject::invokeMethod(page->page.get(), "getUserUploadedFiles");
        // The request completes inside the direct call, so the dialog has already been captured.
        QCOMPARE(answers.listDialogs.size(), 1);
        QCOMPARE(answers.listDialogs.first(), lines.split('\n'));

        // The base is moved to a path with no rules, so the list request fails; it is restored
        // right after the call so later requests use the served base.
        qputenv("NIMBO_WEB_SERVICE_BASE", m_server.url(QStringLiteral("/elsewhere")).toUtf8());
        QMetaObject::invokeMethod(page->page.get(), "getUserUploadedFiles");
        qputenv("NIMBO_WEB_SERVICE_BASE", base().toUtf8());
        QCOMPARE(page->boxTexts(), QStringList{"Не удалось загрузить список загруженных файлов"});
        // A failed list shows a box and opens no list dialog.
        QCOMPARE(answers.listDialogs.size(), 1);

        // Only a link to one of the service's upload addresses stays a link; names and other lines read as text.
        const QString crafted = QStringLiteral(
                                    "<a href='%1/api/sharing/upload/3'><b>c &amp; d.sig</b></a>\n"
                                    "<a href='file:///etc/passwd'>e.sig</a>\n"
                                    "<font color='#229922'>Подпись корректна</font>")
                                    .arg(base());
        // These rules replace the earlier ones, so only the crafted reply is served for the id.
        m_server.setRules({rule("GET", "/api/sharing/list_file/" + QString::fromLatin1(expectedUserId()),
                                {response(200, crafted.toUtf8())})});
        QMetaObject::invokeMethod(page->page.get(), "getUserUploadedFiles");
        QCOMPARE(answers.listDialogs.size(), 2);
        // Inside the upload link, the bold tags are dropped but the &amp; entity stays. The file
        // link becomes its bare name, and the font tag is stripped, leaving its text.
        QCOMPARE(answers.listDialogs.last(),
                 (QStringList{QStringLiteral("<a href='%1/api/sharing/upload/3'>c &amp; d.sig</a>").arg(base()),
                              "e.sig", "Подпись корректна"}));
    }
};

// The .moc include supplies the meta-object code for the Q_OBJECT class declared in this source
// file.
QTEST_MAIN(TestCryptoUICloud)
#include "tst_cryptoui_cloud.moc"
