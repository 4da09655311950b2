// The entries of signature verification: the content in memory, or a detached content read from a device.
#include "armor.h"
#include "cryptpluginimpl.h"
#include "cryptpluginimpl_msgutil.h"

#include <QBuffer>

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
    if (!data)
        return verifyMessage(signature, nullptr, nullptr);
    // A signature that holds its data is verified against that: a file given beside it is not read.
    MessageForm form = MessageForm::Der;
    const QByteArray der = readSignedMessage(signature, &form);
    return verifyMessage(der, msgutil::hasEncapsulatedContent(der) ? nullptr : data, nullptr);
}
