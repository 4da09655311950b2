#include "cryptpluginimpl.h"

bool CryptPluginImpl::addTheirCertFromData(const QByteArray& /*data*/, ReceiverCertificate* /*receiver*/)
{
    return false;
}

bool CryptPluginImpl::addTheirCertFromFile(const QString& /*fileName*/, ReceiverCertificate* /*receiver*/)
{
    return false;
}

void CryptPluginImpl::addTheirCert(ReceiverCertificate* /*receiver*/)
{
    
}

bool CryptPluginImpl::replaceTheirCert(const QString& /*fileName*/, ReceiverCertificate* /*receiver*/)
{
    return false;
}

bool CryptPluginImpl::removeTheirCert(ReceiverCertificate* /*receiver*/)
{
    return false;
}

QByteArray CryptPluginImpl::getTheirCertPem(int /*type*/, const QString& /*receiverId*/)
{
    return QByteArray();
}

QByteArray CryptPluginImpl::getTheirCertBase64(int /*type*/, const QString& /*receiverId*/)
{
    return QByteArray();
}

QString CryptPluginImpl::saveTheirCertToTemp(int /*id*/)
{
    return QString();
}

QString CryptPluginImpl::getTheirCertName(ReceiverCertificate* /*receiver*/, DWORD /*nameType*/, DWORD /*flags*/, void* /*typePara*/)
{
    return QString();
}

QString CryptPluginImpl::getCertName(PCCERT_CONTEXT /*cert*/, DWORD /*nameType*/, DWORD /*flags*/, void* /*typePara*/)
{
    return QString();
}
