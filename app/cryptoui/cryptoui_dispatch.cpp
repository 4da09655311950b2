// The dispatcher: a press of "Сформировать" or of the cloud button runs the worker of the chosen operation.
#include "cryptoui.h"

#include "dialogseam.h"
#include "operationguard.h"
#include "ui_cryptoUI.h"

void CryptoUI::onCreateClicked()
{
    const QObject* source = sender();
    const bool toCloud = source && source->objectName() == QLatin1String("pbLoadToCloud");
    const QString key = ui->cbCryptoType->currentData(Qt::UserRole).toString();
    const int tokenKey = ui->editContainer->currentData(Qt::UserRole).toInt();
    runOperation(key, tokenKey, toCloud);
}

void CryptoUI::runOperation(const QString& key, int tokenKey, bool toCloud)
{
    if (isOperationRunning())
        return;
    const bool onToken = tokenKey != 0;
    if (onToken && (key == QLatin1String("Cosign") || key == QLatin1String("Countersign"))) {
        DialogSeam::information(this, tr("Нимбо.подпись"), tr("Невозможно выполнить операцию для данного сертификата"),
                                QMessageBox::Ok);
        return;
    }

    OperationGuard running(this);
    if (key == QLatin1String("RosAlc")) {
        makeRosAlcPackage();
    } else if (key == QLatin1String("RosReg")) {
        if (onToken)
            signFilesDetachedOnToken(tokenKey, true);
        else
            signFilesDetached(true);
    } else if (key == QLatin1String("Fsfr")) {
        makeFsfrPackage();
    } else if (key == QLatin1String("Fgis")) {
        const bool detached = ui->cbDeatachedSign_fgis->isChecked();
        if (onToken)
            signFilesDetachedOnToken(tokenKey, detached);
        else
            signFilesDetached(detached);
    } else if (key == QLatin1String("ised")) {
        makeIsedPackage(toCloud);
    } else if (key == QLatin1String("Sign")) {
        if (onToken)
            signFilesOnToken(tokenKey, toCloud);
        else
            signFiles(toCloud);
    } else if (key == QLatin1String("Cosign")) {
        cosignFiles(toCloud, false);
    } else if (key == QLatin1String("Countersign")) {
        countersignFiles(toCloud, false);
    } else if (key == QLatin1String("Crypt")) {
        encryptFiles(toCloud);
    } else if (key == QLatin1String("Decrypt")) {
        decryptFiles();
    } else if (key == QLatin1String("CheckSign")) {
        checkSignatureFiles();
    } else if (key == QLatin1String("ufssp")) {
        makeUfsspPackage(toCloud);
    } else if (key == QLatin1String("CheckCert")) {
        checkCertificateFiles();
    }
}
