// The output of a reworked signature.
#include "deliveryoutput.h"

#include "ziphelpers.h"

#include <QFileInfo>

DeliveryOutput signatureOutput(bool toCloud, const QString& path, const QByteArray& message, const QByteArray& data)
{
    const QFileInfo info(path);
    if (!toCloud || data.isEmpty())
        return {toCloud ? info.fileName() : path, message, {path}, !toCloud};
    const QString dataName = info.completeBaseName();
    // A signature file without a suffix would bear its document's own name in the archive, which keeps one.
    const QString signatureName =
        dataName == info.fileName() ? info.fileName() + QStringLiteral(".sig") : info.fileName();
    return {dataName + QStringLiteral(".zip"),
            zipList({ZipEntry(signatureName, message), ZipEntry(dataName, data)}),
            {path}};
}
