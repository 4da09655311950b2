// The main window's construction, its stored geometry, closing and the tray behaviour.
#include "mainwindow.h"

#include "appsettings.h"
#include "commandline.h"
#include "cryptoprocheck.h"
#include "cryptoproversion.h"
#include "cryptoui.h"
#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "engine.h"
#include "logwidget.h"
#include "registry.h"
#include "settings.h"
#include "types.h"
#include "ui_mainwindow.h"
#include "utils.h"

#include <QCloseEvent>
#include <QMenu>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QWindowStateChangeEvent>

#include <stdexcept>

namespace {

// The value "showWelcome" under this key opens the welcome page at start when it reads as a
// nonzero number; the constructor then writes "0" there, so the page opens once.
const char WelcomeKey[] = "HKEY_CURRENT_USER\\Software\\QV";

// How often a close that waits for work looks whether the work has ended.
constexpr int CloseRetryMs = 100;

// The start-up box when there is nothing to work with: the vendors' download addresses are configuration.
QString noProviderText()
{
    // The escaped configured address serves both as the link target and as its text through the
    // repeated %1, so a configured value cannot add markup to the rich-text box.
    const auto vendor = [](const QString& name, Setting address) {
        const QString configured = settingValue(address).toHtmlEscaped();
        return name + QStringLiteral("<a href=\"%1\">%1</a>").arg(configured);
    };
    return QStringList{QObject::tr("Криптопровайдер не установлен."),
                       QObject::tr("Любой из доступных криптопровайдеров вы можете скачать на сайтах разработчиков."),
                       vendor(QObject::tr("КриптоПро CSP "), Setting::CryptoProDownloadUrl),
                       vendor(QObject::tr("VIPNet CSP "), Setting::VipnetDownloadUrl),
                       vendor(QObject::tr("ЛИССИ CSP "), Setting::LissiDownloadUrl)}
        .join(QStringLiteral("<br>"));
}

}  // namespace

// The steps run in this order for these reasons: the engine comes first because the title, the
// page and the tray flag read its settings; the provider check comes before any page is built; the
// window state is restored after the log dock is added; the request runs last, before the size is
// fixed.
MainWindow::MainWindow(QStringList args, QWidget* parent)
    : QMainWindow(parent), stack(nullptr), splitter(nullptr), trayIcon(nullptr), ui(new Ui::MainWindow),
      engine(nullptr), logWidget(nullptr), cryptoUI(nullptr), trayOn(0), closeFlag(false)
{
    ui->setupUi(this);
    // This replaces the default frame hints with a close button and minimize/maximize buttons
    // only.
    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint);

    qDebug("Start. version = %s", qUtf8Printable(versionText()));

    splitter = new QSplitter(this);
    engine = new Engine(this);
    changeWindowTitle();

    CryptPluginWrapper* holder = CryptPluginWrapper::instance();
    // With no plugin and neither token module there is nothing to sign with. The box is shown
    // modally, then the throw leaves the constructor, and main turns the std::logic_error into
    // qFatal.
    if (!holder->plugin() && !holder->pkcs11(RUTOKEN) && !holder->pkcs11(JACARTA)) {
        QMessageBox box(QMessageBox::Critical, tr("Ошибка"), noProviderText(), QMessageBox::Ok, this);
        box.setTextFormat(Qt::RichText);
        DialogSeam::exec(&box);
        throw std::logic_error("CryptProvider not install");
    }

    checkCryptoProVersion();

    // trayOn is a bit set: value 1 hides to the tray on minimize (changeEvent) and value 2 hides
    // it on close (closeEvent). The menu toggle stores only 2 or 0.
    trayOn = engine->settings->addinSettings.trayOn;

    logWidget = new LogWidget(this);
    cryptoUI = new CryptoUI(engine->settings, this);

    connect(engine, SIGNAL(log(Message)), this, SLOT(writeLog(Message)));
    connect(cryptoUI, SIGNAL(log(Message)), this, SLOT(writeLog(Message)));
    // The page raises closeNbS to set closeFlag, which main reads after the request to decide
    // whether the window stays.
    connect(cryptoUI, SIGNAL(closeNbS(bool)), this, SLOT(setCloseFlag(bool)));
    cryptoUI->setSettings();

    stack = new QStackedWidget(this);
    // The splitter spans both columns of row 1, and the large stretch gives that row the window's
    // spare height.
    ui->gridLayout_2->addWidget(splitter, 1, 0, 1, 2);
    ui->gridLayout_2->setRowStretch(1, 50);
    splitter->addWidget(stack);
    splitter->setStretchFactor(0, 0);
    stack->addWidget(cryptoUI);

    trayIcon = new QSystemTrayIcon(QIcon(QStringLiteral(":/icons/icon_qv_48.png")), this);
    auto* trayMenu = new QMenu(this);
    trayMenu->addAction(ui->actionShow);
    // Show also hides the tray icon. Together with the showNormal and raise connections below, the
    // icon goes away when the window comes back.
    connect(ui->actionShow, SIGNAL(triggered()), trayIcon, SLOT(hide()));
    trayMenu->addSeparator();
    trayMenu->addAction(ui->actionQuit);
    trayIcon->setContextMenu(trayMenu);
    connect(trayIcon, SIGNAL(activated(QSystemTrayIcon::ActivationReason)), this,
            SLOT(onTray(QSystemTrayIcon::ActivationReason)));

    connect(ui->actionGetUploadedList, SIGNAL(triggered()), cryptoUI, SLOT(getUserUploadedFiles()));
    // quit clears the tray bits in the settings first, so closeEvent really closes instead of
    // hiding. closeEvent then writes the member trayOn back, so the user's tray choice survives
    // the quit.
    connect(ui->actionQuit, SIGNAL(triggered()), this, SLOT(quit()));
    connect(ui->actionTray, SIGNAL(changed()), this, SLOT(traySettingsChanged()));
    connect(ui->actionCreateSelfSignedCert, SIGNAL(triggered()), cryptoUI, SLOT(createSelfSignedCert()));
    connect(ui->actionMmcConsole, SIGNAL(triggered()), this, SLOT(openMmcConsole()));
    connect(ui->actionAddCert, SIGNAL(triggered()), this, SLOT(actionAddCertClicked()));
    connect(ui->actionProviders, SIGNAL(triggered()), this, SLOT(actionProvidersClicked()));
    connect(ui->actionCertCheck, SIGNAL(triggered()), this, SLOT(certCheckSettingsChanged()));
    connect(ui->actionHelp, SIGNAL(triggered()), this, SLOT(showHelp()));
    connect(ui->actionOnlineHelp, SIGNAL(triggered()), this, SLOT(openOnlineHelp()));
    connect(ui->actionLog, SIGNAL(triggered()), this, SLOT(saveLogToFile()));
    connect(ui->actionWelcome, SIGNAL(triggered()), this, SLOT(showWelcomePage()));
    connect(ui->actionAbout, SIGNAL(triggered()), this, SLOT(showAbout()));
    connect(ui->actionShow, SIGNAL(triggered()), this, SLOT(showNormal()));
    connect(ui->actionShow, SIGNAL(triggered()), this, SLOT(raise()));
    connect(cryptoUI, SIGNAL(updateCertCheck()), this, SLOT(certCheckUpdated()));
    connect(cryptoUI, &CryptoUI::operationStarted, this, &MainWindow::onOperationStarted);
    connect(cryptoUI, &CryptoUI::operationFinished, this, &MainWindow::onOperationFinished);

    // The check only reflects whether the value is nonzero: a stored 1 (minimize to tray only)
    // also shows as checked.
    ui->actionTray->setChecked(engine->settings->addinSettings.trayOn != 0);

    addDockWidget(Qt::BottomDockWidgetArea, logWidget);
    // This comes after addDockWidget, because restoreState can only place a dock that is already
    // added.
    restoreWindowSettings();

    if (CryptPlugin* plugin = holder->plugin()) {
        const QString warnings = plugin->getExpiryWarnings();
        if (!warnings.isEmpty()) {
            // The warnings carry the issuers' mail links, their names escaped.
            Message message(warnings, 0, QString());
            // The markup flag lets the log pane show the text as rich text with its links. The
            // type is 0, the lowest level, which writeLog does not forward as a warning.
            message.markup = true;
            writeLog(message);
        }
    }

    // The request runs synchronously, so its dialogs appear before the window is shown, and
    // closeFlag and keepsWindowForRequest are settled when main checks them.
    if (!args.isEmpty()) {
        stack->setCurrentWidget(cryptoUI);
        cryptoUI->runCommandLine(args);
    }

    const QSize hint = minimumSizeHint();
    // The window is enlarged only when both sides are below the hint. For example, a restored
    // 300x200 against a 400x300 hint is resized, while 500x200 is not; setMinimumSize then keeps
    // the window from going below the hint either way.
    if (height() < hint.height() && width() < hint.width())
        resize(hint);
    setMinimumSize(hint);

    if (registryReadString(QString::fromLatin1(WelcomeKey), QStringLiteral("showWelcome"), nullptr).toInt() != 0) {
        showWelcomePage();
        registryWriteString(QString::fromLatin1(WelcomeKey), QStringLiteral("showWelcome"), QStringLiteral("0"));
    }

    // This mirrors the page's certCheck, which setSettings loaded above.
    ui->actionCertCheck->setChecked(cryptoUI->certCheck);

    // The action exists only when this module is loaded. Otherwise rutokenAction stays null, and
    // setEngineActionsEnabled skips it.
    if (holder->pkcs11(RUTOKEN)) {
        rutokenAction = new QAction(tr("Управление рутокеном"), ui->menu_settings);
        ui->menu_settings->addAction(rutokenAction);
        connect(rutokenAction, SIGNAL(triggered()), this, SLOT(actionRutokenClicked()));
    }
}

MainWindow::~MainWindow() = default;

bool MainWindow::getCloseFlag() const
{
    return closeFlag;
}

bool MainWindow::keepsWindowForRequest() const
{
    return cryptoUI->keepsWindowForRequest();
}

void MainWindow::setCloseFlag(bool closeFlag)
{
    this->closeFlag = closeFlag;
}

void MainWindow::checkCryptoProVersion()
{
    // Only a plugin that names its provider "Крипто-Про" is checked. An unsupported version only
    // brings up an information box; the start goes on.
    CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin();
    if (!plugin || plugin->getProviderName() != QStringLiteral("Крипто-Про"))
        return;
    const QString version = cryptoProVersion();
    if (!isUnsupportedCryptoPro(version))
        return;
    DialogSeam::information(this, tr("Нимбо.подпись"),
                            tr("Криптопровайдер Крипто-Про %1, не поддерживается, Фарлон технологии не гарантирует "
                               "работоспособность приложения Нимбо.Подпись. Пожалуйста, обновите версию вашего "
                               "криптопровайдера.")
                                .arg(version),
                            QMessageBox::Ok);
}

void MainWindow::restoreWindowSettings()
{
    // Restoring with version 0 matches saveState(0) in closeEvent; a state saved under another
    // version number is not restored.
    const WindowSettings& stored = engine->settings->windowSettings;
    restoreGeometry(stored.mainWindowGeometry);
    restoreState(stored.mainWindowState, 0);
    splitter->restoreState(stored.mainSplitState);
}

void MainWindow::writeLog(Message message)
{
    // The pane always gets the message. Only while a close is pending does it also go to the log
    // file: type 2 and above as warnings, lower types as debug.
    logWidget->append(message);
    // The pane goes with the window: what the work still running says is kept in the log file.
    if (closePending && message.type >= 2)
        qWarning("%s", qUtf8Printable(message.text));
    else if (closePending)
        qDebug("%s", qUtf8Printable(message.text));
}

void MainWindow::changeWindowTitle()
{
    setWindowTitle(tr("Нимбо фарлон"));
}

void MainWindow::certCheckSettingsChanged()
{
    // The two methods keep the menu check and the page's certCheck in step in both directions.
    cryptoUI->certCheck = ui->actionCertCheck->isChecked();
}

void MainWindow::certCheckUpdated()
{
    ui->actionCertCheck->setChecked(cryptoUI->certCheck);
}

void MainWindow::receiveMessage(QString message)
{
    // A later start's request runs on the page just like this start's own request, even while the
    // window is hidden in the tray.
    const QStringList request = requestFromMessage(message);
    qDebug("Request of a later start: %d elements", int(request.size()));
    cryptoUI->runCommandLine(request);
}

bool MainWindow::canHideToTray() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::onTray(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::Trigger)
        ui->actionShow->trigger();
}

void MainWindow::quit()
{
    engine->settings->addinSettings.trayOn = 0;
    close();
}

void MainWindow::traySettingsChanged()
{
    // Only the close-to-tray bit can be set from the menu; the minimize bit is never set here.
    trayOn = ui->actionTray->isChecked() ? 2 : 0;
    engine->settings->addinSettings.trayOn = trayOn;
}

void MainWindow::setEngineActionsEnabled(bool enabled)
{
    // rutokenAction can be null, so each action is tested before it is used.
    for (QAction* action : {ui->actionGetUploadedList, ui->actionCreateSelfSignedCert, ui->actionAddCert,
                            ui->actionProviders, rutokenAction}) {
        if (action)
            action->setEnabled(enabled);
    }
}

void MainWindow::onOperationStarted()
{
    setEngineActionsEnabled(false);
}

void MainWindow::onOperationFinished()
{
    setEngineActionsEnabled(true);
}

// Every CloseRetryMs the timer checks again. The close() call re-enters closeEvent, which now
// passes the work check and saves and closes.
void MainWindow::closeWhenIdle()
{
    // The worker's own stack unwinds (and the dialogs closed for the end return) before the engine goes.
    if (!cryptoUI->isOperationRunning() && !cryptoUI->isUploading() && DialogSeam::openCount() == 0) {
        closeRetry->stop();
        close();
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // When close-to-tray is on and a tray host exists, the window only hides and the event is
    // ignored, so the engine and its work stay alive.
    if ((engine->settings->addinSettings.trayOn & 2) && canHideToTray()) {
        trayIcon->show();
        hide();
        event->ignore();
        return;
    }
    // A worker or a dialog waits in a nested event loop with the engine and the page in use, or an upload is on its
    // way: the window closes after them. A dialog is no work to wait for: it is closed at once, and so is every one
    // asked for from now on.
    const bool working = cryptoUI->isOperationRunning() || cryptoUI->isUploading();
    // Repeated close requests while pending only close the dialogs again and restart the timer;
    // the notice is logged once, and only when work (not just a dialog) holds the window.
    if (working || DialogSeam::openCount() > 0) {
        event->ignore();
        const bool first = !closePending;
        closePending = true;
        if (first && working)
            writeLog(Message(tr("Программа будет закрыта после завершения операции."), 1));
        DialogSeam::closeAll();
        if (!closeRetry) {
            closeRetry = new QTimer(this);
            closeRetry->setInterval(CloseRetryMs);
            connect(closeRetry, &QTimer::timeout, this, &MainWindow::closeWhenIdle);
        }
        closeRetry->start();
        return;
    }
    // This is the real close. The member trayOn is written back (undoing the zero set by quit),
    // the geometry is saved, and the page timers stop before the plugin holder is deleted.
    closePending = false;
    engine->settings->addinSettings.trayOn = trayOn;
    WindowSettings& stored = engine->settings->windowSettings;
    stored.mainWindowGeometry = saveGeometry();
    stored.mainWindowState = saveState(0);
    stored.mainSplitState = splitter->saveState();
    engine->settings->save(SaveWindow);
    // No timer of the page may reach the engine once the holder is gone.
    cryptoUI->stopTimers();
    delete CryptPluginWrapper::instance();
    QMainWindow::closeEvent(event);
}

void MainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        // Comparing with oldState hides only on the step into minimized, and only when bit 1 is
        // set. The hide is deferred to the event loop so that the state change finishes first.
        if (change->oldState() != Qt::WindowMinimized && isMinimized() && (engine->settings->addinSettings.trayOn & 1)
            && canHideToTray()) {
            trayIcon->show();
            QTimer::singleShot(0, this, &QWidget::hide);
            event->ignore();
        }
    }
    QMainWindow::changeEvent(event);
}
