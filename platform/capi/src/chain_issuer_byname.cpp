// The issuer of a certificate that OpenSSL's look-up passed over. OpenSSL takes an issuer only when its name and
// its key identifier both match the certificate's, so a certificate whose key identifier or another extension was
// changed after its issuer signed it ends a partial chain, although its issuer is at hand. Looked up by name alone,
// the issuer shows what the chain engine of the platform reports: the certificate's signature does not hold.
#include "chain_internal.h"
#include "signature_cache.h"

namespace capi {

PCCERT_CONTEXT issuerDenyingSignature(X509* cert, const std::vector<PCCERT_CONTEXT>& candidates)
{
    PCCERT_CONTEXT first = nullptr;
    for (PCCERT_CONTEXT c : candidates) {
        X509* candidate = certX509(c);
        if (!candidate || X509_cmp(candidate, cert) == 0
            || X509_NAME_cmp(X509_get_subject_name(candidate), X509_get_issuer_name(cert)) != 0)
            continue;
        if (certSignedBy(cert, candidate))
            return nullptr;
        if (!first)
            first = c;
    }
    return first;
}

}  // namespace capi
