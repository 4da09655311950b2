// A document of any size through the engine: read in blocks, its output written to a temporary file as it is made.
#include "cryptoui.h"
#include "cryptoui_steps.h"

#include "armouringdevice.h"
#include "outputfile.h"
#include "writefailure.h"

#include <QFile>
#include <QFileInfo>

#include <sys/resource.h>

namespace {

// Each output of a run stays open in its temporary file until the run delivers it: a run of many documents needs
// more open files than the usual soft limit, which is raised to the hard one.
void allowManyOpenFiles()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

DocumentStep CryptoUI::stageDocument(const QString& path, const QString& output, const QString& folder, bool base64,
                                     const QString& label, const StreamWork& work, const StreamFailure& failed,
                                     QList<DeliveryOutput>* outputs)
{
    QFile data;
    if (m_steps->openAttachedFile(path, &data) != FileRead::Ok)
        return DocumentStep::Failed;
    const QString target = folder.isEmpty() ? output : folder + QLatin1Char('/') + QFileInfo(output).fileName();
    allowManyOpenFiles();
    auto staged = std::make_shared<OutputFile>(target);
    QString reason;
    if (!staged->open(&reason)) {
        m_steps->documentError(writeFailedText(target, reason));
        return DocumentStep::Failed;
    }
    const MessageForm form = !base64 ? MessageForm::Der : label.isEmpty() ? MessageForm::Base64 : MessageForm::Armored;
    ArmouringDevice out(staged->device(), form, label);
    bool done = false;
    QString engineReason;
    runBusyFor(data.size(), [&] { done = work(&data, data.size(), &out, &engineReason) && out.finish(); });
    if (!done)
        return failed(staged->writeFailure().isEmpty() ? engineReason : staged->writeFailure());
    outputs->append({output, QByteArray(), {path}, false, staged});
    return DocumentStep::Done;
}
