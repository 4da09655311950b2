// The main window's menu actions: About, help pages, the certificate manager, installing a personal certificate and
// the provider list.
#include "mainwindow.h"

#include "about.h"
#include "appsettings.h"
#include "cryptoui.h"
#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "providerdialog.h"
#include "russiantexts.h"
#include "utils.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QProcess>
#include <QUrl>

namespace {

// The current user's certificate stores: $CAPI_HOME, else $XDG_DATA_HOME/capi, else ~/.local/share/capi.
QString userStoreFolder()
{
    // For example, with CAPI_HOME unset and XDG_DATA_HOME set to /d, home is /d/capi, and the
    // result is /d/capi/stores when that folder exists, else /d/capi.
    QString home = qEnvironmentVariable("CAPI_HOME");
    if (home.isEmpty()) {
        const QString data = qEnvironmentVariable("XDG_DATA_HOME");
        home =
            data.isEmpty() ? QDir::homePath() + QStringLiteral("/.local/share/capi") : data + QStringLiteral("/capi");
    }
    const QString stores = home + QStringLiteral("/stores");
    return QDir(stores).exists() ? stores : home;
}

}  // namespace

void MainWindow::showAbout()
{
    // __DATE__ is the build date in the compiler's fixed format; russianCompilerDate turns it into
    // Russian text.
    const QString text = tr("Версия %1 (%2)").arg(versionText(), russianCompilerDate(QString::fromLatin1(__DATE__)));
    // The dialog is parented to the window and freed through deleteLater once its modal run
    // returns.
    auto* about = new About(text, this);
    DialogSeam::exec(about);
    about->deleteLater();
}

void MainWindow::showHelp()
{
    // The help file is looked for next to the executable.
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + QStringLiteral("/Справка НФ.chm")));
}

void MainWindow::openOnlineHelp()
{
    QDesktopServices::openUrl(QUrl(settingValue(Setting::OnlineHelpUrl)));
}

void MainWindow::showWelcomePage()
{
    QDesktopServices::openUrl(QUrl(settingValue(Setting::WelcomeUrl)));
}

void MainWindow::openMmcConsole()
{
    // The configured certificate manager gets the user's store folder; the list is refilled when it ends.
    auto* process = new QProcess(this);
    // When the manager ends, the certificate list is refilled and the process object is freed.
    connect(process, SIGNAL(finished(int, QProcess::ExitStatus)), cryptoUI, SLOT(fillCertList()));
    connect(process, SIGNAL(finished(int, QProcess::ExitStatus)), process, SLOT(deleteLater()));
    // Only FailedToStart is handled here. A process that never starts emits no finished, so it
    // must be freed here; the box shows the program and its quoted first argument.
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        qCritical("failed to start the certificate manager %s", qUtf8Printable(process->program()));
        const QString command = QStringLiteral("%1 \"%2\"").arg(process->program(), process->arguments().value(0));
        process->deleteLater();
        DialogSeam::critical(
            this, tr("Ошибка"),
            tr("Не удалось открыть управление сертификатами: программа не запускается.\nКоманда: %1").arg(command));
    });
    process->start(settingValue(Setting::CertificateManager), {userStoreFolder()}, QIODevice::ReadWrite);
}

void MainWindow::actionAddCertClicked()
{
    CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin();
    if (!plugin)
        return;
    const QString fileName = DialogSeam::getOpenFileName(this, tr("Открыть файл сертификата"), QString(),
                                                         tr("Файлы сертификатов (*.cer *.crt);;Все файлы (*.*)"));
    if (fileName.isEmpty())
        return;
    const QString result = plugin->installCertFromFile(fileName, QStringLiteral("MY"), true);
    // Success is recognised only by this exact returned text; any other text is shown as an error.
    if (result == QStringLiteral("Сертификат добавлен в хранилище"))
        DialogSeam::information(this, tr("Нимбо.подпись"), result, QMessageBox::Ok);
    else
        DialogSeam::critical(this, tr("Ошибка"), result, QMessageBox::Ok);
}

void MainWindow::actionProvidersClicked()
{
    // The dialog has no parent and runs modally through DialogSeam::exec.
    ProviderDialog dialog(nullptr);
    DialogSeam::exec(&dialog);
}
