#include "cryptpluginimpl.h"

QByteArray CryptPluginImpl::encryptForCerts(const QByteArray& /*data*/, const QList<PCCERT_CONTEXT>& /*certs*/, bool /*der*/)
{
    return QByteArray();
}

QByteArray CryptPluginImpl::encrypt(const QByteArray& /*data*/, const QStringList& /*ids*/)
{
    return QByteArray();
}

QByteArray CryptPluginImpl::encryptForReceiver(const QByteArray& /*data*/, int /*type*/, const QString& /*receiverId*/)
{
    return QByteArray();
}

QByteArray CryptPluginImpl::decryptDer(const QByteArray& /*data*/)
{
    return QByteArray();
}

QByteArray CryptPluginImpl::decrypt(const QByteArray& /*data*/, QList<CERT_INFO>* /*recipients*/)
{
    return QByteArray();
}

QByteArray CryptPluginImpl::decryptWithInfo(const QByteArray& /*data*/, QList<ReceiverInfo>* /*recipients*/)
{
    return QByteArray();
}

QByteArray CryptPluginImpl::signAndEncrypt(const QByteArray& /*data*/, int /*type*/, const QString& /*receiverId*/)
{
    return QByteArray();
}

QByteArray CryptPluginImpl::signGzipEncrypt(const QByteArray& /*data*/, int /*type*/, const QString& /*receiverId*/)
{
    return QByteArray();
}
