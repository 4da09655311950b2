// The FSFR portal upload of the fsfr page: the report file, the upload with its busy indicator, the verdict and the
// portal's notice.
#include "cryptoui.h"
#include "cryptoui_steps.h"

#include "dialogseam.h"
#include "fsfrloader.h"
#include "outputfile.h"
#include "ui_cryptoUI.h"
#include "writefailure.h"

#include <QFile>
#include <QFileInfo>
#include <QMovie>
#include <QPointer>

void CryptoUI::onFsfrAddButtonClicked()
{
    const QString path =
        DialogSeam::getOpenFileName(this, tr("Добавить файл"), m_steps->workDir(), QStringLiteral("*.zip"));
    if (path.isEmpty())
        return;
    ui->leFsfrFilePath->setText(path);
    m_steps->setWorkDir(QFileInfo(path).path());
}

void CryptoUI::onFsfrLoadButtonClicked()
{
    const QString path = ui->leFsfrFilePath->text();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || !info.isFile()) {
        DialogSeam::information(nullptr, tr("Нимбо Фарлон"), tr("Необходимо прикрепить файл отчета"));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        DialogSeam::critical(nullptr, tr("Ошибка"), tr("Не удалось открыть файл"));
        return;
    }
    const QByteArray report = file.readAll();
    file.close();

    ui->label_fsfrResult->hide();
    ui->pbSaveFsfrResult->hide();
    // One upload at a time: the verdict shown is always that of the report just sent.
    ui->pbAdd->setEnabled(false);
    ui->pbLoad->setEnabled(false);
    ui->label_busy->show();
    busyMovie->start();

    // The loader deletes itself once it has reported.
    auto* loader = new FsfrLoader;
    fsfrUploadName = info.fileName();
    connect(
        loader, &FsfrLoader::result, this, [this](const QString& verdict, const QString& name, const QByteArray& data) {
            emit log(
                Message(tr("Отчёт %1 доставлен на портал ФСФР. Результат приема: %2").arg(fsfrUploadName, verdict)));
            onFsfrResultReceived(verdict, name, data);
        });
    connect(loader, &FsfrLoader::failed, this, [this](const QString& reason) {
        emit log(Message(tr("Отчёт %1 не доставлен на портал ФСФР: %2").arg(fsfrUploadName, reason), 2));
        // The upload has ended: closing the window need not wait for the box.
        fsfrUploadName.clear();
        // The page may close while the box is open.
        QPointer<CryptoUI> self(this);
        DialogSeam::information(nullptr, tr("Ошибка"),
                                tr("Произошла ошибка при загрузке на портал") + QLatin1Char('\n') + reason);
        if (self)
            onFsfrResultReceived(QString(), QString(), QByteArray());
    });
    loader->httpRequest(report);
}

void CryptoUI::onFsfrResultReceived(QString i_result, QString i_sReplyName, QByteArray i_resultData)
{
    fsfrUploadName.clear();
    ui->label_busy->hide();
    busyMovie->stop();
    ui->pbAdd->setEnabled(true);
    ui->pbLoad->setEnabled(true);
    // A failed upload has no verdict.
    if (!i_result.isEmpty()) {
        // The portal's answer reads as it stands.
        ui->label_fsfrResult->setTextFormat(Qt::PlainText);
        ui->label_fsfrResult->setText(tr("Результат приема: ") + i_result);
        ui->label_fsfrResult->show();
        ui->pbSaveFsfrResult->show();
        ui->pbSaveFsfrResult->setEnabled(true);
    }
    if (i_resultData.isEmpty())
        ui->pbSaveFsfrResult->setEnabled(false);
    fsfrReplyName = i_sReplyName;
    fsfrReplyData = i_resultData;
}

void CryptoUI::onSaveFsfrResultButtonClicked()
{
    const QString folder = DialogSeam::getExistingDirectory(this, tr("Выберите директорию для сохранения уведомления"),
                                                            m_steps->workDir());
    if (folder.isEmpty())
        return;
    QString target = folder + QLatin1Char('/') + fsfrReplyName;
    if (QFileInfo::exists(target)) {
        target = DialogSeam::getSaveFileName(this, tr("Файл с таким именем уже существует. Перезаписать файл?"), target,
                                             QStringLiteral(" *.zip"));
        if (target.isEmpty())
            return;
    }
    QString reason;
    if (!writeOutputFile(target, fsfrReplyData, &reason))
        DialogSeam::critical(this, tr("Ошибка"), writeFailedText(target, reason));
}
