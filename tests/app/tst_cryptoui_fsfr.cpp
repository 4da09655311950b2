// The FSFR upload screen of the operations page against a loopback portal: the report on the wire, the busy
// indicator while the upload runs, the verdict, saving the notice, and the failures.
#include "cryptouipage.h"
#include "fsfrloader.h"
#include "testutil.h"
#include "tst_net_fakeserver.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using cryptouitest::Page;

namespace {

QByteArray submitReply(const QByteArray& inner)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
           "xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\"><soap:Body><SubmitResponse xmlns=\"urn:portal\">"
           + inner + "</SubmitResponse></soap:Body></soap:Envelope>";
}

// Report is written to the report file once and must appear base64-encoded inside the SOAP body;
// Notice is what the fake portal serves as the notification and what a saved notice must hold byte
// for byte. Both sizes are given explicitly, so the arrays are taken as raw bytes.
const QByteArray Report("PK\x03\x04 report of the quarter", 27);
const QByteArray Notice("PK\x05\x06 notice", 11);

}  // namespace

class TestCryptoUIFsfr : public QObject
{
    Q_OBJECT

private:
    // The fake portal lives for the whole run. Each test replaces its rules through portal() and
    // reads back only the requests made since then.
    FakeServer m_server;
    // Holds the report for every test, and its path is the folder the notice save dialog is
    // expected to open in.
    QTemporaryDir m_dir;

    // A Cyrillic file name checks that a non-ASCII path survives the open dialog, the line edit
    // and the file read.
    QString reportPath() const { return m_dir.filePath(QStringLiteral("отчёт.zip")); }

    // Installs two rules, one for the SOAP POST and one for the notification GET. The loader adds
    // the returned report number after /Home/Notification/, so the GET for "42-abc" goes to
    // /Home/Notification/42-abc.
    void portal(const QJsonObject& submit, const QJsonObject& notice)
    {
        m_server.setRules(
            {rule("POST", "/ReportService.asmx", {submit}), rule("GET", "/Home/Notification/", {notice})});
    }

    // The portal states its verdict in the FFMS-notification-status header and suggests the
    // notice's file name through Content-Disposition. The body is the notice itself, and an empty
    // body must leave the save button disabled.
    static QJsonObject noticeWith(const QByteArray& status, const QByteArray& body,
                                  const QByteArray& disposition = "attachment; filename=\"notice.zip\"")
    {
        return response(200, body,
                        QJsonObject{{"FFMS-notification-status", QString::fromLatin1(status)},
                                    {"Content-Disposition", QString::fromUtf8(disposition)}});
    }

    // Picks the report through the open dialog and presses "Загрузить"; waits for the busy indicator to go.
    static void upload(Page& page, const QString& path)
    {
        // Must be set before pbAdd is clicked, because that click takes its path from the
        // open-file dialog answer.
        DialogSeam::setOpenFileNameAnswer([path](const QString&, const QString&, const QString&) { return path; });
        page.widget<QPushButton>("pbAdd")->click();
        // pbLoad reads the report path from this line edit, so the chosen path must have reached
        // it first.
        QCOMPARE(page.widget<QLineEdit>("leFsfrFilePath")->text(), path);
        page.widget<QPushButton>("pbLoad")->click();
        // The wait runs the event loop so the asynchronous upload can finish. The 15 second limit
        // leaves room for delayed replies.
        QTRY_VERIFY_WITH_TIMEOUT(page.widget<QLabel>("label_busy")->isHidden(), 15000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_server.start());
        // These variables point the loader at the loopback server and must be set before any Page
        // is built. The host value is later checked in the Host header of the POST.
        qputenv("NIMBO_FSFR_URL", m_server.url("/ReportService.asmx").toUtf8());
        qputenv("NIMBO_FSFR_HOST", "portal.test.example");
        qputenv("NIMBO_FSFR_NS", "urn:test:ReportService.asmx");
        // The notice base is the server root, and the GET path is built under it.
        qputenv("NIMBO_FSFR_NOTICE_URL", m_server.url("/").toUtf8());
        // Written once here; no test changes the report, so every upload sends the same bytes.
        testutil::writeFile(reportPath(), Report);
    }

    // Two unusable paths are tried: a file that does not exist and a path that is a directory.
    // Each click must give the same "attach a report" box without reaching the network.
    void missingReport()
    {
        Page page;
        // No rules are set, so any request would still be recorded and would fail the check at the
        // end.
        m_server.setRules({});
        page.widget<QLineEdit>("leFsfrFilePath")->setText(m_dir.filePath(QStringLiteral("нет.zip")));
        page.widget<QPushButton>("pbLoad")->click();
        // The directory exists but is not a file, so pbLoad must refuse it just like a missing
        // file.
        page.widget<QLineEdit>("leFsfrFilePath")->setText(m_dir.path());
        page.widget<QPushButton>("pbLoad")->click();
        QCOMPARE(page.boxTexts(), QStringList({QStringLiteral("Необходимо прикрепить файл отчета"),
                                               QStringLiteral("Необходимо прикрепить файл отчета")}));
        QCOMPARE(page.boxes.first().title, QStringLiteral("Нимбо Фарлон"));
        QVERIFY(page.widget<QLabel>("label_busy")->isHidden());
        QVERIFY(m_server.requests().isEmpty());
    }

    // The whole road: the busy indicator while the portal thinks, the verdict, the notice saved under the portal's
    // name reduced to its last component, and a second save over it that the user cancels.
    void uploadAndSaveNotice()
    {
        Page page;
        // The submit reply is held back, so the busy state can be seen before it arrives. The
        // suggested name "../x.zip" checks that only its last component, x.zip, is used when
        // saving.
        portal(delayed(response(200, submitReply("<SubmitResult>42-abc</SubmitResult>")), 1.0),
               noticeWith("Accepted", Notice, "attachment; filename=\"../x.zip\""));
        DialogSeam::setOpenFileNameAnswer(
            [this](const QString&, const QString&, const QString&) { return reportPath(); });
        page.widget<QPushButton>("pbAdd")->click();
        page.widget<QPushButton>("pbLoad")->click();

        // The upload runs without a nested loop: the page is back at once, busy.
        QVERIFY(!page.widget<QLabel>("label_busy")->isHidden());
        // Until a verdict arrives, the verdict label and the save button stay hidden.
        QVERIFY(page.widget<QLabel>("label_fsfrResult")->isHidden());
        QVERIFY(page.widget<QPushButton>("pbSaveFsfrResult")->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(page.widget<QLabel>("label_busy")->isHidden(), 15000);

        QCOMPARE(page.widget<QLabel>("label_fsfrResult")->text(),
                 QStringLiteral("Результат приема: Документ принят к обработке"));
        QVERIFY(!page.widget<QLabel>("label_fsfrResult")->isHidden());
        auto* save = page.widget<QPushButton>("pbSaveFsfrResult");
        QVERIFY(!save->isHidden());
        QVERIFY(save->isEnabled());
        // A successful run shows the verdict on the page and raises no message box.
        QVERIFY(page.boxes.isEmpty());

        const QList<RecordedRequest> requests = m_server.requests();
        // Exactly two requests: the SOAP submit, then the notification fetch.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].method, QByteArray("POST"));
        QCOMPARE(requests[0].header("Host"), QList<QByteArray>{"portal.test.example"});
        // SOAP 1.2 content type with charset, as the portal is sent it.
        QCOMPARE(requests[0].header("Content-type"), QList<QByteArray>{"application/soap+xml; charset=utf-8"});
        // The report travels base64-encoded inside a <body> element, under a generated name that
        // starts with Document_.
        QVERIFY(requests[0].body.contains("<body>" + Report.toBase64() + "</body>"));
        QVERIFY(requests[0].body.contains("<name>Document_"));
        QCOMPARE(requests[1].method, QByteArray("GET"));
        // The GET path ends in the exact SubmitResult text "42-abc", so the number is taken from
        // the reply unchanged.
        QCOMPARE(requests[1].path, QByteArray("/Home/Notification/42-abc"));

        QTemporaryDir folder;
        QString startFolder;
        DialogSeam::setExistingDirectoryAnswer([&](const QString& caption, const QString& dir, const QString&) {
            startFolder = dir;
            // Answers with the folder only for the expected caption. A wrong caption returns an
            // empty string, which acts as a cancel, and the file check below then fails.
            return caption == QStringLiteral("Выберите директорию для сохранения уведомления") ? folder.path()
                                                                                               : QString();
        });
        save->click();
        // The directory dialog starts in the report's folder.
        QCOMPARE(startFolder, m_dir.path());
        QCOMPARE(testutil::readFile(folder.filePath("x.zip")), Notice);
        // The "../" is dropped, so nothing lands outside the chosen folder, in the report's folder
        // for example.
        QVERIFY(!QFileInfo::exists(m_dir.filePath("x.zip")));

        // The same name again: the user is asked first and cancels; the file stays as it was.
        testutil::writeFile(folder.filePath("x.zip"), "kept");
        QStringList asked;
        // An empty answer to the save-file dialog stands for the user cancelling the overwrite
        // question.
        DialogSeam::setSaveFileNameAnswer([&](const QString& caption, const QString& dir, const QString& filter) {
            asked << caption << dir << filter;
            return QString();
        });
        save->click();
        QCOMPARE(asked, QStringList({QStringLiteral("Файл с таким именем уже существует. Перезаписать файл?"),
                                     folder.filePath("x.zip"), QStringLiteral(" *.zip")}));
        QCOMPARE(testutil::readFile(folder.filePath("x.zip")), QByteArray("kept"));
        // Cancelling the overwrite is silent: no box, and the old contents stay.
        QVERIFY(page.boxes.isEmpty());
    }

    void verdicts_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("saveEnabled");
        QTest::newRow("signature correct")
            << QByteArray("SignatureCorrect") << Notice << QStringLiteral("Результат приема: ЭЦП корректна") << true;
        // "accepted" in lower case gets the unknown-status text, because the status is matched
        // case-sensitively.
        QTest::newRow("case matters") << QByteArray("accepted") << Notice
                                      << QStringLiteral("Результат приема: Статус не известен") << true;
        // An empty notice body still shows the verdict and the save button, but the button stays
        // disabled since there is nothing to save.
        QTest::newRow("empty notice") << QByteArray("Processing") << QByteArray()
                                      << QStringLiteral("Результат приема: Документ загружен в систему") << false;
    }

    void verdicts()
    {
        QFETCH(QByteArray, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, shown);
        QFETCH(bool, saveEnabled);
        Page page;
        // No delay here; upload() waits for the busy indicator to go before the checks.
        portal(response(200, submitReply("<SubmitResult>7</SubmitResult>")), noticeWith(status, body));
        upload(page, reportPath());
        QCOMPARE(page.widget<QLabel>("label_fsfrResult")->text(), shown);
        QVERIFY(!page.widget<QPushButton>("pbSaveFsfrResult")->isHidden());
        QCOMPARE(page.widget<QPushButton>("pbSaveFsfrResult")->isEnabled(), saveEnabled);
    }

    // At the window's default width every verdict of the portal reads whole beside "Сохранить уведомление".
    void everyVerdictReadsWhole()
    {
        Page page;
        // The Fsfr operation is selected, and the window shown at 860 by 450, so the label and
        // button are laid out at real sizes.
        page.selectOperation("Fsfr");
        page.page->resize(860, 450);
        page.page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.page.get()));
        auto* label = page.widget<QLabel>("label_fsfrResult");
        auto* save = page.widget<QPushButton>("pbSaveFsfrResult");
        // Every portal status the loader names, plus "unknown", which falls through to the default
        // text.
        for (const char* status :
             {"SignatureCorrect", "SignatureError", "Accepted", "PackageNotRegistered", "IncomingNumberAssotiated",
              "InvalidScheme", "InvalidSignature", "ReportInvalid", "Processing", "unknown"}) {
            const QString verdict = FsfrLoader::verdictText(status);
            // The result slot is fed directly, with no network, so each verdict text can be
            // measured in turn.
            page.page->onFsfrResultReceived(verdict, "notice.zip", Notice);
            // Lets the layout react to the new text before the sizes are read.
            QCoreApplication::processEvents();
            QVERIFY(label->text().endsWith(verdict));
            // Whole: on one line as wide as the text, or wrapped into lines that the label is tall enough for.
            if (label->wordWrap())
                QVERIFY2(label->heightForWidth(label->width()) <= label->height(), qPrintable(verdict));
            else
                QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(verdict));
            // The verdict must not run under the save button, and the button must stay whole
            // inside its parent.
            QVERIFY(!label->geometry().intersects(save->geometry()));
            QVERIFY(save->isVisible() && save->geometry().right() <= save->parentWidget()->width());
        }
    }

    // A portal without a unique SubmitResult: the error box, the busy indicator stops, no verdict and no notice.
    // While a report is on its way, neither another report nor another file can be sent: the verdict that comes
    // is the one of the report sent.
    void oneUploadAtATime()
    {
        Page page;
        // The submit reply is delayed so the second pbLoad click lands while the first upload is
        // still running.
        portal(delayed(response(200, submitReply("<SubmitResult>7</SubmitResult>")), 1.0),
               noticeWith("Accepted", Notice));
        DialogSeam::setOpenFileNameAnswer(
            [this](const QString&, const QString&, const QString&) { return reportPath(); });
        page.widget<QPushButton>("pbAdd")->click();
        page.widget<QPushButton>("pbLoad")->click();
        // Both buttons are disabled as soon as the upload starts, so neither another report nor
        // another file can be chosen.
        QVERIFY(!page.widget<QPushButton>("pbLoad")->isEnabled());
        QVERIFY(!page.widget<QPushButton>("pbAdd")->isEnabled());
        // A click on the disabled button must not start a second upload.
        page.widget<QPushButton>("pbLoad")->click();
        QTRY_VERIFY_WITH_TIMEOUT(page.widget<QLabel>("label_busy")->isHidden(), 15000);
        // Waits past the reply delay to catch any late second submit. Two requests means one
        // submit and one notice fetch.
        QTest::qWait(1500);
        QCOMPARE(m_server.requests().size(), 2);
        QVERIFY(page.widget<QPushButton>("pbLoad")->isEnabled());
        QVERIFY(page.widget<QPushButton>("pbAdd")->isEnabled());

        // A failed upload gives the buttons back too.
        portal(response(500, "<html>Ошибка</html>"), noticeWith("Accepted", Notice));
        upload(page, reportPath());
        QVERIFY(page.widget<QPushButton>("pbLoad")->isEnabled());
    }

    void failedSubmit_data()
    {
        QTest::addColumn<QByteArray>("reply");
        // A missing SubmitResult and two of them both count as having no unique report number, and
        // get the same error.
        QTest::newRow("missing") << submitReply("<Other>1</Other>");
        QTest::newRow("duplicate") << submitReply("<SubmitResult>1</SubmitResult><SubmitResult>2</SubmitResult>");
    }

    void failedSubmit()
    {
        QFETCH(QByteArray, reply);
        Page page;
        portal(response(200, reply), noticeWith("Accepted", Notice));
        upload(page, reportPath());
        QCOMPARE(page.boxTexts(), QStringList{QStringLiteral("Произошла ошибка при загрузке на портал\n"
                                                             "Портал не вернул номер принятого отчёта")});
        QCOMPARE(page.boxes.first().title, QStringLiteral("Ошибка"));
        QVERIFY(page.widget<QLabel>("label_fsfrResult")->isHidden());
        QVERIFY(page.widget<QPushButton>("pbSaveFsfrResult")->isHidden());
        // Only the submit was sent; without a number the notice is never fetched.
        QCOMPARE(m_server.requests().size(), 1);
    }
};

// Builds the application and runs the private slots in declaration order, with initTestCase first.
QTEST_MAIN(TestCryptoUIFsfr)
#include "tst_cryptoui_fsfr.moc"
