// The program's one top-level window: brings the engine up, holds the operations page, the log pane, the menus and
// the tray icon.
#pragma once

#include "message.h"

#include <QMainWindow>
#include <QStringList>
#include <QSystemTrayIcon>
#include <memory>

class CryptoUI;
class Engine;
class LogWidget;
class QSplitter;
class QStackedWidget;
class QTimer;

namespace Ui {
class MainWindow;
}

class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Throws std::logic_error when the machine has neither a provider nor a token module. A non-empty request
    // runs before the constructor returns.
    explicit MainWindow(QStringList args, QWidget* parent = nullptr);
    ~MainWindow() override;

    bool getCloseFlag() const;
    // The request of the start waits in the window for the user (see CryptoUI::keepsWindowForRequest).
    bool keepsWindowForRequest() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

public slots:
    void onTray(QSystemTrayIcon::ActivationReason reason);
    void quit();
    void showAbout();
    void showHelp();
    void saveLogToFile();
    void writeLog(Message message);
    void traySettingsChanged();
    void showWelcomePage();
    void openOnlineHelp();
    void openMmcConsole();
    void certCheckSettingsChanged();
    void certCheckUpdated();
    void changeWindowTitle();
    void setCloseFlag(bool closeFlag);
    void actionRutokenClicked();
    void actionAddCertClicked();
    void actionProvidersClicked();
    void receiveMessage(QString message);

private slots:
    void onOperationStarted();
    void onOperationFinished();

private:
    void checkCryptoProVersion();
    void restoreWindowSettings();
    // Whether hiding to the tray can be undone: without a tray host the window would be lost.
    bool canHideToTray() const;
    // The menu actions that start page work or reach the engine: disabled while an operation runs.
    void setEngineActionsEnabled(bool enabled);
    // Closes the window once nothing holds it any more: no worker, no upload, no dialog waiting to unwind.
    void closeWhenIdle();

    QStackedWidget* stack;
    QSplitter* splitter;
    QSystemTrayIcon* trayIcon;
    std::unique_ptr<Ui::MainWindow> ui;
    Engine* engine;
    LogWidget* logWidget;
    CryptoUI* cryptoUI;
    int trayOn;
    bool closeFlag;
    // Closing was asked for while work ran or a dialog waited: the dialogs are closed, and the window closes once the
    // work has ended (checked by closeRetry).
    bool closePending = false;
    QTimer* closeRetry = nullptr;
    QAction* rutokenAction = nullptr;
};
