// The step that delivers the outputs of a run (written into place or uploaded to the cloud) and removes their sources
// when the whole run succeeded.
#include "cryptoui_steps.h"

#include "outputfile.h"
#include "writefailure.h"

#include <QFileInfo>

bool PageSteps::deliverOutputs(const QList<DeliveryOutput>& outputs, bool toCloud, const QString& folder,
                               bool removeSources)
{
    QStringList sources;
    if (removeSources) {
        for (const DeliveryOutput& output : outputs)
            sources += output.sources;
    }

    if (toCloud) {
        if (m_run.hasFailures())
            keepSources(sources);
        beginUploadRun(m_run.hasFailures() ? QStringList() : sources);
        // A document that failed already keeps the run from succeeding whole.
        m_upload.failed = m_run.hasFailures();
        for (const DeliveryOutput& output : outputs)
            uploadToCloud(output.data, QFileInfo(output.path).fileName(), output.sources);
        sealUploadRun();
        return true;
    }

    bool allWritten = true;
    for (const DeliveryOutput& output : outputs) {
        m_lastFailure.clear();
        m_lastFailureText.clear();
        const QString target =
            folder.isEmpty() ? output.path : folder + QLatin1Char('/') + QFileInfo(output.path).fileName();
        bool written = false;
        if (output.replacesSource) {
            // The document is replaced whole, never left half-written.
            QString reason;
            written = writeOutputFile(target, output.data, &reason);
            if (written)
                m_run.addWritten(target);
            else
                documentError(tr("Не удалось открыть файл\n%1\n%2").arg(target, reason),
                              writeFailedText(target, reason));
        } else if (output.staged) {
            written = placeStaged(target, output.staged.get());
        } else {
            written = saveOutput(target, output.data);
        }
        if (!written) {
            allWritten = false;
            for (const QString& source : output.sources)
                m_run.addFailure(source, m_lastFailure);
        }
    }
    if (allWritten && !m_run.hasFailures())
        this->removeSources(sources);
    else
        keepSources(sources);
    return allWritten;
}

void PageSteps::keepSources(const QStringList& sources)
{
    // The summary says the originals are still there, so nobody takes them for gone.
    if (!sources.isEmpty())
        m_run.setSourcesKept(tr("не все документы обработаны"));
}
