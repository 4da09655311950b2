#include "cryptpluginimpl.h"

bool CryptPluginImpl::isTheirCertQualified(ReceiverCertificate* /*receiver*/)
{
    return false;
}

bool CryptPluginImpl::checkQualified(PCCERT_CONTEXT /*cert*/, QString* /*issuerLabel*/, QString* /*report*/)
{
    return false;
}
