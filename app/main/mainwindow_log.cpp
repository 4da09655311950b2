// The log export of the help menu: a debug block about this machine, then the whole log file as coloured HTML.
#include "mainwindow.h"

#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "logexport.h"
#include "loghandler.h"
#include "outputfile.h"
#include "utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSysInfo>

void MainWindow::saveLogToFile()
{
    // The proposed name is in the home folder, with the time written in dots (hour.minute.second)
    // rather than colons, so it stays a valid file name.
    const QString proposed = QDir::homePath()
                             + QStringLiteral("/log %1.html")
                                   .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd-MM-yyyy hh.mm.ss")));
    const QString fileName = DialogSeam::getSaveFileName(this, tr("Выберите директорию для сохранения лога"), proposed,
                                                         QStringLiteral("*.html"));
    if (fileName.isEmpty())
        return;

    // The block is logged before the file is read below, so it can be part of this export.
    qDebug("#############DEBUG_INFO###############");
    qDebug("Nimbo.sign version %s", qUtf8Printable(versionText()));
    qDebug("OS %s, kernel %s %s, %s", qUtf8Printable(QSysInfo::prettyProductName()),
           qUtf8Printable(QSysInfo::kernelType()), qUtf8Printable(QSysInfo::kernelVersion()),
           qUtf8Printable(QSysInfo::currentCpuArchitecture()));
    if (CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin())
        qDebug("Using Cryproprovider is: %s", qUtf8Printable(plugin->getProviderName()));
    qDebug("#############DEBUG_INFO###############");

    QFile log(logFilePath());
    // If the log cannot be opened, nothing is written at the chosen path and only the error box
    // appears.
    if (!log.open(QIODevice::ReadOnly)) {
        DialogSeam::information(this, tr("Ошибка"), tr("Не удалось открыть файл лога"), QMessageBox::Ok);
        return;
    }
    const QString html = logToHtml(log.readAll());
    log.close();

    QString reason;
    // On failure writeOutputFile fills reason, which the box shows together with the path.
    if (!writeOutputFile(fileName, html.toUtf8(), &reason)) {
        DialogSeam::information(this, tr("Ошибка"), tr("Не удалось сохранить лог в %1\n%2").arg(fileName, reason),
                                QMessageBox::Ok);
        return;
    }
    DialogSeam::information(this, tr("Нимбо фарлон"), tr("Лог сохранен в %1").arg(fileName), QMessageBox::Ok);
}
