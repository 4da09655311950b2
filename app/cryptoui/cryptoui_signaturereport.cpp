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
#include "unpackedarchive.h"
#include "writefailure.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QVector>

namespace {

const QString DetachedSign = QStringLiteral("DetachedSign");

// A package of two entries: its signature and the data it signs. An entry whose name ends in "sig" beside one that
// does not is the signature; otherwise the first entry is the signature when its name ends in "sig", the second is
// the data when its name ends in "zip", and each entry not so named takes the other role. A role no entry takes
// stays null (an empty signature or data).
void splitPackage(const QVector<UnpackedArchive::Entry>& entries, const UnpackedArchive::Entry** signature,
                  const UnpackedArchive::Entry** data)
{
    const UnpackedArchive::Entry& first = entries.at(0);
    const UnpackedArchive::Entry& second = entries.at(1);
    const bool firstSig = first.name.endsWith(QLatin1String("sig"));
    const bool secondSig = second.name.endsWith(QLatin1String("sig"));
    if (firstSig != secondSig) {
        *signature = firstSig ? &first : &second;
        *data = firstSig ? &second : &first;
        return;
    }
    if (firstSig)
        *signature = &first;
    else
        *data = &first;
    if (second.name.endsWith(QLatin1String("zip")))
        *data = &second;
    else
        *signature = &second;
}

// An archive of two entries verified as a package: the report of its signature over its data entry, that entry
// moved for the report's viewer under its own name (else the package's) and read from there. The entries are
// unpacked to files one piece at a time; only the signature is read whole. Any other archive leaves the report as
// it was; an archive refused (too large, damaged, an unsafe name) or not unpacked gives its error, and the entry of
// an unsafe name.
UnzipError verifyPackage(CryptPlugin* engine, const QString& archive, const QFileInfo& info, TemporaryCopies* copies,
                         VerifyReport* report, QString* dataPath, QString* failedEntry)
{
    UnpackedArchive unpacked(QDir::tempPath());
    const UnzipError error = unpacked.unpackFile(archive);
    if (error == UnzipError::UnsafeName)
        *failedEntry = unpacked.failedEntry();
    if (error != UnzipError::None || unpacked.entries().size() != 2)
        return error;
    const UnpackedArchive::Entry* signatureEntry = nullptr;
    const UnpackedArchive::Entry* dataEntry = nullptr;
    splitPackage(unpacked.entries(), &signatureEntry, &dataEntry);
    QFile signatureFile(signatureEntry ? signatureEntry->stagedPath : QString());
    const QByteArray signature = signatureFile.open(QIODevice::ReadOnly) ? signatureFile.readAll() : QByteArray();
    const QString staged = dataEntry ? dataEntry->stagedPath : QString();
    *dataPath = copies->addFile(QFileInfo(dataEntry ? dataEntry->name : QString()).fileName(), staged);
    if (dataPath->isEmpty())
        *dataPath = copies->addFile(info.completeBaseName() + QStringLiteral(".zip"), staged);
    // A package without a data entry has empty data.
    QFile data(dataPath->isEmpty() ? staged : *dataPath);
    QBuffer none;
    QIODevice* content = &data;
    if (!data.open(QIODevice::ReadOnly)) {
        none.open(QIODevice::ReadOnly);
        content = &none;
    }
    *report = engine->verifyStream(signature, content);
    return UnzipError::None;
}

}  // namespace

bool CryptoUI::reportSignatureFile(const QString& path, bool keepSignedContent, bool packages, VerifyReport* quiet)
{
    QFile message;
    if (m_steps->openAttachedFile(path, &message) != FileRead::Ok)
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
    // The content the signature holds, written to a file as the message is read: a message of any size is verified
    // in little memory.
    QTemporaryFile content(QDir::tempPath() + QStringLiteral("/signed-content-XXXXXX"));
    if (!content.open()) {
        m_steps->documentError(writeFailedText(content.fileTemplate(), content.errorString()));
        return false;
    }
    VerifyReport report;
    runBusyFor(message.size(), [&] { report = engine->verifyAttachedStreamTo(&message, &content); });
    if (!content.flush() || content.error() != QFileDevice::NoError) {
        m_steps->documentError(writeFailedText(content.fileName(), content.errorString()));
        return false;
    }
    const bool hasContent = content.size() > 0;
    QString contentPath = content.fileName();
    if (quiet) {
        *quiet = report;
    } else if (report.value(QStringLiteral("SignError")).contains(DetachedSign)) {
        QByteArray signature;
        QByteArray data;
        if (m_steps->readAttachedFile(path, &signature) != FileRead::Ok
            || m_steps->askSignedData(path, &data, &dataPath) != FileRead::Ok)
            return false;
        report = engine->verify(signature, data, true);
    } else if (packages && info.suffix() == QLatin1String("zip")) {
        QString failedEntry;
        const UnzipError error = verifyPackage(engine, path, info, &copies, &report, &dataPath, &failedEntry);
        if (error != UnzipError::None && error != UnzipError::NotArchive) {
            const QString text = unzipErrorText(error, path, failedEntry);
            emit log(Message(text, 2));
            m_steps->documentError(text);
            return false;
        }
    }
    if (!quiet) {
        if (hasContent) {
            dataPath = copies.addFile(info.completeBaseName(), content.fileName());
            contentPath = dataPath;
        }
        SignInfo dialog(info.completeBaseName(), report, dataPath, true, nullptr);
        DialogSeam::exec(&dialog);
    }

    if (!hasContent || !keepSignedContent)
        return true;
    // A file of that name already there is replaced only when the user says so; kept, it is no failure.
    bool declined = false;
    if (!m_steps->saveCopy(info.canonicalPath() + QLatin1Char('/') + info.completeBaseName(), contentPath, &declined))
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
