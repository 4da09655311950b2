#include "cryptpluginimpl.h"

CryptPluginImpl::CryptPluginImpl() {}

CryptPluginImpl::~CryptPluginImpl() {}

bool CryptPluginImpl::init()
{
    return false;
}

QString CryptPluginImpl::getProviderUrl()
{
    return QString();
}

QString CryptPluginImpl::getProviderName()
{
    return QString();
}

QList<ProviderInfo> CryptPluginImpl::getProviders()
{
    return QList<ProviderInfo>();
}

bool CryptPluginImpl::setDefaultProvider(const QString& /*name*/, int /*type*/)
{
    return false;
}

QDate CryptPluginImpl::getPersonalCertEndDate()
{
    return QDate();
}

QString CryptPluginImpl::getLastError()
{
    return QString();
}

PCCERT_CONTEXT CryptPluginImpl::getPersonalCert()
{
    return nullptr;
}

PCCERT_CONTEXT CryptPluginImpl::getSignerCert()
{
    return nullptr;
}

bool CryptPluginImpl::setPersonalCert(PCCERT_CONTEXT /*cert*/)
{
    return false;
}

bool CryptPluginImpl::setSignerCert(PCCERT_CONTEXT /*cert*/)
{
    return false;
}
