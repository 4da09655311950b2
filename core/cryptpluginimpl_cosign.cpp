#include "cryptpluginimpl.h"

QByteArray CryptPluginImpl::countersign(const QByteArray& /*signedData*/, int /*signerIndex*/)
{
    return QByteArray();
}

QByteArray CryptPluginImpl::cosignWithCert(const QByteArray& /*signedData*/, PCCERT_CONTEXT /*cert*/)
{
    return QByteArray();
}

QByteArray CryptPluginImpl::cosign(const QByteArray& /*signedData*/)
{
    return QByteArray();
}

QByteArray CryptPluginImpl::cosignDetached(const QByteArray& /*content*/, const QByteArray& /*signature*/)
{
    return QByteArray();
}
