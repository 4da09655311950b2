// Signature and certificate check workers: each attached file is verified and shown in the signature report, or
// checked as a certificate and shown in the certificate report.
#include "cryptoui.h"
#include "cryptoui_steps.h"

#include "certcheckreport.h"
#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "serviceconfig.h"
#include "signinfo.h"
#include "temporarycopies.h"
#include "ui_cryptoUI.h"
#include "ziphelpers.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QVector>

namespace {

const QString DetachedSign = QStringLiteral("DetachedSign");

// The certificate bytes of a file: PEM, bare Base64 or DER as it stands.
QByteArray certificateBytes(const QByteArray& content)
{
    for (DWORD form : {DWORD(CRYPT_STRING_BASE64HEADER), DWORD(CRYPT_STRING_BASE64)}) {
        DWORD size = 0;
        if (!CryptStringToBinaryA(content.constData(), DWORD(content.size()), form, nullptr, &size, nullptr, nullptr))
            continue;
        QByteArray decoded(int(size), '\0');
        if (CryptStringToBinaryA(content.constData(), DWORD(content.size()), form,
                                 reinterpret_cast<BYTE*>(decoded.data()), &size, nullptr, nullptr)) {
            decoded.truncate(int(size));
            return decoded;
        }
    }
    return content;
}

// A package of two entries: its signature and the data it signs. An entry whose name ends in "sig" beside one that
// does not is the signature; otherwise the first entry is the signature when its name ends in "sig", the second is
// the data when its name ends in "zip", and each entry not so named takes the other role.
void splitPackage(const QVector<ZipEntry>& entries, QByteArray* signature, ZipEntry* data)
{
    const ZipEntry& first = entries.at(0);
    const ZipEntry& second = entries.at(1);
    const bool firstSig = first.first.endsWith(QLatin1String("sig"));
    const bool secondSig = second.first.endsWith(QLatin1String("sig"));
    if (firstSig != secondSig) {
        *signature = firstSig ? first.second : second.second;
        *data = firstSig ? second : first;
        return;
    }
    if (firstSig)
        *signature = first.second;
    else
        *data = first;
    if (second.first.endsWith(QLatin1String("zip")))
        *data = second;
    else
        *signature = second.second;
}

}  // namespace

void CryptoUI::checkCertificateFiles()
{
    if (files.isEmpty()) {
        DialogSeam::information(this, tr("Ошибка"), tr("Сначала необходимо выбрать файлы для проверки подписи."),
                                QMessageBox::Ok);
        return;
    }
    CryptPlugin* engine = CryptPluginWrapper::instance()->plugin();
    if (!engine) {
        DialogSeam::critical(this, tr("Ошибка"), tr("Ошибка при инициализации криптографии"), QMessageBox::Ok);
        return;
    }

    // The list as it stands now: the dialogs below run nested event loops.
    const QStringList paths = attachedFiles();
    const QString replaceUrl = services::certReplaceUrl();
    forEachDocument(paths, [&](const QString& path) {
        QByteArray content;
        if (readAttachedFile(path, &content) != FileRead::Ok)
            return DocumentStep::Skipped;
        const QByteArray der = certificateBytes(content);
        PCCERT_CONTEXT cert = CertCreateCertificateContext(
            X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.constData()), DWORD(der.size()));
        if (!cert) {
            documentError(tr("Файл %1 не является сертификатом.").arg(QFileInfo(path).fileName()));
            return DocumentStep::Skipped;
        }

        CertCheckReport::Findings findings;
        findings.certificatePath = path;
        engine->checkCertChain(cert, &findings.chainReport);
        findings.qualified = engine->checkQualified(cert, &findings.issuerLabel, &findings.ruleReport);
        findings.endDate = engine->getCertEndDate(cert);
        CertFreeCertificateContext(cert);

        CertCheckReport report(findings, replaceUrl, this);
        DialogSeam::exec(&report);
        return DocumentStep::Done;
    });
    summarizeRun(QString());
}

void CryptoUI::checkSignatureFiles()
{
    const bool keepSignedContent = ui->cbSaveFile->isChecked();
    if (files.isEmpty()) {
        DialogSeam::information(this, tr("Ошибка"), tr("Сначала необходимо выбрать файлы для проверки подписи."),
                                QMessageBox::Ok);
        return;
    }

    const QStringList paths = attachedFiles();
    forEachDocument(paths, [&](const QString& path) {
        qDebug("process %s", qUtf8Printable(path));
        QByteArray signature;
        if (readAttachedFile(path, &signature) != FileRead::Ok)
            return DocumentStep::Skipped;
        CryptPlugin* engine = CryptPluginWrapper::instance()->plugin();
        if (!engine)
            return DocumentStep::Skipped;

        const QFileInfo info(path);
        // Copies of the signed content for the report's viewer, removed when the report has been closed.
        TemporaryCopies copies;
        QString dataPath;
        QByteArray content;
        VerifyReport report = engine->verify(signature, content, false);
        if (report.value(QStringLiteral("SignError")).contains(DetachedSign)) {
            QByteArray data;
            if (askSignedData(path, &data, &dataPath) != FileRead::Ok)
                return DocumentStep::Skipped;
            report = engine->verify(signature, data, true);
        } else if (info.suffix() == QLatin1String("zip")) {
            QVector<ZipEntry> entries;
            UnzipError error = UnzipError::None;
            const int count = unzipAll(signature, &entries, &error);
            if (error == UnzipError::TooLarge || error == UnzipError::Damaged) {
                const QString text = unzipErrorText(error, path, QString());
                emit log(Message(text, 2));
                documentError(text);
                return DocumentStep::Skipped;
            }
            if (count == 2) {
                QByteArray packageSignature;
                ZipEntry data;
                splitPackage(entries, &packageSignature, &data);
                dataPath = copies.add(QFileInfo(data.first).fileName(), data.second);
                if (dataPath.isEmpty())
                    dataPath = copies.add(info.completeBaseName() + QStringLiteral(".zip"), data.second);
                report = engine->verify(packageSignature, data.second, true);
            }
        }
        if (!content.isEmpty())
            dataPath = copies.add(info.completeBaseName(), content);

        {
            SignInfo dialog(info.completeBaseName(), report, dataPath, true, nullptr);
            DialogSeam::exec(&dialog);
        }

        if (!content.isEmpty() && keepSignedContent
            && saveOutput(info.canonicalPath() + QLatin1Char('/') + info.completeBaseName(), content))
            logStrippedContent(path, m_run.written().last());
        return DocumentStep::Done;
    });
    summarizeRun(QString());
}

void CryptoUI::logStrippedContent(const QString& signaturePath, const QString& target)
{
    const QFileInfo output(target);
    emit log(Message(tr("Подпись снята с файла %1, содержимое сохранено в файл %2")
                         .arg(QFileInfo(signaturePath).fileName(), output.absoluteFilePath()),
                     0, output.absolutePath()));
}
