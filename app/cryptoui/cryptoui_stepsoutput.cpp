// The outputs of a run: where each goes, writing it whole, and removing the sources it was made from.
#include "cryptoui_steps.h"

#include "dialogseam.h"
#include "outputfile.h"
#include "stagedoutput.h"
#include "writefailure.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

QString PageSteps::askTarget(const QString& path)
{
    QString target = path;
    while (QFile::exists(target)) {
        target =
            DialogSeam::getSaveFileName(m_dialogParent, tr("Файл с таким именем уже существует. Перезаписать файл?"),
                                        target, QStringLiteral(" *.*"), QFileDialog::DontConfirmOverwrite);
        if (target.isEmpty() || !m_running || !m_writtenOutputs.contains(QFileInfo(target).canonicalFilePath()))
            return target;
        // An output of this same run came from another document of the same name: replacing it would lose it.
        DialogSeam::critical(m_dialogParent, tr("Ошибка"),
                             tr("Файл %1 уже создан этой операцией из другого документа с таким же именем. "
                                "Выберите другое имя.")
                                 .arg(target),
                             QMessageBox::Ok);
    }
    return target;
}

bool PageSteps::saveOutput(const QString& path, const QByteArray& data, bool* declined)
{
    return placeOutput(
        path, [&data](const QString& target, QString* reason) { return writeOutputFile(target, data, reason); },
        declined);
}

bool PageSteps::placeStaged(const QString& path, StagedOutput* staged)
{
    return placeOutput(
        path, [staged](const QString& target, QString* reason) { return staged->deliver(target, reason); }, nullptr);
}

bool PageSteps::saveCopy(const QString& path, const QString& source, bool* declined)
{
    return placeOutput(
        path,
        [&source](const QString& target, QString* reason) {
            QFile in(source);
            if (!in.open(QIODevice::ReadOnly)) {
                *reason = in.errorString();
                return false;
            }
            OutputFile out(target);
            if (!out.open(reason))
                return false;
            QByteArray block(1 << 20, Qt::Uninitialized);
            for (qint64 got; (got = in.read(block.data(), block.size())) > 0;) {
                if (out.device()->write(block.constData(), got) != got)
                    break;
            }
            if (in.error() != QFileDevice::NoError) {
                *reason = in.errorString();
                return false;
            }
            return out.commit(reason);
        },
        declined);
}

bool PageSteps::placeOutput(const QString& path, const OutputWrite& write, bool* declined)
{
    const QString target = askTarget(path);
    if (target.isEmpty()) {
        if (declined) {
            *declined = true;
            m_run.addNotWritten(path, tr("файл уже есть, замена отменена"));
        } else {
            m_lastFailure = tr("файл %1 уже есть, замена отменена").arg(path);
        }
        return false;
    }
    QString reason;
    if (!write(target, &reason)) {
        documentError(writeFailedText(target, reason));
        return false;
    }
    m_writtenOutputs.insert(QFileInfo(target).canonicalFilePath());
    m_run.addWritten(target);
    return true;
}

void PageSteps::removeSources(const QStringList& paths)
{
    for (const QString& path : paths) {
        // A source replaced by an output of this same operation (the user agreed to overwrite it) now holds that
        // output, and stays.
        if (m_writtenOutputs.contains(QFileInfo(path).canonicalFilePath()))
            continue;
        if (!QFile::remove(path))
            qCritical("%s", qUtf8Printable(QStringLiteral("The source %1 was not removed").arg(path)));
    }
}
