// The signature report step of the check and decryption workers: a signature file read as an attached document is
// read, verified by the engine (with the data of a detached signature asked for, or a package split), shown in the
// signature report or handed back for a summary, and its signed content kept beside it when asked.
#include "cryptoui.h"
#include "cryptoui_steps.h"

#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "signinfo.h"
#include "temporarycopies.h"
#include "ziphelpers.h"

#include <QFileInfo>
#include <QVector>

namespace {

const QString DetachedSign = QStringLiteral("DetachedSign");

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

// An archive of two entries verified as a package: the report of its signature over its data entry, that entry
// copied for the report's viewer under its own name (else the package's). Any other archive leaves the report as it
// was; an archive too large or damaged gives its error.
UnzipError verifyPackage(CryptPlugin* engine, const QByteArray& archive, const QFileInfo& info, TemporaryCopies* copies,
                         VerifyReport* report, QString* dataPath)
{
    QVector<ZipEntry> entries;
    UnzipError error = UnzipError::None;
    if (unzipAll(archive, &entries, &error) != 2)
        return error;
    QByteArray signature;
    ZipEntry data;
    splitPackage(entries, &signature, &data);
    *dataPath = copies->add(QFileInfo(data.first).fileName(), data.second);
    if (dataPath->isEmpty())
        *dataPath = copies->add(info.completeBaseName() + QStringLiteral(".zip"), data.second);
    *report = engine->verify(signature, data.second, true);
    return UnzipError::None;
}

}  // namespace

bool CryptoUI::reportSignatureFile(const QString& path, bool keepSignedContent, bool packages, VerifyReport* quiet)
{
    QByteArray signature;
    if (m_steps->readAttachedFile(path, &signature) != FileRead::Ok)
        return false;
    CryptPlugin* engine = CryptPluginWrapper::instance()->plugin();
    if (!engine) {
        m_steps->documentError(tr("Не удалось инициализировать криптографию"));
        return false;
    }

    const QFileInfo info(path);
    // Copies of the signed content for the report's viewer, removed when the report has been closed.
    TemporaryCopies copies;
    QString dataPath;
    QByteArray content;
    VerifyReport report = engine->verify(signature, content, false);
    if (quiet) {
        *quiet = report;
    } else if (report.value(QStringLiteral("SignError")).contains(DetachedSign)) {
        QByteArray data;
        if (m_steps->askSignedData(path, &data, &dataPath) != FileRead::Ok)
            return false;
        report = engine->verify(signature, data, true);
    } else if (packages && info.suffix() == QLatin1String("zip")) {
        const UnzipError error = verifyPackage(engine, signature, info, &copies, &report, &dataPath);
        if (error == UnzipError::TooLarge || error == UnzipError::Damaged) {
            const QString text = unzipErrorText(error, path, QString());
            emit log(Message(text, 2));
            m_steps->documentError(text);
            return false;
        }
    }
    if (!quiet) {
        if (!content.isEmpty())
            dataPath = copies.add(info.completeBaseName(), content);
        SignInfo dialog(info.completeBaseName(), report, dataPath, true, nullptr);
        DialogSeam::exec(&dialog);
    }

    if (content.isEmpty() || !keepSignedContent)
        return true;
    // A file of that name already there is replaced only when the user says so; kept, it is no failure.
    bool declined = false;
    if (!m_steps->saveOutput(info.canonicalPath() + QLatin1Char('/') + info.completeBaseName(), content, &declined))
        return declined;
    // Many files at once are named in the run's summary, not a line each.
    if (!quiet) {
        const QFileInfo output(m_steps->run().written().last());
        emit log(Message(tr("Подпись снята с файла %1, содержимое сохранено в файл %2")
                             .arg(info.fileName(), output.absoluteFilePath()),
                         0, output.absolutePath()));
    }
    return true;
}
