// The cloud sharing client of the page: availability check, uploads and the list of uploaded files.
// Until it is built nothing is uploaded and the cloud button runs the operation without an upload.
#include "cryptoui.h"

void CryptoUI::cloudCheck()
{
}

void CryptoUI::uploadToCloud(QByteArray, QString)
{
}

void CryptoUI::onUploadloadProgressChanged(qlonglong, qlonglong)
{
}

void CryptoUI::onReplyData(QByteArray)
{
}

void CryptoUI::abortUpload()
{
}

void CryptoUI::getUserUploadedFiles()
{
}
