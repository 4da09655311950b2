// The ISED worker: every attached file encrypted for the chosen recipients, all of them in one dated stored ZIP.
#include "cryptoui.h"
#include "cryptoui_steps.h"

#include "cryptplugin.h"
#include "dialogseam.h"
#include "ziphelpers.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

void CryptoUI::makeIsedPackage(bool toCloud)
{
    const QStringList ids = selectedRecipientIds();
    CryptPlugin* plugin = m_steps->engineForOperation(true);
    if (!plugin || !m_steps->archiveNamesDistinct(attachedFiles()))
        return;
    const QStringList paths = attachedFiles();
    QString folder;
    if (!askRecipientsAndFolder(ids, toCloud, true, &folder))
        return;

    // Any failure leaves nothing behind: the container is built whole before it is written.
    QList<ZipEntry> entries;
    const DocumentsOutcome outcome = m_steps->forEachDocument(paths, [&](const QString& path) {
        QByteArray data;
        if (m_steps->readAttachedFile(path, &data) != FileRead::Ok) {
            m_steps->showRunStopped(QString(), path, QString(), toCloud);
            return DocumentStep::Stop;
        }
        const QByteArray encrypted = plugin->encrypt(data, ids);
        if (encrypted.isEmpty()) {
            m_steps->showRunStopped(tr("Не удалось зашифровать файл"), path, plugin->getLastError(), toCloud);
            return DocumentStep::Stop;
        }
        entries.append(ZipEntry(QFileInfo(path).fileName() + QStringLiteral(".enc"), encrypted));
        return DocumentStep::Done;
    });
    if (outcome == DocumentsOutcome::Stopped)
        return;
    const QByteArray container = zipList(entries);
    const QString name = QStringLiteral("ISED_")
                         + QDateTime::currentDateTime().toString(QStringLiteral("ddMMyyyy_HHmmss_"))
                         + QStringLiteral(".zip");
    if (!m_steps->deliverOutputs({{name, container, paths}}, toCloud, folder, false)) {
        // The container is the run's one output: every document failed with it, and all of them stay attached.
        m_steps->showRunStopped(QString(), paths.last(), QString(), toCloud);
        return;
    }
    if (toCloud) {
        clearAttachedFiles();
        return;
    }
    m_steps->finishOperation(true, tr("Контейнер сформирован успешно!"), QDir(folder).absolutePath());
}
