// Command-line requests from the first start and from later starts reach the operations page of the main window.
#include "appsettings.h"
#include "commandline.h"
#include "cryptouipage.h"
#include "fileattacheline2.h"
#include "mainwindow.h"
#include "operationguard.h"
#include "testutil.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

class TestCryptoUIRequests : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString makeFile(const QString& name)
    {
        const QString path = m_dir.filePath(name);
        if (!testutil::writeFile(path, "document"))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // The request of a start `client <switch> "<paths joined by ;>"`.
    static QStringList request(const QString& flag, const QStringList& paths)
    {
        return requestFromArguments({"client", flag, paths.join(';')}, QDir::currentPath());
    }

    // The text a later start's request reaches the window with.
    static QString message(const QStringList& request) { return messageText(requestMessage(request)); }

    static int visibleRows(CryptoUI* page)
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        int count = 0;
        for (const FileAttacheLine2* row : page->findChildren<FileAttacheLine2*>())
            count += row->isVisibleTo(page) ? 1 : 0;
        return count;
    }

private slots:
    void init()
    {
        cryptouitest::Page::defaultEnvironment();
        DialogSeam::setDialogAnswer([](QDialog*) { return int(QDialog::Rejected); });
    }

    void cleanup()
    {
        DialogSeam::reset();
        delete CryptPluginWrapper::instance();
        openAppSettings()->clear();
    }

    void firstStartThenLaterStarts()
    {
        const QString a = makeFile("a b.txt");
        const QString b = makeFile("отчёт.txt");
        MainWindow window(request("-sign", {a, b}));
        auto* page = window.findChild<CryptoUI*>();
        QVERIFY(page);
        window.show();
        QCOMPARE(page->attachedFiles(), (QStringList{a, b}));
        QCOMPARE(visibleRows(page), 2);
        const auto* list = page->findChild<QComboBox*>("cbCryptoType");
        QCOMPARE(list->currentData().toString(), QString("Sign"));

        // A later start with a missing file: it is listed, without a row of its own.
        const QString missing = m_dir.filePath("missing.sig");
        window.receiveMessage(message({" -ised ", a, missing}));
        QCOMPARE(page->attachedFiles(), (QStringList{a, missing}));
        QCOMPARE(visibleRows(page), 1);
        QCOMPARE(list->currentData().toString(), QString("ised"));

        // A start without a request empties the list and changes nothing else.
        window.receiveMessage("message from other instance.");
        QVERIFY(page->attachedFiles().isEmpty());
        QCOMPARE(visibleRows(page), 0);
        QCOMPARE(list->currentData().toString(), QString("ised"));
    }

    void laterStartWaitsForTheRunningOperation()
    {
        const QString a = makeFile("a.txt");
        const QString b = makeFile("b.txt");
        MainWindow window(request("-crypt", {a}));
        auto* page = window.findChild<CryptoUI*>();
        {
            OperationGuard running(page);
            window.receiveMessage(message({" -sign ", b}));
            window.receiveMessage("message from other instance.");
            QCoreApplication::processEvents();
            QCOMPARE(page->attachedFiles(), QStringList{a});
        }
        // Both requests run in their order once the operation has returned.
        QTRY_VERIFY(page->attachedFiles().isEmpty());
        QCOMPARE(page->findChild<QComboBox*>("cbCryptoType")->currentData().toString(), QString("Sign"));
    }
};

QTEST_MAIN(TestCryptoUIRequests)
#include "tst_cryptoui_requests.moc"
