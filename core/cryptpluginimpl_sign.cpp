#include "cryptpluginimpl.h"

QByteArray CryptPluginImpl::signWithCert(const QByteArray& /*data*/, PCCERT_CONTEXT /*cert*/, bool /*der*/)
{
    return QByteArray();
}

QByteArray CryptPluginImpl::signDetached(const QByteArray& /*data*/)
{
    return QByteArray();
}

QByteArray CryptPluginImpl::sign(const QByteArray& /*data*/, const SignParams& /*params*/, PCCERT_CONTEXT /*cert*/)
{
    return QByteArray();
}
