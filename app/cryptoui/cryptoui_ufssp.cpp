// The UFSSP worker: attached signatures of the attached files, optionally zipped and encrypted for the recipients
// chosen in the UFSSP list.
#include "cryptoui.h"
#include "cryptoui_requests.h"
#include "cryptoui_steps.h"

#include "cryptplugin.h"
#include "dialogseam.h"
#include "signparams.h"
#include "ziphelpers.h"

#include <QFileInfo>
#include <QMessageBox>

// The checks run in order, cheapest first (archive names, certificate engine, recipients, output
// folder), and any refusal returns before a document is read.
void CryptoUI::makeUfsspPackage(bool toCloud)
{
    const UfsspRequest request = ufsspRequest(toCloud);
    // Duplicate names matter only when every signature goes into one archive; separate archives
    // each hold a single entry.
    if (request.encrypt && request.zip && request.oneZip && !m_steps->archiveNamesDistinct(attachedFiles()))
        return;
    CryptPlugin* engine = checkPersonalCert(true);
    if (!engine)
        return;
    if (request.encrypt && !confirmRecipients(request.recipients, 9))
        return;
    QString folder;
    // When the outputs go beside the sources no folder is asked for, and folder stays empty.
    if (!m_steps->askOutputFolderUnless(request.besideSources, &folder))
        return;

    const QStringList paths = attachedFiles();
    SignParams params;
    params.addSignTime = true;
    params.comment = request.comment;
    QList<DeliveryOutput> outputs;
    const DocumentsOutcome outcome = m_steps->forEachDocument(paths, [&](const QString& path) {
        // For example, "/docs/a.pdf" with folder "/out" gives "/out/a.pdf", and the signature
        // below is named "/out/a.pdf.sig".
        const QString target = request.besideSources ? path : folder + QLatin1Char('/') + QFileInfo(path).fileName();
        // A document that was not read is not signed: the run does not end in the success box.
        QByteArray data;
        // A document that fails here or in signing is only left out of outputs. Its failure is
        // recorded through the steps, and the other documents go on.
        if (m_steps->readAttachedFile(path, &data) != FileRead::Ok)
            return DocumentStep::Failed;
        const QByteArray signature = engine->sign(data, params, nullptr);
        if (signature.isEmpty()) {
            m_steps->documentError(tr("Не удалось подписать файл"), engine->getLastError());
            return DocumentStep::Failed;
        }
        outputs.append({target + QStringLiteral(".sig"), signature, {path}});
        return DocumentStep::Done;
    });
    // A stopped loop delivers nothing, not even the outputs already made.
    if (outcome == DocumentsOutcome::Stopped)
        return;

    if (request.encrypt && request.zip) {
        // With more than one document, all signatures go into one archive named after the first
        // output, for example "a.pdf.sig.zip", carrying every source. A single document takes the
        // per-file branch instead.
        if (request.oneZip && paths.size() > 1) {
            // When every document failed there is nothing to pack, and outputs stays empty.
            if (!outputs.isEmpty()) {
                QList<ZipEntry> entries;
                QStringList sources;
                for (const DeliveryOutput& output : outputs) {
                    entries.append(ZipEntry(QFileInfo(output.path).fileName(), output.data));
                    sources += output.sources;
                }
                const QString name = outputs.first().path + QStringLiteral(".zip");
                outputs = {{name, zipList(entries), sources}};
            }
        } else {
            for (DeliveryOutput& output : outputs) {
                output.data = zipOne(QFileInfo(output.path).fileName(), output.data);
                output.path += QStringLiteral(".zip");
            }
        }
    }
    if (request.encrypt) {
        QList<DeliveryOutput> encrypted;
        // Each output is taken by value, so an output whose encryption failed is simply not
        // appended. Its sources are recorded as failed, and the rest still reach
        // "a.pdf.sig.zip.enc"-style names.
        for (DeliveryOutput output : outputs) {
            output.data = engine->encrypt(output.data, request.recipients);
            if (output.data.isEmpty()) {
                m_steps->documentError(tr("Не удалось зашифровать файл"), engine->getLastError());
                for (const QString& source : output.sources)
                    m_steps->run().addFailure(source, m_steps->lastFailure());
                continue;
            }
            output.path += QStringLiteral(".enc");
            encrypted.append(output);
        }
        outputs = encrypted;
    }

    // The folder is already inside each path, so none is passed.
    const bool delivered = m_steps->deliverOutputs(outputs, toCloud, QString(), request.removeSources);
    // A cloud run never shows the success box here, because its replies arrive later through the
    // upload run.
    m_steps->finishOperation(!m_steps->run().hasFailures() && delivered && !toCloud, tr("Операция выполнена успешно!"),
                             folder);
}
