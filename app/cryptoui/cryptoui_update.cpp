// The update check at start-up and the header button that installs a newer version.
#include "cryptoui.h"

#include "ui_cryptoUI.h"
#include "updatetask.h"

namespace {
// The updater's answer when a newer version exists.
constexpr int UpdateAvailable = 2;
}  // namespace

void CryptoUI::onCheckUpdateFinished()
{
    if (!updateTask || updateTask->result != UpdateAvailable)
        return;
    emit log(Message(tr("Доступно обновление программы."), 0, QString()));
    ui->pbUpdate->show();
}

void CryptoUI::onUpdateClicked()
{
    // A task still running (the check or an installation already started) is never destroyed: the click is ignored.
    if (updateTask && updateTask->isRunning())
        return;
    delete updateTask;
    updateTask = new UpdateTask(true, this);
    updateTask->start(QThread::InheritPriority);
}
