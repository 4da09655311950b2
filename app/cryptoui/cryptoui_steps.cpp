// Steps every worker of the page shares: reading an attached document, removing sources, ending an operation.
#include "cryptoui.h"

#include "cryptpluginwrapper.h"
#include "dialogseam.h"

#include <QFile>
#include <QFileInfo>

CryptPlugin* CryptoUI::engineForOperation(bool filesRequired)
{
    if (filesRequired && files.isEmpty()) {
        DialogSeam::information(this, tr("Ошибка"), tr("Сначала необходимо выбрать файлы."), QMessageBox::Ok);
        return nullptr;
    }
    CryptPlugin* engine = CryptPluginWrapper::instance()->plugin();
    if (!engine)
        DialogSeam::critical(this, tr("Ошибка"), tr("Не удалось инициализировать криптографию"), QMessageBox::Ok);
    return engine;
}

bool CryptoUI::confirmRecipients(const QStringList& ids, int type)
{
    if (ids.isEmpty()) {
        DialogSeam::information(this, tr("Ошибка"), tr("Нужно выбрать хотя бы один сертификат получателя."),
                                QMessageBox::Ok);
        return false;
    }
    return checkRecipientCertificates(ids, type);
}

CryptoUI::FileRead CryptoUI::readAttachedFile(const QString& path, QByteArray* data)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        DialogSeam::critical(this, tr("Ошибка"), tr("Не удалось открыть файл\n%1").arg(path), QMessageBox::Ok);
        return FileRead::NotOpened;
    }
    *data = file.readAll();
    file.close();
    if (data->isEmpty()) {
        DialogSeam::critical(this, tr("Ошибка"), tr("Файл %1 не содержит данных.").arg(QFileInfo(path).fileName()),
                             QMessageBox::Ok);
        return FileRead::Empty;
    }
    return FileRead::Ok;
}

void CryptoUI::removeSources(const QStringList& paths)
{
    for (const QString& path : paths) {
        if (!QFile::remove(path))
            qCritical("%s", qUtf8Printable(QStringLiteral("The source %1 was not removed").arg(path)));
    }
}

void CryptoUI::finishOperation(bool succeeded, const QString& text, const QString& folder)
{
    if (succeeded) {
        showSuccess(text);
        emit log(Message(text, 0, folder));
    }
    clearAttachedFiles();
}
