// Signature and certificate check workers: each attached file is verified and shown in the signature report, or
// checked as a certificate and shown in the certificate report.
#include "cryptoui.h"
#include "cryptoui_steps.h"

#include "certcheckreport.h"
#include "certificatedecoder.h"
#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "serviceconfig.h"
#include "ui_cryptoUI.h"

#include <QCheckBox>
#include <QFileInfo>

// Each attached file is decoded as a certificate, its chain, qualification and end date are
// gathered into one set of findings, and a modal report shows them before the next file is taken.
void CryptoUI::checkCertificateFiles()
{
    if (!m_steps->documentsAttached(tr("Сначала необходимо выбрать файлы для проверки подписи.")))
        return;
    // Without an engine nothing can be checked, so the run ends before any file is read.
    CryptPlugin* engine = CryptPluginWrapper::instance()->plugin();
    if (!engine) {
        DialogSeam::critical(this, tr("Ошибка"), tr("Ошибка при инициализации криптографии"), QMessageBox::Ok);
        return;
    }

    // The list as it stands now: the dialogs below run nested event loops.
    const QStringList paths = attachedFiles();
    const QString replaceUrl = services::certReplaceUrl();
    m_steps->forEachDocument(paths, [&](const QString& path) {
        QByteArray content;
        // Unreadable files and files that do not decode as a certificate are Skipped, so the run
        // goes on with the next path.
        if (m_steps->readAttachedFile(path, &content) != FileRead::Ok)
            return DocumentStep::Skipped;
        const CertContextHandle cert = certificatedecoder::decode(content);
        if (!cert) {
            m_steps->documentError(tr("Файл %1 не является сертификатом.").arg(QFileInfo(path).fileName()));
            return DocumentStep::Skipped;
        }

        CertCheckReport::Findings findings;
        findings.certificatePath = path;
        // The chain report, the qualified verdict with its issuer label and rule report, and the
        // end date all come from the same decoded context, which the handle keeps alive until the
        // report closes.
        engine->checkCertChain(cert.get(), &findings.chainReport);
        findings.qualified = engine->checkQualified(cert.get(), &findings.issuerLabel, &findings.ruleReport);
        findings.endDate = engine->getCertEndDate(cert.get());

        CertCheckReport report(findings, replaceUrl, this);
        DialogSeam::exec(&report);
        return DocumentStep::Done;
    });
    // The summary has no link to offer, since nothing is written.
    m_steps->summarizeRun(QString());
}

void CryptoUI::checkSignatureFiles()
{
    // The option is read before the attached-files check and the dialogs, so every file in the run
    // uses the same choice.
    const bool keepSignedContent = ui->cbSaveFile->isChecked();
    if (!m_steps->documentsAttached(tr("Сначала необходимо выбрать файлы для проверки подписи.")))
        return;

    const QStringList paths = attachedFiles();
    m_steps->forEachDocument(paths, [&](const QString& path) {
        qDebug("process %s", qUtf8Printable(path));
        // A file counts as Done only when reportSignatureFile returns true; any other result marks
        // it Skipped.
        return reportSignatureFile(path, keepSignedContent, true) ? DocumentStep::Done : DocumentStep::Skipped;
    });
    m_steps->summarizeRun(QString());
}
