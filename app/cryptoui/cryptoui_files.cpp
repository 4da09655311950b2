// Attached documents: the file dialog, drag and drop, removal, clearing and command-line requests.
// Until they are built nothing is attached and a request changes nothing.
#include "cryptoui.h"

void CryptoUI::attacheFile()
{
}

void CryptoUI::removeFile(QString)
{
}

void CryptoUI::clearAttachedFiles()
{
}

void CryptoUI::runCommandLine(QStringList)
{
}

void CryptoUI::dragEnterEvent(QDragEnterEvent*)
{
}

void CryptoUI::dropEvent(QDropEvent*)
{
}
