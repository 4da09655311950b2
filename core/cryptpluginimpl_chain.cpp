#include "cryptpluginimpl.h"

PCCRL_CONTEXT CryptPluginImpl::downloadCrl(PCCERT_CONTEXT /*cert*/)
{
    return nullptr;
}

bool CryptPluginImpl::checkTheirCertChain(ReceiverCertificate* /*receiver*/, QString* /*report*/)
{
    return false;
}

bool CryptPluginImpl::checkCertChain(PCCERT_CONTEXT /*cert*/, QString* /*report*/)
{
    return false;
}

PCCERT_CONTEXT CryptPluginImpl::downloadTheirIssuerCert(ReceiverCertificate* /*receiver*/)
{
    return nullptr;
}

PCCERT_CONTEXT CryptPluginImpl::downloadIssuerCert(PCCERT_CONTEXT /*cert*/)
{
    return nullptr;
}
