// The root a certificate's chain lacks, fetched from a caIssuers address for the question that offers it.
#include "cryptpluginimpl.h"

#include "capihandles.h"
#include "cryptpluginimpl_msgutil.h"

namespace {

// Names itself as issuer and its own key verifies it.
bool selfSigned(PCCERT_CONTEXT cert)
{
    return CertCompareCertificateName(X509_ASN_ENCODING, &cert->pCertInfo->Subject, &cert->pCertInfo->Issuer)
           && CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                                const_cast<CERT_CONTEXT*>(cert), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                                const_cast<CERT_CONTEXT*>(cert), 0, nullptr);
}

// The last certificate the stores let the chain reach, when the chain stops there without a root.
PCCERT_CONTEXT partialChainTop(PCCERT_CONTEXT cert)
{
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!msgutil::buildChain(cert, &chain))
        return nullptr;
    PCCERT_CONTEXT top = nullptr;
    if ((chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_PARTIAL_CHAIN) && chain->cChain > 0) {
        const PCERT_SIMPLE_CHAIN simple = chain->rgpChain[chain->cChain - 1];
        if (simple->cElement > 0)
            top = CertDuplicateCertificateContext(simple->rgpElement[simple->cElement - 1]->pCertContext);
    }
    CertFreeCertificateChain(chain);
    return top;
}

}  // namespace

PCCERT_CONTEXT CryptPluginImpl::downloadRootCert(PCCERT_CONTEXT cert, ChainProblem problem)
{
    if (!cert)
        return nullptr;
    if (problem == ChainProblem::RootMissing)
        return downloadIssuerCert(cert);
    if (problem != ChainProblem::Other)
        return nullptr;
    const CertContextHandle top(partialChainTop(cert));
    if (!top)
        return nullptr;
    // Only a root is offered: an intermediate authority served there would still leave the chain without one.
    CertContextHandle issuer(downloadIssuerCert(top.get()));
    if (!issuer || !selfSigned(issuer.get())) {
        if (issuer)
            qWarning("The issuer served for the top of a partial chain is not a root");
        return nullptr;
    }
    return issuer.release();
}

PCCERT_CONTEXT CryptPluginImpl::downloadTheirRootCert(ReceiverCertificate* receiver, ChainProblem problem)
{
    const CertContextHandle cert(findTheirCert(receiver));
    return cert ? downloadRootCert(cert.get(), problem) : nullptr;
}
