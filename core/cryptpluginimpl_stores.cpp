#include "cryptpluginimpl.h"

QString CryptPluginImpl::installCertFromFile(const QString& /*fileName*/, const QString& /*storeName*/, bool /*linkKey*/)
{
    return QString();
}

QDate CryptPluginImpl::getCertEndDate(PCCERT_CONTEXT /*cert*/)
{
    return QDate();
}

QDate CryptPluginImpl::getSignerCertEndDate()
{
    return QDate();
}

PersonalCertList CryptPluginImpl::getPersonalCerts()
{
    return PersonalCertList();
}

bool CryptPluginImpl::installRootCert(PCCERT_CONTEXT /*cert*/)
{
    return false;
}

QString CryptPluginImpl::getExpiryWarnings()
{
    return QString();
}

PCCERT_CONTEXT CryptPluginImpl::makeSelfSignedCert(const std::wstring& /*subject*/)
{
    return nullptr;
}

StoreCertList CryptPluginImpl::getStoreCerts(const QString& /*storeName*/)
{
    return StoreCertList();
}

PCCERT_CONTEXT CryptPluginImpl::findAddressBookCert(const QString& /*thumbprint*/)
{
    return nullptr;
}

CertAttributes CryptPluginImpl::getCertAttributes(PCCERT_CONTEXT /*cert*/)
{
    return CertAttributes();
}

void CryptPluginImpl::findCerts(const CertSearchParams& /*params*/, QList<PCCERT_CONTEXT>& /*certs*/)
{
    
}
