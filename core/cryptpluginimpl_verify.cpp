#include "cryptpluginimpl.h"

QStringList CryptPluginImpl::verifyCountersigns(const QByteArray& /*signature*/, int /*signerIndex*/, const QByteArray& /*content*/)
{
    return QStringList();
}

void CryptPluginImpl::verifyToText(const QByteArray& /*signature*/, const QByteArray& /*content*/, QStringList* /*lines*/, bool /*detached*/)
{
    
}

VerifyReport CryptPluginImpl::verify(const QByteArray& /*signature*/, QByteArray& /*content*/, bool /*detached*/)
{
    return VerifyReport();
}

QString CryptPluginImpl::getSigningTime(const QByteArray& /*signature*/, int /*signerIndex*/)
{
    return QString();
}

QString CryptPluginImpl::getSignComment(const QByteArray& /*signature*/, int /*signerIndex*/)
{
    return QString();
}
