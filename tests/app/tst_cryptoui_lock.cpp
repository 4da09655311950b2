// One operation at a time: while a worker waits for the accreditation service (a loopback stand-in answering after a
// second), the page's inputs are disabled, a second press starts nothing, a later start's request waits, and closing
// the window ends it only after the worker has returned.
#include "appsettings.h"
#include "commandline.h"
#include "cryptpluginwrapper.h"
#include "mainwindow.h"
#include "signingtest.h"
#include "storetest.h"
#include "tst_net_fakeserver.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

using cryptouitest::Page;
using signingtest::Answers;

namespace {

// Text that chooseCertificate looks for in the certificate list; it is matched by containment, so
// a longer display text that includes it still matches.
const char CertName[] = "Аккредитованный Тест";

// Both accreditation look-ups, by OGRN and by INN, answer 200 "true" only after a delay; that wait
// keeps the worker busy long enough for each test's 200 ms timer to fire while the operation is
// still running.
QJsonArray slowAccreditation()
{
    return QJsonArray{rule("GET", "/api/accreditation/OGRN/", {delayed(response(200, "true"), 1.0)}),
                      rule("GET", "/api/accreditation/INN/", {delayed(response(200, "true"), 1.0)})};
}

// QVERIFY returns from this helper only: a failed check marks the test failed, but the caller goes
// on with whatever certificate is selected.
void chooseCertificate(QWidget* page)
{
    auto* certs = page->findChild<QComboBox*>(QStringLiteral("editContainer"));
    QVERIFY(certs);
    const int index = certs->findText(QString::fromUtf8(CertName), Qt::MatchContains);
    QVERIFY(index >= 0);
    certs->setCurrentIndex(index);
}

// The inputs a user could start a second operation with, each enabled or not (the action and cloud buttons share
// buttonPage; the cloud button's own state follows the cloud service).
QList<bool> inputsEnabled(QWidget* page)
{
    QList<bool> states;
    // The order of these names fixes the order of the returned list, which
    // secondPressDuringTheWaitStartsNothing compares element by element.
    for (const char* name : {"cbCryptoType", "editContainer", "buttonAdd", "stackedWidget", "pbCreate", "buttonPage"})
        states << page->findChild<QWidget*>(QLatin1String(name))->isEnabled();
    return states;
}

}  // namespace

class TestCryptoUILock : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    // Started once in initTestCase; init gives it fresh rules before each test, and it records
    // every request it receives.
    FakeServer m_server;

    QString makeDocument(const QString& name)
    {
        const QString path = m_dir.filePath(name);
        // qFatal ends the whole run, because the callers need a real path to go on.
        if (!testutil::writeFile(path, "<document/>"))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // One signing makes two requests here, one for the OGRN look-up and one for the INN look-up,
    // so one operation gives a count of 2.
    int accreditationRequests() const
    {
        int count = 0;
        for (const RecordedRequest& r : m_server.requests())
            count += r.path.startsWith("/api/accreditation/") ? 1 : 0;
        return count;
    }

private slots:
    void initTestCase()
    {
        qRegisterMetaType<Message>();
        QVERIFY(m_server.start());
        qputenv("NIMBO_PROBE_HOST", "127.0.0.1");
        qputenv("NIMBO_PROBE_PORT", "1");
        qputenv("NIMBO_NETWORK_INTERFACES", "up");
        // The service base is the server's root URL, so accreditation requests go to m_server and
        // are recorded.
        qputenv("NIMBO_WEB_SERVICE_BASE", m_server.url(QString()).toUtf8());
        storetest::clearStores();
        QVERIFY(testutil::importPersonal(QStringLiteral("qacc")));
        QVERIFY(storetest::putAll({"ROOT=accroot.cer", "CA=accroot.crl"}));
    }

    void init() { m_server.setRules(slowAccreditation()); }

    // Clears stored settings and dialog answers so that the next test starts without this test's
    // choices.
    void cleanup()
    {
        openAppSettings()->clear();
        DialogSeam::reset();
    }

    void secondPressDuringTheWaitStartsNothing()
    {
        Answers answers;
        auto page = std::make_unique<Page>();
        answers.install(*page);
        const QString out = m_dir.filePath(QStringLiteral("out"));
        QDir().mkpath(out);
        DialogSeam::setExistingDirectoryAnswer([out](const QString&, const QString&, const QString&) { return out; });
        chooseCertificate(page->page.get());
        const QString first = makeDocument(QStringLiteral("first.xml"));
        const QString later = makeDocument(QStringLiteral("later.xml"));
        page->page->runCommandLine({QStringLiteral(" -sign "), first});
        // Taken before the operation starts; the test compares against it at the end to show every
        // input is enabled again.
        const QList<bool> allEnabled = inputsEnabled(page->page.get());
        QVERIFY(!allEnabled.contains(false));

        QList<bool> duringWait;
        // Runs during the wait: the inputs are read, a click and a direct onCreateClicked call
        // must start nothing, and a later command line must leave the attached files unchanged.
        QTimer::singleShot(200, page->page.get(), [&] {
            duringWait = inputsEnabled(page->page.get());
            page->widget<QPushButton>("pbCreate")->click();
            page->page->onCreateClicked();
            page->page->runCommandLine({QStringLiteral(" -sign "), later});
            QCOMPARE(page->page->attachedFiles(), QStringList{first});
        });
        // The checks that follow rely on this click returning only after the signing has finished,
        // with events processed meanwhile so the timer can fire.
        page->widget<QPushButton>("pbCreate")->click();

        QCOMPARE(duringWait, (QList<bool>{false, false, false, false, false, false}));
        QCOMPARE(page->boxTexts(), QStringList{"Файл(ы) подписаны успешно!"});
        // Only the first document's signature is present, so neither second press produced any
        // output.
        QCOMPARE(QDir(out).entryList(QDir::Files), QStringList{"first.xml.sig"});
        // Exactly the two look-ups of the single operation; a second start would have added more.
        QCOMPARE(accreditationRequests(), 2);
        // The request of the later start runs once the operation has returned, and the inputs are back.
        QTRY_COMPARE(page->page->attachedFiles(), QStringList{later});
        QCOMPARE(inputsEnabled(page->page.get()), allEnabled);
    }

    void closingDuringTheWaitEndsAfterTheWorker()
    {
        Page::defaultEnvironment();
        // Set again after defaultEnvironment so that the accreditation requests still reach
        // m_server.
        qputenv("NIMBO_WEB_SERVICE_BASE", m_server.url(QString()).toUtf8());
        // Every dialog is accepted at once, so no modal dialog blocks the run.
        DialogSeam::setDialogAnswer([](QDialog*) { return int(QDialog::Accepted); });
        const QString document = makeDocument(QStringLiteral("closing.xml"));
        {
            // Scoped so that the window is destroyed before the plugin wrapper's instance is
            // deleted below.
            MainWindow window{QStringList()};
            auto* page = window.findChild<CryptoUI*>();
            chooseCertificate(page);
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));

            bool visibleAfterQuit = false;
            bool runningAfterQuit = false;
            // Quit is triggered during the wait; right after it, the window must still be visible
            // and the operation still running.
            QTimer::singleShot(200, &window, [&] {
                window.findChild<QAction*>(QStringLiteral("actionQuit"))->trigger();
                visibleAfterQuit = window.isVisible();
                runningAfterQuit = page->isOperationRunning();
            });
            window.receiveMessage(messageText(requestMessage({QStringLiteral(" -RosReg "), document})));

            QVERIFY(visibleAfterQuit);
            QVERIFY(runningAfterQuit);
            // The worker went on with its engine and signed; then the window closed.
            QVERIFY(QFile::exists(document + QStringLiteral(".sig")));
            QTRY_VERIFY(!window.isVisible());
        }
        delete CryptPluginWrapper::instance();
    }
};

QTEST_MAIN(TestCryptoUILock)
#include "tst_cryptoui_lock.moc"
