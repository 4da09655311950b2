// The entries of signature verification: the content in memory, or a detached content read from a device beside a
// signature in memory or read from a device too.
#include "cryptpluginimpl.h"

#include "messageshell.h"

#include <QBuffer>
#include <QtDebug>

VerifyReport CryptPluginImpl::verify(const QByteArray& signature, QByteArray& content, bool detached)
{
    if (!detached)
        return verifyMessage(signature, nullptr, &content);
    QBuffer data;
    data.setData(content);
    data.open(QIODevice::ReadOnly);
    return verifyMessage(signature, &data, nullptr);
}

VerifyReport CryptPluginImpl::verifyStream(const QByteArray& signature, QIODevice* data)
{
    // The data named beside a signature is what is checked, also when the signature holds a copy of its own.
    return verifyMessage(signature, data, nullptr);
}

VerifyReport CryptPluginImpl::verifyStreamAgainst(QIODevice* message, QIODevice* data)
{
    // In definite-length DER a copy of the data the message holds is skipped on the device, never read; any other
    // form is read through, the copy passing unhashed.
    QByteArray shell;
    switch (messageshell::readWithoutContent(message, &shell)) {
    case messageshell::Read::Whole:
        return verifyMessage(shell, data, nullptr);
    case messageshell::Read::Other:
        break;
    case messageshell::Read::Failed:
        qCritical("Reading the message failed: %s", qPrintable(message->errorString()));
        return unreadMessageReport();
    }
    return verifyMessageStream(message, data, nullptr);
}
