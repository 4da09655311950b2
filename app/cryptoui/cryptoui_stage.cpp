// A document of any size through the engine: read in blocks, its output written to a temporary file as it is made.
#include "cryptoui.h"
#include "cryptoui_steps.h"

#include "armouringdevice.h"
#include "stagedoutput.h"
#include "writefailure.h"

#include <QFile>
#include <QFileInfo>

DocumentStep CryptoUI::stageDocument(const QString& path, const QString& output, const QString& folder, bool base64,
                                     const QString& label, const StreamWork& work, const StreamFailure& failed,
                                     QList<DeliveryOutput>* outputs)
{
    QFile data;
    if (m_steps->openAttachedFile(path, &data) != FileRead::Ok)
        return DocumentStep::Failed;
    const QString target = folder.isEmpty() ? output : folder + QLatin1Char('/') + QFileInfo(output).fileName();
    // The finished output waits for delivery closed: a run holds no open file per document.
    auto staged = std::make_shared<StagedOutput>(target);
    QString reason;
    if (!staged->open(&reason)) {
        m_steps->documentError(writeFailedText(target, reason));
        return DocumentStep::Failed;
    }
    const MessageForm form = !base64 ? MessageForm::Der : label.isEmpty() ? MessageForm::Base64 : MessageForm::Armored;
    bool done = false;
    QString engineReason;
    {
        ArmouringDevice out(staged->device(), form, label);
        runBusyFor(data.size(), [&] { done = work(&data, data.size(), &out, &engineReason) && out.finish(); });
    }
    if (!done)
        return failed(staged->writeFailure().isEmpty() ? engineReason : staged->writeFailure());
    if (!staged->finish(&reason)) {
        m_steps->documentError(writeFailedText(target, reason));
        return DocumentStep::Failed;
    }
    outputs->append({output, QByteArray(), {path}, false, staged});
    return DocumentStep::Done;
}
