// The outputs of a run: where each goes, writing it whole, and removing the sources it was made from.
#include "cryptoui_steps.h"

#include "dialogseam.h"
#include "outputfile.h"
#include "stagedoutput.h"
#include "writefailure.h"

#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <cstdio>

namespace {

// The content of the file at source written whole to target, in blocks.
bool copyFile(const QString& source, const QString& target, QString* reason)
{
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
}

}  // namespace

QString PageSteps::askTarget(const QString& path)
{
    QString target = path;
    while (QFile::exists(target)) {
        target =
            DialogSeam::getSaveFileName(m_dialogParent, tr("Файл с таким именем уже существует. Перезаписать файл?"),
                                        target, QStringLiteral(" *.*"));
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
        path, [&source](const QString& target, QString* reason) { return copyFile(source, target, reason); }, declined);
}

bool PageSteps::saveMoved(const QString& path, const QString& source)
{
    return placeOutput(
        path,
        [&source](const QString& target, QString* reason) {
            const QFileInfo existing(target);
            if ((!existing.exists() || (existing.isFile() && !existing.isSymLink()))
                && std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0)
                return true;
            return copyFile(source, target, reason);
        },
        nullptr);
}

bool PageSteps::placeOutput(const QString& path, const OutputWrite& write, bool* declined)
{
    const QString target = askTarget(path);
    if (target.isEmpty()) {
        // The file there may be an output of this same run, which the user was not let replace.
        const bool ownOutput = m_running && m_writtenOutputs.contains(QFileInfo(path).canonicalFilePath());
        if (declined) {
            *declined = true;
            m_run.addNotWritten(path, ownOutput ? tr("файл уже создан этой операцией из другого документа")
                                                : tr("файл уже есть, замена отменена"));
        } else {
            m_lastFailure = ownOutput ? tr("файл %1 уже создан этой операцией из другого документа").arg(path)
                                      : tr("файл %1 уже есть, замена отменена").arg(path);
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
