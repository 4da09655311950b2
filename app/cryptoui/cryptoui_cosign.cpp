// Co-signing and countersigning workers: each attached signature file gains a parallel signature or a
// countersignature by the personal certificate and is rewritten in its own form, or sent to the cloud.
#include "cryptoui.h"

#include "cryptplugin.h"
#include "dialogseam.h"
#include "outputfile.h"
#include "signinfo.h"
#include "ziphelpers.h"

#include <QFileInfo>

namespace {
const QString DetachedSign = QStringLiteral("DetachedSign");
}  // namespace

void CryptoUI::cosignFiles(bool toCloud, bool fromCommandLine)
{
    QStringList paths = attachedFiles();
    QString label;
    // In a request the last entry names the personal certificate.
    if (fromCommandLine && paths.size() >= 2)
        label = paths.takeLast();
    CryptPlugin* engine = checkPersonalCert(true, label);
    if (!engine)
        return;

    bool allGood = true;
    uploadsExpected = paths.size();
    QString folder;
    for (const QString& path : qAsConst(paths)) {
        QByteArray signature;
        if (readAttachedFile(path, &signature) != FileRead::Ok) {
            allGood = false;
            --uploadsExpected;
            continue;
        }
        folder = QFileInfo(path).absolutePath();
        QByteArray content;
        const QStringList errors = engine->verify(signature, content, false).value(QStringLiteral("SignError"));
        QByteArray data;
        QByteArray cosigned;
        if (errors.isEmpty()) {
            cosigned = engine->cosign(signature);
        } else if (errors.contains(DetachedSign)) {
            QString dataPath;
            const FileRead read = askSignedData(path, &data, &dataPath);
            if (read == FileRead::NotOpened)
                return;
            if (read == FileRead::Empty) {
                allGood = false;
                --uploadsExpected;
                continue;
            }
            cosigned = engine->cosignDetached(data, signature);
        } else {
            DialogSeam::critical(this, tr("Ошибка"),
                                 tr("Не удалось добавить подпись к файлу %1\n%2")
                                     .arg(QFileInfo(path).fileName(), errors.join(QLatin1Char('\n'))),
                                 QMessageBox::Ok);
            allGood = false;
            --uploadsExpected;
            continue;
        }
        if (cosigned.isEmpty()) {
            DialogSeam::critical(this, tr("Ошибка"),
                                 tr("Не удалось добавить подпись к файлу %1").arg(QFileInfo(path).fileName()),
                                 QMessageBox::Ok);
            allGood = false;
            --uploadsExpected;
            continue;
        }
        if (!deliverSignature(toCloud, path, cosigned, data))
            allGood = false;
    }
    finishOperation(allGood && !toCloud, tr("Файл(ы) подписаны успешно!"), folder);
}

void CryptoUI::countersignFiles(bool toCloud)
{
    CryptPlugin* engine = checkPersonalCert(true);
    if (!engine)
        return;

    const QStringList paths = attachedFiles();
    bool allGood = true;
    uploadsExpected = paths.size();
    QString folder;
    for (const QString& path : paths) {
        QByteArray signature;
        if (readAttachedFile(path, &signature) != FileRead::Ok) {
            allGood = false;
            --uploadsExpected;
            continue;
        }
        folder = QFileInfo(path).absolutePath();
        QByteArray content;
        VerifyReport report = engine->verify(signature, content, false);
        QByteArray data;
        if (report.value(QStringLiteral("SignError")).contains(DetachedSign)) {
            QString dataPath;
            if (askSignedData(path, &data, &dataPath) != FileRead::Ok) {
                allGood = false;
                --uploadsExpected;
                continue;
            }
            report = engine->verify(signature, data, true);
        }

        int index = -1;
        {
            SignInfo chooser(QFileInfo(path).completeBaseName(), report, QString(), false, nullptr);
            DialogSeam::exec(&chooser);
            index = chooser.selectedSignature();
        }
        if (index < 0) {
            allGood = false;
            --uploadsExpected;
            continue;
        }

        const QByteArray countersigned = engine->countersign(signature, index);
        if (countersigned.isEmpty()) {
            DialogSeam::critical(this, tr("Ошибка"),
                                 tr("Ошибка при добавлении заверяющей подписи для файла\n%1").arg(path),
                                 QMessageBox::Ok);
            allGood = false;
            --uploadsExpected;
            continue;
        }
        if (!deliverSignature(toCloud, path, countersigned, data))
            allGood = false;
    }
    finishOperation(allGood && !toCloud, tr("Файл(ы) подписаны успешно!"), folder);
}

bool CryptoUI::deliverSignature(bool toCloud, const QString& path, const QByteArray& message, const QByteArray& data)
{
    const QFileInfo info(path);
    if (toCloud) {
        if (data.isEmpty()) {
            uploadToCloud(message, info.fileName());
        } else {
            const QString dataName = info.completeBaseName();
            uploadToCloud(zipList({ZipEntry(info.fileName(), message), ZipEntry(dataName, data)}),
                          dataName + QStringLiteral(".zip"));
        }
        return true;
    }
    // The signature file is replaced whole, never left half-written.
    if (!writeOutputFile(path, message)) {
        DialogSeam::critical(this, tr("Ошибка"), tr("Не удалось открыть файл\n%1").arg(path), QMessageBox::Ok);
        return false;
    }
    return true;
}
