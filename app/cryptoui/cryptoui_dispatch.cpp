// The dispatcher: a press of "Сформировать" or of the cloud button runs the worker of the chosen operation.
#include "cryptoui.h"
#include "dialogseam.h"
#include "operation.h"
#include "operationguard.h"
#include "ui_cryptoUI.h"

void CryptoUI::onCreateClicked()
{
    const QObject* source = sender();
    // Only the button named "pbLoadToCloud" sends outputs to the cloud; a call with no sender
    // counts as a normal run.
    const bool toCloud = source && source->objectName() == QLatin1String("pbLoadToCloud");
    const QString key = ui->cbCryptoType->currentData(Qt::UserRole).toString();
    const int tokenKey = ui->editContainer->currentData(Qt::UserRole).toInt();
    runOperation(key, tokenKey, toCloud);
}

void CryptoUI::runOperation(const QString& key, int tokenKey, bool toCloud)
{
    const Operation* operation = findOperation(key);
    // An unknown key, or an operation with neither worker, does nothing.
    if (!operation || !(operation->run || operation->runAndClose))
        return;
    // A nonzero token key blocks any operation marked NotOnToken.
    if (tokenKey != 0 && operation->has(Operation::NotOnToken)) {
        DialogSeam::information(this, tr("Нимбо.подпись"), tr("Невозможно выполнить операцию для данного сертификата"),
                                QMessageBox::Ok);
        return;
    }
    // The guard lives until the worker returns; when it tests false, nothing runs.
    const OperationGuard running(this);
    if (!running)
        return;
    // Button presses pass false as the third field, where command-line requests pass true.
    const Operation::Run run{tokenKey, toCloud, false};
    // When an operation has both workers, runAndClose wins.
    if (operation->runAndClose)
        operation->runAndClose(*this, run);
    else
        operation->run(*this, run);
}
