// Work too long to hold the window runs on a thread of its own while the window goes on: it repaints, a close or
// "Выход" is taken (and waits for the operation), and the page shows that it is busy.
#include "cryptoui.h"

#include "autocheckthread.h"
#include "cryptplugin.h"
#include "signparams.h"
#include "ui_cryptoUI.h"

#include <QEventLoop>

#include <thread>

namespace {

// Documents from this size on are signed away from the window.
constexpr int BusyWorkBytes = 8 * 1024 * 1024;

}  // namespace

QByteArray CryptoUI::signData(CryptPlugin* engine, const QByteArray& data, const SignParams& params)
{
    if (data.size() < BusyWorkBytes)
        return engine->sign(data, params, nullptr);
    QByteArray signature;
    runBusy([&] { signature = engine->sign(data, params, nullptr); });
    return signature;
}

void CryptoUI::runBusyFor(qint64 size, const std::function<void()>& work)
{
    if (size < BusyWorkBytes)
        work();
    else
        runBusy(work);
}

void CryptoUI::runBusy(const std::function<void()>& work)
{
    // Nothing else reaches the engine meanwhile: the certificate list and the timed registry request wait.
    m_engineAway = true;
    if (autoCheckThread)
        autoCheckThread->setEngineBusy(true);
    QWidget* shown = ui->stackedWidget_ProgressBar->currentWidget();
    ui->pbCancelUpload->hide();
    ui->ProgressBar->setRange(0, 0);
    ui->stackedWidget_ProgressBar->setCurrentWidget(ui->progressPage);

    QEventLoop loop;
    std::thread worker([&work, &loop] {
        work();
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();

    ui->stackedWidget_ProgressBar->setCurrentWidget(shown);
    ui->ProgressBar->setRange(0, 100);
    ui->pbCancelUpload->show();
    if (autoCheckThread)
        autoCheckThread->setEngineBusy(false);
    m_engineAway = false;
}
