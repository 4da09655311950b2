// The main window: its menus, the start without any provider, the CryptoPro warning, stored geometry, tray
// behaviour without a tray host, installing a personal certificate and the log export.
#include "cryptoprocheck.h"
#include "cryptoui.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "logexport.h"
#include "loghandler.h"
#include "mainwindow.h"
#include "testutil.h"

#include <QAction>
#include <QCryptographicHash>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

#include <memory>
#include <stdexcept>

namespace {

// One recorded message box: the title and text it had when the dialog seam handed it over.
struct Box
{
    QString title;
    QString text;
};

// Joins a menu's layout into one list to compare, with each separator as "-"; for example open,
// separator, quit gives ["Open", "-", "Quit"]. The menus compared below list no "-", so they hold
// no separators.
QStringList actionTexts(const QList<QAction*>& actions)
{
    QStringList texts;
    for (const QAction* action : actions)
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Finds an action by its objectName, or nullptr if there is none. Callers use the result without a
// check, so the names passed must match the window's objects.
QAction* actionNamed(QWidget* window, const char* name)
{
    return window->findChild<QAction*>(QLatin1String(name));
}

}  // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // Every box and dialog is answered by closing it; message boxes are recorded.
    void recordBoxes()
    {
        // Cleared first so every test counts boxes from zero. The answer accepts every dialog but
        // records only QMessageBox ones, so other dialogs close without a trace.
        m_boxes.clear();
        DialogSeam::setDialogAnswer([this](QDialog* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                m_boxes.append({box->windowTitle(), box->text()});
            return int(QDialog::Accepted);
        });
    }

    // An empty argument list starts the window with no command-line operation. The unique_ptr lets
    // a test reset it and destroy the window partway through.
    std::unique_ptr<MainWindow> makeWindow() { return std::make_unique<MainWindow>(QStringList()); }

    // Filled by the dialog answer in the order the boxes open, so m_boxes[0] is the first box of a
    // test.
    QList<Box> m_boxes;

private slots:
    void initTestCase()
    {
        // Set before any window is built, so every window in the run has the same application and
        // organisation names.
        QCoreApplication::setApplicationName(QStringLiteral("FarlonClient"));
        QCoreApplication::setOrganizationName(QStringLiteral("FarlonTechnology"));
        // Points NIMBO_UPDATER at /bin/false, a program that exits at once, for every window in
        // the run.
        qputenv("NIMBO_UPDATER", "/bin/false");
        // Runs once for the whole run. A failed QVERIFY here skips every test.
        QVERIFY(testutil::importPersonal(QStringLiteral("qual")));
    }

    // Runs before each test slot, so each one starts with an empty box list and the recording
    // answer.
    void init() { recordBoxes(); }

    void cleanup()
    {
        // Clears the answers a test installed. Deleting the engine singleton makes the next window
        // build a new engine, which then reads the files and environment as they are at that
        // point.
        DialogSeam::reset();
        // Each window brings its own engine up.
        delete CryptPluginWrapper::instance();
    }

    void menusAndPage()
    {
        // Showing no message box during a plain start is checked at the end.
        auto window = makeWindow();
        QCOMPARE(window->windowTitle(), QStringLiteral("Нимбо фарлон"));
        // Minimum sizes only, so a stored larger geometry from another test still passes.
        QVERIFY(window->width() >= 860);
        QVERIFY(window->height() >= 600);

        QStringList menus;
        for (QAction* action : window->menuBar()->actions())
            menus << action->text();
        QCOMPARE(menus, (QStringList{"Меню", "Настройки", "Помощь"}));
        // Looks up a QMenu by objectName in the window, which is captured by reference.
        const auto menu = [&](const char* name) { return window->findChild<QMenu*>(QLatin1String(name)); };
        QCOMPARE(actionTexts(menu("menu")->actions()), (QStringList{"Загруженные файлы", "Выход"}));
        QCOMPARE(actionTexts(menu("menu_settings")->actions()),
                 (QStringList{"Сворачивать в трей", "Создать самоподписанный сертификат", "Управление сертификатами",
                              "Установить личный сертификат", "Установленные криптопровайдеры",
                              "Выполнять проверку личных сертификатов"}));
        QCOMPARE(actionTexts(menu("menu_help")->actions()),
                 (QStringList{"Справка", "Интернет справка", "Сохранить лог в файл...", "Приветственное окно",
                              "О программе"}));
        QCOMPARE(actionNamed(window.get(), "actionQuit")->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
        QCOMPARE(actionNamed(window.get(), "actionHelp")->shortcut(), QKeySequence(QStringLiteral("F1")));
        // Without a Rutoken module there is no token administration.
        QVERIFY(!actionTexts(menu("menu_settings")->actions()).contains(QStringLiteral("Управление рутокеном")));

        auto* log = window->findChild<QDockWidget*>();
        QVERIFY(log);
        // The log pane is the window's only QDockWidget, docked at the bottom.
        QCOMPARE(window->dockWidgetArea(log), Qt::BottomDockWidgetArea);
        auto* page = window->findChild<CryptoUI*>();
        QVERIFY(page);
        // The page is placed directly in a QStackedWidget, which shows it as the current page.
        auto* stack = qobject_cast<QStackedWidget*>(page->parentWidget());
        QVERIFY(stack);
        QCOMPARE(stack->currentWidget(), page);
        // The certificate check follows the page's stored switch.
        QVERIFY(actionNamed(window.get(), "actionCertCheck")->isChecked());
        QVERIFY(m_boxes.isEmpty());
    }

    void noProviderAndNoTokenEndsTheStart()
    {
        const QString machine = qEnvironmentVariable("CAPI_MACHINE_HOME");
        // CAPI_MACHINE_HOME comes from the test environment. The empty providers.conf written here
        // leaves no provider to load.
        QVERIFY(QDir().mkpath(machine));
        QVERIFY(testutil::writeFile(machine + QStringLiteral("/providers.conf"), QByteArray()));
        // Without this the window would reuse an engine that an earlier test already loaded.
        delete CryptPluginWrapper::instance();

        QString error;
        try {
            // The constructor shows the error box and then throws std::logic_error, so the
            // unique_ptr never holds a window.
            makeWindow();
        } catch (const std::logic_error& e) {
            error = QString::fromUtf8(e.what());
        }
        // Removed before the checks: a failing QCOMPARE returns from the slot, and the empty
        // provider list would otherwise remain for later tests.
        QFile::remove(machine + QStringLiteral("/providers.conf"));

        QCOMPARE(error, QStringLiteral("CryptProvider not install"));
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].title, QStringLiteral("Ошибка"));
        // The box text is HTML split by <br>: two sentences, then three provider lines. Only their
        // link prefixes are checked.
        const QStringList pieces = m_boxes[0].text.split(QStringLiteral("<br>"));
        QCOMPARE(pieces.size(), 5);
        QCOMPARE(pieces[0], QStringLiteral("Криптопровайдер не установлен."));
        QCOMPARE(pieces[1],
                 QStringLiteral("Любой из доступных криптопровайдеров вы можете скачать на сайтах разработчиков."));
        QVERIFY(pieces[2].startsWith(QStringLiteral("КриптоПро CSP <a href=\"")));
        QVERIFY(pieces[3].startsWith(QStringLiteral("VIPNet CSP <a href=\"")));
        QVERIFY(pieces[4].startsWith(QStringLiteral("ЛИССИ CSP <a href=\"")));
    }

    // Expected results by row: 3.0, 2.9, a bare "3" and the unparsable "x.y" warn, while 3.6, 4.0
    // and the exact text "Unknown version" do not.
    void cryptoProVersions_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("warns");
        QTest::newRow("3.0") << "3.0.1234" << true;
        QTest::newRow("3.6") << "3.6.7777" << false;
        QTest::newRow("4.0") << "4.0.9944" << false;
        QTest::newRow("2.x") << "2.9" << true;
        QTest::newRow("unknown") << "Unknown version" << false;
        QTest::newRow("3 without minor") << "3" << true;
        QTest::newRow("not a number") << "x.y" << true;
    }

    void cryptoProVersions()
    {
        QFETCH(QString, version);
        QFETCH(bool, warns);
        // A free function, tested without creating any window.
        QCOMPARE(isUnsupportedCryptoPro(version), warns);
    }

    void closingStoresTheWindowAndTheTraySetting()
    {
        auto window = makeWindow();
        window->show();
        // Resized after show, so the size stored on close is the one set here.
        window->resize(1010, 720);
        // Turns close-to-tray on, which is then stored with the geometry when the window closes.
        actionNamed(window.get(), "actionTray")->setChecked(true);
        // Without a tray host closing with close-to-tray on still closes: the window would be lost otherwise.
        QVERIFY(window->close());
        QVERIFY(!window->isVisible());
        // Destroying the window and repeating cleanup and recordBoxes by hand makes the second
        // window start like a fresh test, while it still reads the settings the first one stored.
        window.reset();
        cleanup();
        recordBoxes();

        window = makeWindow();
        // The size comes back from what close stored, not from the window's defaults.
        QCOMPARE(window->size(), QSize(1010, 720));
        QVERIFY(actionNamed(window.get(), "actionTray")->isChecked());
        // "Выход" keeps the stored tray setting.
        actionNamed(window.get(), "actionQuit")->trigger();
        window.reset();
        cleanup();
        recordBoxes();
        window = makeWindow();
        // A third window confirms that quitting through the action left the tray setting on.
        QVERIFY(actionNamed(window.get(), "actionTray")->isChecked());
    }

    void minimisingWithoutTrayHostKeepsTheWindow()
    {
        auto window = makeWindow();
        window->show();
        // Waits until the window is mapped, so the minimise acts on a real window.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        actionNamed(window.get(), "actionTray")->setChecked(false);
        // With close-to-tray off, minimising must not hide the window. qWait lets the state change
        // go through the event loop first.
        window->showMinimized();
        QTest::qWait(50);
        QVERIFY(window->isVisible());
    }

    void installsAPersonalCertificate()
    {
        // A key in a container of the engine's provider whose certificate is no longer in the store.
        QVERIFY(testutil::importPersonal(QStringLiteral("user2001")));
        // SHA-1 of the file's bytes in lowercase hex, the form searched for in the capitool
        // listing below.
        const QByteArray thumbprint =
            QCryptographicHash::hash(testutil::readFile(testutil::pki(QStringLiteral("user2001.cer"))),
                                     QCryptographicHash::Sha1)
                .toHex();
        auto window = makeWindow();
        // Removing the certificate from MY after the window is up leaves only the key, so the
        // action under test is what puts the certificate back.
        QCOMPARE(testutil::capitool({"remove", "--store", "MY", QString::fromLatin1(thumbprint)}).exitCode, 0);

        QStringList asked;
        // Records the caption and filter the window asks with, and answers with the certificate
        // file.
        DialogSeam::setOpenFileNameAnswer([&](const QString& caption, const QString&, const QString& filter) {
            asked << caption << filter;
            return testutil::pki(QStringLiteral("user2001.cer"));
        });
        actionNamed(window.get(), "actionAddCert")->trigger();
        QCOMPARE(asked, (QStringList{"Открыть файл сертификата", "Файлы сертификатов (*.cer *.crt);;Все файлы (*.*)"}));
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].text, QStringLiteral("Сертификат добавлен в хранилище"));
        QCOMPARE(m_boxes[0].title, QStringLiteral("Нимбо.подпись"));
        // The store now lists the certificate again.
        QVERIFY(testutil::capitool({"list", "--store", "MY"}).out.contains(thumbprint));

        // A file that holds no certificate gets the engine's text in an error box.
        QTemporaryDir dir;
        const QString junk = dir.filePath(QStringLiteral("junk.cer"));
        // Contents that hold no certificate in any form.
        QVERIFY(testutil::writeFile(junk, "not a certificate"));
        DialogSeam::setOpenFileNameAnswer([&](const QString&, const QString&, const QString&) { return junk; });
        actionNamed(window.get(), "actionAddCert")->trigger();
        // m_boxes is not cleared between the two runs, so the error box is the second entry.
        QCOMPARE(m_boxes.size(), 2);
        QCOMPARE(m_boxes[1].title, QStringLiteral("Ошибка"));
        // Only checked for being non-empty, since the engine's wording is not fixed here.
        QVERIFY(!m_boxes[1].text.isEmpty());
    }

    // Rows: CRITICAL and FATAL give #ff5555, WARNING gives #dd8822 even when INFO appears later in
    // the line, INFO gives #229922, and any other line, empty included, gives #000000.
    void logLineColours_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("color");
        // Lines have the shape "[time] [file (line)]LEVEL: text".
        QTest::newRow("critical") << "[t] [f (1)]CRITICAL: x"
                                  << "#ff5555";
        QTest::newRow("fatal") << "[t] [f (1)]FATAL: x"
                               << "#ff5555";
        QTest::newRow("warning before info") << "[t] [f (1)]WARNING: INFO inside"
                                             << "#dd8822";
        QTest::newRow("info") << "[t] [f (1)]INFO: x"
                              << "#229922";
        QTest::newRow("other") << "plain"
                               << "#000000";
        QTest::newRow("empty") << ""
                               << "#000000";
    }

    void logLineColours()
    {
        QFETCH(QString, line);
        QFETCH(QString, color);
        // A free function, also used below for the colours of the exported log.
        QCOMPARE(logLineColor(line), color);
    }

    // A certificate manager that cannot be started is reported with the command that failed.
    void missingCertificateManagerSaysSo()
    {
        // Set before the window is created, so the window sees the missing path when the action
        // runs.
        qputenv("NIMBO_CERT_MANAGER", "/nonexistent/certmgr");
        auto window = makeWindow();
        actionNamed(window.get(), "actionMmcConsole")->trigger();
        // QTRY_COMPARE runs the event loop until its timeout, because the failure to start is
        // reported after trigger returns.
        QTRY_COMPARE(m_boxes.size(), 1);
        qunsetenv("NIMBO_CERT_MANAGER");
        QCOMPARE(m_boxes[0].title, QStringLiteral("Ошибка"));
        // Only the start is fixed. After the path comes a quote, and whatever follows it is not
        // checked.
        QVERIFY2(m_boxes[0].text.startsWith(
                     QStringLiteral("Не удалось открыть управление сертификатами: программа не запускается.\nКоманда: "
                                    "/nonexistent/certmgr \"")),
                 qPrintable(m_boxes[0].text));
    }

    // A box that closes during a run does not leave the keys on the log pane: the Space typed next, out of habit,
    // does not empty the pane the clerk is about to read, and once the run is over the keys are back on the
    // operation's button that started it.
    void keysComeBackAfterABox()
    {
        auto window = makeWindow();
        auto* page = window->findChild<CryptoUI*>();
        // Turns the certificate check off, so the signing run goes ahead without it.
        page->certCheck = false;
        QTemporaryDir dir;
        const QString empty = dir.filePath(QStringLiteral("empty.txt"));
        QVERIFY(testutil::writeFile(empty, ""));
        // Output of the run goes to the temporary directory.
        DialogSeam::setExistingDirectoryAnswer(
            [&dir](const QString&, const QString&, const QString&) { return dir.path(); });
        // Loads the empty file for signing, as the command line would.
        page->runCommandLine({QStringLiteral(" -sign "), empty});
        // The line the stray Space must not wipe from the log pane.
        window->writeLog(Message(QStringLiteral("Подпись сформирована"), 0));
        window->show();
        QApplication::setActiveWindow(window.get());
        // The window must be active for focus and key clicks to reach its widgets.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        auto* create = page->findChild<QPushButton*>(QStringLiteral("pbCreate"));
        create->setFocus();

        QString keysAfterBox;
        // Still records boxes, but closes each one with Return, then re-activates the main window
        // and types Space into whatever has focus. The focus widget's objectName goes into the
        // failure message.
        DialogSeam::setDialogAnswer([&](QDialog* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                m_boxes.append({box->windowTitle(), box->text()});
            const int result = DialogSeam::pressKey(dialog, Qt::Key_Return);
            // The window manager gives the keys back to the main window, and the clerk types Space.
            QApplication::setActiveWindow(window.get());
            QWidget* focus = QApplication::focusWidget();
            keysAfterBox = focus ? focus->objectName() : QStringLiteral("none");
            if (focus)
                QTest::keyClick(focus, Qt::Key_Space);
            return result;
        });
        // Starts the run. The box opens during it, and the answer above runs inside that call.
        QTest::keyClick(create, Qt::Key_Space);
        QCOMPARE(m_boxes.size(), 1);
        QVERIFY2(window->findChild<QTextBrowser*>(QStringLiteral("log"))
                     ->toPlainText()
                     .contains(QStringLiteral("Подпись сформирована")),
                 qPrintable(keysAfterBox));
        // Once the run is over, focus is back on the button that started it.
        QCOMPARE(QApplication::focusWidget(), create);
    }

    void exportsTheLog()
    {
        auto window = makeWindow();
        QTemporaryDir dir;
        // Two log lines, one with <, & and > to test escaping.
        QVERIFY(testutil::writeFile(logFilePath(), "[t] [f (1)]INFO: файл <a&b>.txt\n[t] [f (2)]CRITICAL: x\n"));
        QString proposed;
        const QString target = dir.filePath(QStringLiteral("export.html"));
        // Returns the target only for the expected caption and filter; any other pair gets an
        // empty name, and nothing is saved. The start path the window proposes is kept.
        DialogSeam::setSaveFileNameAnswer([&](const QString& caption, const QString& start, const QString& filter) {
            proposed = start;
            return caption == QStringLiteral("Выберите директорию для сохранения лога") && filter == "*.html"
                       ? target
                       : QString();
        });
        // The window's handler is active only during the export, and the previous one is restored
        // straight after.
        const QtMessageHandler previous = qInstallMessageHandler(logMessageHandler);
        actionNamed(window.get(), "actionLog")->trigger();
        qInstallMessageHandler(previous);

        // The proposed name is "log", then digit groups of two, two and four joined by dashes,
        // then three groups of two joined by dots, under the home directory.
        QVERIFY(QRegularExpression(QStringLiteral("/log \\d\\d-\\d\\d-\\d{4} \\d\\d\\.\\d\\d\\.\\d\\d\\.html$"))
                    .match(proposed)
                    .hasMatch());
        QVERIFY(proposed.startsWith(QDir::homePath()));
        const QString html = QString::fromUtf8(testutil::readFile(target));
        // Each line is escaped, wrapped in a font tag with its logLineColor colour, and followed
        // by </br>.
        QVERIFY2(
            html.startsWith(QStringLiteral("<font color=\"#229922\">[t] [f (1)]INFO: файл &lt;a&amp;b&gt;.txt</font>"
                                           "</br><font color=\"#ff5555\">[t] [f (2)]CRITICAL: x</font></br>")),
            qPrintable(html));
        // A debug block comes after the log lines.
        QVERIFY(html.contains(QStringLiteral("#############DEBUG_INFO###############")));
        QVERIFY(html.contains(QStringLiteral("Nimbo.sign version 1.2.3.11")));
        QVERIFY(html.contains(QStringLiteral("Using Cryproprovider is: ")));
        // The output ends with an empty line coloured #000000, which matches the colour test's
        // empty row.
        QVERIFY(html.endsWith(QStringLiteral("</br><font color=\"#000000\"></font>")));
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].title, QStringLiteral("Нимбо фарлон"));
        QCOMPARE(m_boxes[0].text, QStringLiteral("Лог сохранен в %1").arg(target));

        // An unwritable target is reported and nothing claims success.
        DialogSeam::setSaveFileNameAnswer(
            [&](const QString&, const QString&, const QString&) { return dir.filePath("missing/export.html"); });
        // The folder does not exist, so the box names the path and the reason instead of reporting
        // success.
        actionNamed(window.get(), "actionLog")->trigger();
        QCOMPARE(m_boxes.size(), 2);
        QCOMPARE(m_boxes[1].text,
                 "Не удалось сохранить лог в " + dir.filePath("missing/export.html") + "\nПапка не найдена");
    }
};

// Creates the application object the widgets need and runs each private slot, with init and
// cleanup around every test.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
