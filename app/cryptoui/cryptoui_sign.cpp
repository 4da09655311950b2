// Signing workers: "Подписать вручную" and the detached-signature profiles, with a provider or a token certificate.
#include "cryptoui.h"
#include "cryptoui_requests.h"
#include "cryptoui_steps.h"

#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "pkcs11.h"
#include "signparams.h"
#include "tokenfailure.h"
#include "ui_cryptoUI.h"
#include "ziphelpers.h"

#include <QFileInfo>

#include <vector>

namespace {

QString fileNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

// The signer of a token: the display name of the certificate and the token's PKCS#7 signature; empty, with the
// token's reason, on failure.
QByteArray tokenSignature(PKCS11* token, const QString& label, const QByteArray& data, bool detached, QString* reason)
{
    std::vector<char> output;
    const CK_RV rv =
        token->pkcs7Sign(label.toStdWString(), std::vector<char>(data.cbegin(), data.cend()), output, detached);
    // The reason is set only when the token produced nothing; a non-empty output is returned
    // whatever rv holds.
    if (output.empty())
        *reason = tokenFailureReason(rv);
    return QByteArray(output.data(), int(output.size()));
}

}  // namespace

CryptoUI::DocumentSigner CryptoUI::tokenSigner(int tokenKey, const QString& container, bool detached)
{
    // These checks run once, when the signer is built. An empty DocumentSigner tells the caller to
    // do nothing.
    if (chosenCertUnavailable())
        return DocumentSigner();
    PKCS11* token = CryptPluginWrapper::instance()->pkcs11(tokenKey);
    if (!token || tokenCertRevoked(token, container))
        return DocumentSigner();
    const CK_SLOT_ID slot = tokenSlot(container);
    // The signer follows the contract the workers rely on: false means the login was refused and
    // the run stops, while true with an empty signature means this one document failed and the
    // reason is set.
    return [this, token, slot, container, detached](const QByteArray& data, QByteArray* signature, QString* reason) {
        if (!loginToken(token, slot, reason))
            return false;
        *signature = tokenSignature(token, container, data, detached, reason);
        return true;
    };
}

void CryptoUI::signFiles(int tokenKey, bool toCloud)
{
    const SignRequest request = signRequest(tokenKey, toCloud);
    // A token certificate skips the extension check and goes straight to the token signer. A
    // provider certificate must first pass extensionGiven and checkPersonalCert.
    if (request.tokenKey != 0) {
        if (!m_steps->documentsAttached())
            return;
        const DocumentSigner signer = tokenSigner(request.tokenKey, request.container, request.detached);
        if (signer)
            signDocuments(request, signer);
        return;
    }
    if (!m_steps->extensionGiven(request.extension, request.extensionTyped))
        return;
    CryptPlugin* engine = checkPersonalCert(true);
    if (!engine)
        return;
    // params lives until signFiles returns, and both lambdas below capture it by reference.
    SignParams params;
    params.detached = request.detached;
    params.addSignTime = request.addSignTime;
    params.comment = request.comment;
    signDocuments(
        request,
        [this, engine, &params](const QByteArray& data, QByteArray* signature, QString* reason) {
            *signature = signData(engine, data, params);
            if (signature->isEmpty())
                *reason = engine->getLastError();
            // The provider signer always returns true because it has no login to refuse; its
            // failures show up as an empty signature.
            return true;
        },
        [engine, &params](QIODevice* data, qint64 size, QIODevice* out, QString* reason) {
            if (engine->signStream(data, size, out, params, nullptr, false))
                return true;
            *reason = engine->getLastError();
            return false;
        });
}

void CryptoUI::signDocuments(const SignRequest& request, const DocumentSigner& signOne, const StreamWork& streamOne)
{
    const bool toCloud = request.toCloud;
    // Archive entries are named by bare file name, so clashing names stop the run before any
    // folder is asked.
    if (request.oneArchive && !m_steps->archiveNamesDistinct(attachedFiles()))
        return;
    QString folder;
    if (!m_steps->askOutputFolderUnless(toCloud, &folder))
        return;

    const QStringList paths = attachedFiles();
    QList<DeliveryOutput> outputs;
    // Streaming needs a stream worker, local delivery and separate outputs. In any other case each
    // document is read into memory and signed whole.
    const bool streamed = streamOne && !toCloud && !request.oneArchive;
    const DocumentsOutcome outcome = m_steps->forEachDocument(paths, [&](const QString& path) {
        // The output name appends the extension to the full source path; for example, /d/a.pdf
        // with extension sig gives /d/a.pdf.sig.
        const QString name = path + QLatin1Char('.') + request.extension;
        // The outputs are delivered only after the last document: the stop drops those made so far.
        const auto failed = [&](const QString& reason) {
            m_steps->showRunStopped(tr("Не удалось подписать файл %1").arg(fileNameOf(path)), path, reason, toCloud);
            return DocumentStep::Stop;
        };
        // Only regular files are streamed; any other path falls through to the in-memory read.
        if (streamed && QFileInfo(path).isFile()) {
            return stageDocument(path, name, folder, request.base64,
                                 request.withHeaders ? QStringLiteral("PKCS7 SIGNED") : QString(), streamOne, failed,
                                 &outputs);
        }
        QByteArray data;
        if (m_steps->readAttachedFile(path, &data) != FileRead::Ok)
            return DocumentStep::Failed;
        QByteArray signature;
        QString reason;
        if (!signOne(data, &signature, &reason)) {
            tokenLoginStopped(path, reason, !outputs.isEmpty(), toCloud);
            return DocumentStep::Stop;
        }
        // An empty signature returned with true is this document's failure. It goes through
        // failed, which stops the whole run.
        if (signature.isEmpty())
            return failed(reason);
        if (request.base64)
            signature = armorSigned(signature, request.withHeaders);
        // For the cloud, a detached signature travels with its document: /d/a.pdf gives
        // /d/a.pdf.zip, which holds a.pdf and a.pdf.sig.
        if (toCloud && request.detached) {
            const QByteArray archive =
                zipList({ZipEntry(fileNameOf(path), data), ZipEntry(fileNameOf(name), signature)});
            outputs.append({path + QStringLiteral(".zip"), archive, {path}});
        } else {
            outputs.append({name, signature, {path}});
        }
        return DocumentStep::Done;
    });
    if (outcome == DocumentsOutcome::Stopped)
        return;

    // All outputs are packed into one archive named after the first output, so a.pdf.sig and
    // b.pdf.sig become a.pdf.sig.zip. The sources of every output stay listed, so source deletion
    // still covers all of them.
    if (request.oneArchive && !outputs.isEmpty()) {
        QList<ZipEntry> entries;
        QStringList sources;
        for (const DeliveryOutput& output : qAsConst(outputs)) {
            entries.append(ZipEntry(fileNameOf(output.path), output.data));
            sources += output.sources;
        }
        // A single output that is already a zip is used as the archive itself instead of being
        // zipped again.
        const bool single = outputs.size() == 1 && outputs.first().path.endsWith(QLatin1String("zip"));
        const QByteArray archive = single ? outputs.first().data : zipList(entries);
        outputs = {{fileNameOf(outputs.first().path) + QStringLiteral(".zip"), archive, sources}};
    }

    const bool delivered = m_steps->deliverOutputs(outputs, toCloud, folder, request.deleteSources);
    // The success box needs every document done and every output delivered, and a cloud run never
    // passes true here.
    m_steps->finishOperation(outcome == DocumentsOutcome::AllDone && delivered && !toCloud,
                             tr("Файл(ы) подписаны успешно!"), folder);
}

void CryptoUI::signFilesDetached(int tokenKey, bool detached)
{
    if (tokenKey != 0) {
        if (!m_steps->documentsAttached())
            return;
        // The container name is read from the combo here, because this path has no SignRequest.
        const DocumentSigner signer = tokenSigner(tokenKey, ui->editContainer->currentText(), detached);
        if (signer)
            signDocumentsDetached(false, signer);
        return;
    }
    CryptPlugin* engine = checkPersonalCert(true);
    if (!engine)
        return;
    SignParams params;
    params.detached = detached;
    // The provider path always adds the signing time; the token path builds no SignParams.
    params.addSignTime = true;
    signDocumentsDetached(true,
                          [this, engine, &params](const QByteArray& data, QByteArray* signature, QString* reason) {
                              *signature = signData(engine, data, params);
                              if (signature->isEmpty())
                                  *reason = engine->getLastError();
                              return true;
                          });
}

void CryptoUI::signDocumentsDetached(bool traced, const DocumentSigner& signOne)
{
    const QStringList paths = attachedFiles();
    // Each document gets its signature saved beside it at path.sig, for example /d/a.pdf.sig, as
    // soon as the signature is made.
    const DocumentsOutcome outcome = m_steps->forEachDocument(paths, [&](const QString& path) {
        if (traced)
            qDebug("process %s", qUtf8Printable(path));
        // A document that was not read is not signed: the run does not end in the success box.
        QByteArray data;
        if (m_steps->readAttachedFile(path, &data) != FileRead::Ok)
            return DocumentStep::Failed;
        QByteArray signature;
        QString reason;
        if (!signOne(data, &signature, &reason)) {
            // A non-empty written() tells the handler that earlier signatures are already saved.
            tokenLoginStopped(path, reason, !m_steps->run().written().isEmpty(), false);
            return DocumentStep::Stop;
        }
        if (signature.isEmpty()) {
            m_steps->documentError(tr("Не удалось подписать файл"), reason);
            return DocumentStep::Failed;
        }
        return m_steps->saveOutput(path + QStringLiteral(".sig"), signature) ? DocumentStep::Done
                                                                             : DocumentStep::Failed;
    });
    if (outcome == DocumentsOutcome::Stopped)
        return;
    // Success needs every document done. No folder is passed because the outputs lie beside their
    // sources.
    m_steps->finishOperation(outcome == DocumentsOutcome::AllDone, tr("Подпись сформирована успешно!"), QString());
}
