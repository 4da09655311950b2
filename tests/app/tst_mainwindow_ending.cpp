// Asked to end, the main window ends: a box or a question waiting is closed at once, and an upload on its way is
// waited for (until its deadline), the log naming what was delivered and what was not.
#include "appsettings.h"
#include "cryptouipage.h"
#include "mainwindow.h"
#include "storetest.h"
#include "testutil.h"
#include "tst_net_fakeserver.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

namespace {

const QString Upload = QStringLiteral("/api/sharing/download");

QString logText(MainWindow& window)
{
    return window.findChild<QTextBrowser*>(QStringLiteral("log"))->toPlainText();
}

// The visible message box, if one is open.
QMessageBox* openBox()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(window);
        if (box && box->isVisible())
            return box;
    }
    return nullptr;
}

}  // namespace

class TestMainWindowEnding : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    FakeServer m_server;

    QString makeFile(const QString& name)
    {
        const QString path = m_dir.filePath(name);
        if (!testutil::writeFile(path, name.toUtf8()))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("FarlonClient"));
        QCoreApplication::setOrganizationName(QStringLiteral("FarlonTechnology"));
        cryptouitest::Page::defaultEnvironment();
        qputenv("NIMBO_NETWORK_INTERFACES", "loopback");
        QVERIFY(m_server.start());
        qputenv("NIMBO_WEB_SERVICE_BASE", m_server.url(QString()).toUtf8());
        storetest::clearStores();
        QVERIFY(testutil::importPersonal(QStringLiteral("user")));
        openAppSettings()->setValue(QStringLiteral("certCheck"), false);
    }

    void cleanup()
    {
        DialogSeam::reset();
        delete CryptPluginWrapper::instance();
    }

    // A box that waits for the user outside any operation is no work: "Выход" closes it and the window at once.
    void boxDoesNotHoldTheEnd()
    {
        m_server.setRules({rule("POST", Upload, {response(200, "")})});
        MainWindow window{QStringList()};
        window.show();
        auto* page = window.findChild<CryptoUI*>();
        const QString path = makeFile(QStringLiteral("twice.txt"));
        page->runCommandLine({QStringLiteral(" -sign "), path});
        // Attaching it again asks the real box; "Выход" comes while it waits, and a guard answers it much later.
        DialogSeam::setOpenFileNamesAnswer(
            [&](const QString&, const QString&, const QString&) { return QStringList{path}; });
        QElapsedTimer timer;
        timer.start();
        QTimer::singleShot(300, window.findChild<QAction*>(QStringLiteral("actionQuit")), &QAction::trigger);
        QTimer::singleShot(8000, [] {
            if (QMessageBox* box = openBox())
                box->accept();
        });
        page->attacheFile();
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 2000);
    }

    // "Выход" while an upload to the cloud is on its way: the window waits for it, here for its deadline, with the
    // progress shown; the log then names the file the service took and the one it did not.
    void uploadIsWaitedFor()
    {
        qputenv("NIMBO_UPLOAD_TIMEOUT_MS", "3000");
        const QString link = m_server.url(QStringLiteral("/api/sharing/upload/1"));
        m_server.setRules({rule("POST", Upload, {response(200, ("1;" + link).toUtf8()), silent()},
                                QStringLiteral("name=\"has_user\"")),
                           rule("POST", Upload, {response(200, "")})});
        MainWindow window{QStringList()};
        window.show();
        DialogSeam::setDialogAnswer([](QDialog*) { return int(QDialog::Accepted); });
        auto* page = window.findChild<CryptoUI*>();
        QTemporaryDir folder;
        const QString first = makeFile(QStringLiteral("first.txt"));
        const QString second = makeFile(QStringLiteral("second.txt"));
        page->runCommandLine({QStringLiteral(" -sign "), first, second});
        auto* cloud = page->findChild<QPushButton*>(QStringLiteral("pbLoadToCloud"));
        QTRY_VERIFY(cloud->isEnabled());
        cloud->click();
        QVERIFY(page->isUploading());

        QElapsedTimer timer;
        timer.start();
        window.findChild<QAction*>(QStringLiteral("actionQuit"))->trigger();
        QTest::qWait(1000);
        QVERIFY(window.isVisible());
        QCOMPARE(page->findChild<QStackedWidget*>(QStringLiteral("stackedWidget_ProgressBar"))
                     ->currentWidget()
                     ->objectName(),
                 QStringLiteral("progressPage"));
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 10000);
        QVERIFY2(timer.elapsed() >= 2000, qPrintable(QString::number(timer.elapsed())));
        const QString log = logText(window);
        QVERIFY2(log.contains(QStringLiteral("Программа будет закрыта после завершения операции.")), qPrintable(log));
        const QRegularExpression taken(QStringLiteral("Файл (\\S+) загружен в облако: ")
                                       + QRegularExpression::escape(link));
        const QRegularExpression notTaken(QStringLiteral("Файл (\\S+) не загружен в облако: "));
        const QRegularExpressionMatch delivered = taken.match(log);
        const QRegularExpressionMatch undelivered = notTaken.match(log);
        QVERIFY2(delivered.hasMatch() && undelivered.hasMatch(), qPrintable(log));
        QCOMPARE(QSet<QString>({delivered.captured(1), undelivered.captured(1)}),
                 QSet<QString>({QStringLiteral("first.txt.sig"), QStringLiteral("second.txt.sig")}));
        qunsetenv("NIMBO_UPLOAD_TIMEOUT_MS");
    }

    // The same for a report on its way to the FSFR portal: the log names the report the portal did not get.
    void portalUploadIsWaitedFor()
    {
        qputenv("NIMBO_UPLOAD_TIMEOUT_MS", "3000");
        qputenv("NIMBO_FSFR_URL", m_server.url(QStringLiteral("/ReportService.asmx")).toUtf8());
        m_server.setRules({rule("POST", QStringLiteral("/ReportService.asmx"), {silent()}),
                           rule("POST", Upload, {response(200, "")})});
        MainWindow window{QStringList()};
        window.show();
        DialogSeam::setDialogAnswer([](QDialog*) { return int(QDialog::Accepted); });
        auto* page = window.findChild<CryptoUI*>();
        auto* operations = page->findChild<QComboBox*>(QStringLiteral("cbCryptoType"));
        operations->setCurrentIndex(operations->findData(QStringLiteral("Fsfr")));
        page->findChild<QLineEdit*>(QStringLiteral("leFsfrFilePath"))->setText(makeFile(QStringLiteral("отчёт.zip")));
        page->findChild<QPushButton*>(QStringLiteral("pbLoad"))->click();
        QVERIFY(page->isUploading());

        window.findChild<QAction*>(QStringLiteral("actionQuit"))->trigger();
        QTest::qWait(1000);
        QVERIFY(window.isVisible());
        QVERIFY(page->findChild<QLabel*>(QStringLiteral("label_busy"))->isVisibleTo(page));
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 10000);
        const QString log = logText(window);
        QVERIFY2(log.contains(QStringLiteral("Отчёт отчёт.zip не доставлен на портал ФСФР: ")), qPrintable(log));
        qunsetenv("NIMBO_UPLOAD_TIMEOUT_MS");
    }
};

QTEST_MAIN(TestMainWindowEnding)
#include "tst_mainwindow_ending.moc"
