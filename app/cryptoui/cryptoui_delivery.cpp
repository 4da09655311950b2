// The step that delivers the outputs of a run (written into place or uploaded to the cloud) and removes their sources
// when the whole run succeeded.
#include "cryptoui.h"
#include "cryptoui_steps.h"

#include "dialogseam.h"
#include "outputfile.h"
#include "writefailure.h"
#include "ziphelpers.h"

#include <QFileInfo>
#include <QMessageBox>

bool CryptoUI::deliverOutputs(const QList<DeliveryOutput>& outputs, bool toCloud, const QString& folder,
                              bool removeSources)
{
    QStringList sources;
    if (removeSources) {
        for (const DeliveryOutput& output : outputs)
            sources += output.sources;
    }

    if (toCloud) {
        beginUploadRun(m_steps->run().hasFailures() ? QStringList() : sources);
        // A document that failed already keeps the run from succeeding whole.
        m_upload.failed = m_steps->run().hasFailures();
        for (const DeliveryOutput& output : outputs)
            uploadToCloud(output.data, QFileInfo(output.path).fileName(), output.sources);
        sealUploadRun();
        return true;
    }

    bool allWritten = true;
    for (const DeliveryOutput& output : outputs) {
        m_steps->noteFailure(QString());
        const QString target =
            folder.isEmpty() ? output.path : folder + QLatin1Char('/') + QFileInfo(output.path).fileName();
        bool written = false;
        if (output.replacesSource) {
            // The document is replaced whole, never left half-written.
            QString reason;
            written = writeOutputFile(target, output.data, &reason);
            if (written)
                m_steps->run().addWritten(target);
            else
                m_steps->documentError(tr("Не удалось открыть файл\n%1\n%2").arg(target, reason),
                                       writeFailedText(target, reason));
        } else {
            written = m_steps->saveOutput(target, output.data);
        }
        if (!written) {
            allWritten = false;
            for (const QString& source : output.sources)
                m_steps->run().addFailure(source, m_steps->lastFailure());
        }
    }
    if (allWritten && !m_steps->run().hasFailures())
        m_steps->removeSources(sources);
    return allWritten;
}

DeliveryOutput CryptoUI::signatureOutput(bool toCloud, const QString& path, const QByteArray& message,
                                         const QByteArray& data)
{
    const QFileInfo info(path);
    if (!toCloud || data.isEmpty())
        return {toCloud ? info.fileName() : path, message, {path}, !toCloud};
    const QString dataName = info.completeBaseName();
    // A signature file without a suffix would bear its document's own name in the archive, which keeps one.
    const QString signatureName =
        dataName == info.fileName() ? info.fileName() + QStringLiteral(".sig") : info.fileName();
    return {dataName + QStringLiteral(".zip"),
            zipList({ZipEntry(signatureName, message), ZipEntry(dataName, data)}),
            {path}};
}
