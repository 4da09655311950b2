// Co-signing and countersigning workers: each attached signature file gains a parallel signature or a
// countersignature by the personal certificate and is rewritten in its own form, or sent to the cloud.
#include "cryptoui.h"
#include "cryptoui_steps.h"

#include "cryptplugin.h"
#include "dialogseam.h"
#include "signaturefile.h"
#include "signerchooser.h"
#include "signinfo.h"
#include "ui_cryptoUI.h"

#include <QComboBox>
#include <QFileInfo>

namespace {
// The marker the engine puts among the SignError entries when a signature carries no data of its
// own.
const QString DetachedSign = QStringLiteral("DetachedSign");
}  // namespace

// Each attached signature is read and verified; a detached one also gets its data asked for and is
// verified again against it. Then rework builds the new message. Outputs are gathered and
// delivered only after the whole list has been walked.
void CryptoUI::reworkSignatures(CryptPlugin* engine, const QStringList& paths, bool toCloud, bool stopWithoutData,
                                const SignatureRework& rework)
{
    QList<DeliveryOutput> outputs;
    const DocumentsOutcome outcome = m_steps->forEachDocument(paths, [&](const QString& path) {
        SignatureFile file;
        file.path = path;
        // An unreadable signature fails this file alone.
        if (m_steps->readAttachedFile(path, &file.signature) != FileRead::Ok)
            return DocumentStep::Failed;
        QByteArray content;
        file.report = engine->verify(file.signature, content, false);
        // The first verification, made without data, only tells whether the signature is detached.
        file.detached = file.report.value(QStringLiteral("SignError")).contains(DetachedSign);
        if (file.detached) {
            QString dataPath;
            const FileRead read = m_steps->askSignedData(path, &file.data, &dataPath);
            // The new messages of the files before it are dropped with the run.
            if (read == FileRead::NotOpened && stopWithoutData) {
                // With stopWithoutData (co-signing) a detached signature whose data cannot be
                // opened stops the whole run; countersigning passes false, so only that file
                // fails.
                m_steps->showRunStopped(tr("Не удалось добавить подпись к файлу %1").arg(QFileInfo(path).fileName()),
                                        path, QString(), toCloud);
                return DocumentStep::Stop;
            }
            if (read != FileRead::Ok)
                return DocumentStep::Failed;
            // The signature is checked against the data it is said to sign before anyone signs beside it.
            QByteArray data = file.data;
            // Verification gets a copy, so file.data stays exactly as read for the rework and the
            // output; its report replaces the one made without data.
            file.report = engine->verify(file.signature, data, true);
        }
        const QByteArray message = rework(file);
        // An empty message means rework has already reported why, so the file is Failed without
        // another message.
        if (message.isEmpty())
            return DocumentStep::Failed;
        // The data goes along with the message, so detached outputs can be written beside what
        // they sign.
        outputs.append(signatureOutput(toCloud, path, message, file.data));
        return DocumentStep::Done;
    });
    // A stopped run delivers nothing and shows no result; showRunStopped has already told the
    // user.
    if (outcome == DocumentsOutcome::Stopped)
        return;
    const bool delivered = m_steps->deliverOutputs(outputs, toCloud, QString(), false);
    // Success is announced only when every file was done, the outputs were delivered and nothing
    // went to the cloud.
    m_steps->finishOperation(outcome == DocumentsOutcome::AllDone && delivered && !toCloud,
                             tr("Файл(ы) подписаны успешно!"), QString());
}

void CryptoUI::cosignFiles(bool toCloud, bool fromCommandLine)
{
    QStringList paths = attachedFiles();
    QString label;
    // In a request the last entry names the personal certificate; an empty one was left out of the list and leaves
    // the choice to the clerk.
    if (fromCommandLine && m_askSigner) {
        m_askSigner = false;
        if (!paths.isEmpty() && !askSigner())
            return;
    } else if (fromCommandLine && paths.size() >= 2) {
        // With two or more entries the last one is the certificate label, not a file: for "a.sig",
        // "b.sig", "Name" the files are a.sig and b.sig and the label is Name. A single entry
        // stays a file.
        label = paths.takeLast();
    }
    // A null engine means the personal certificate did not pass its check, and nothing is signed.
    CryptPlugin* engine = checkPersonalCert(true, label);
    if (!engine)
        return;
    reworkSignatures(engine, paths, toCloud, true, [this, engine](SignatureFile& file) {
        const QString name = QFileInfo(file.path).fileName();
        const QStringList errors = file.report.value(QStringLiteral("SignError"));
        // Any SignError refuses the file. For a detached signature these errors come from the
        // verification against its data.
        if (!errors.isEmpty()) {
            m_steps->documentError(
                tr("Не удалось добавить подпись к файлу %1\n%2").arg(name, errors.join(QLatin1Char('\n'))));
            return QByteArray();
        }
        // A detached signature is co-signed with its data; an attached one carries its own.
        const QByteArray cosigned =
            file.detached ? engine->cosignDetached(file.data, file.signature) : engine->cosign(file.signature);
        if (cosigned.isEmpty())
            m_steps->documentError(tr("Не удалось добавить подпись к файлу %1").arg(name), engine->getLastError());
        return cosigned;
    });
}

bool CryptoUI::askSigner()
{
    // The chooser works over the same combo box, so the index it returns can be applied to it
    // directly.
    SignerChooser chooser(ui->editContainer, this);
    const int index = DialogSeam::exec(&chooser) == QDialog::Accepted ? chooser.chosenIndex() : -1;
    if (index < 0) {
        // A cancelled or empty choice is logged at level 1 and the files are left without a new
        // signature.
        emit log(Message(tr("Подпись не добавлена: сертификат не выбран."), 1));
        return false;
    }
    ui->editContainer->setCurrentIndex(index);
    return true;
}

void CryptoUI::countersignFiles(bool toCloud)
{
    // Countersigning takes the current certificate, and a missing data file fails only its own
    // file.
    CryptPlugin* engine = checkPersonalCert(true);
    if (!engine)
        return;
    reworkSignatures(engine, attachedFiles(), toCloud, false, [this, engine](SignatureFile& file) {
        int index = -1;
        {
            SignInfo chooser(QFileInfo(file.path).completeBaseName(), file.report, QString(), false, nullptr);
            DialogSeam::exec(&chooser);
            index = chooser.selectedSignature();
        }
        // With no signature picked the file fails with a note rather than a dialog.
        if (index < 0) {
            m_steps->noteFailure(tr("не выбрана подпись для заверения"));
            return QByteArray();
        }
        // The index picked in the chooser is handed straight to countersign as the signature to
        // countersign.
        const QByteArray countersigned = engine->countersign(file.signature, index);
        if (countersigned.isEmpty())
            m_steps->documentError(tr("Ошибка при добавлении заверяющей подписи для файла\n%1").arg(file.path),
                                   engine->getLastError());
        return countersigned;
    });
}
