/*
 * Builds the single-chain CERT_CHAIN_CONTEXT that the chain engine hands out, attaches revocation
 * data to it and frees it. newChainContext lays everything out in one ChainContextImpl: the public
 * header, the simple chain and the element pointers all point into that same allocation. The
 * handle returned is the address of the impl's first member, which is why setEndRevocation and
 * CertFreeCertificateChain can cast it back. setEndRevocation is optional and runs after
 * construction. CertFreeCertificateChain releases each certificate context, any attached CRL
 * context and the impl.
 */
#include "chain_internal.h"

#include <cstring>

namespace capi {

PCCERT_CHAIN_CONTEXT newChainContext(const std::vector<PCCERT_CONTEXT>& certs,
                                     const std::vector<CERT_TRUST_STATUS>& status, DWORD chainErrors)
{
    auto* impl = new ChainContextImpl;
    // Sized before the loop so the vector never reallocates, because elementPtrs and rgpElement
    // keep addresses of these elements.
    impl->elements.resize(certs.size());
    DWORD errors = chainErrors;
    // status is indexed in step with certs, so it must hold at least certs.size() entries.
    for (size_t i = 0; i < certs.size(); ++i) {
        CERT_CHAIN_ELEMENT& element = impl->elements[i];
        element.cbSize = sizeof(CERT_CHAIN_ELEMENT);
        element.pCertContext = certs[i];
        element.TrustStatus = status[i];
        // For example, element errors 0x1 and 0x8 with chainErrors 0x20 give a chain status of
        // 0x29 on both the simple chain and the context.
        errors |= status[i].dwErrorStatus;
        impl->elementPtrs.push_back(&element);
    }
    impl->simple.cbSize = sizeof(CERT_SIMPLE_CHAIN);
    impl->simple.TrustStatus.dwErrorStatus = errors;
    impl->simple.cElement = DWORD(certs.size());
    impl->simple.rgpElement = impl->elementPtrs.data();
    impl->simplePtr = &impl->simple;
    impl->pub.cbSize = sizeof(CERT_CHAIN_CONTEXT);
    impl->pub.TrustStatus.dwErrorStatus = errors;
    impl->pub.cChain = 1;
    // rgpChain is a one-entry array made of simplePtr inside the impl, so it lives exactly as long
    // as the chain context.
    impl->pub.rgpChain = &impl->simplePtr;
    return &impl->pub;
}

void setEndRevocation(PCCERT_CHAIN_CONTEXT chain, const std::shared_ptr<CrlData>& crl, bool revoked)
{
    auto* impl = reinterpret_cast<ChainContextImpl*>(const_cast<CERT_CHAIN_CONTEXT*>(chain));
    // Without a CRL or an end element nothing is attached, and the end element's pRevocationInfo
    // stays null.
    if (!crl || impl->elements.empty())
        return;
    CERT_REVOCATION_CRL_INFO& crlInfo = impl->revocationCrl;
    crlInfo.cbSize = sizeof(CERT_REVOCATION_CRL_INFO);
    // This CRL context holds a share of the CrlData; CertFreeCertificateChain releases it.
    crlInfo.pBaseCrlContext = newCrlContext(crl, nullptr);
    const CRYPT_INTEGER_BLOB& serial = impl->elements[0].pCertContext->pCertInfo->SerialNumber;
    // The found entry points into crl->entries, which the CRL context above keeps alive. When
    // revoked is false, pCrlEntry stays null.
    for (CRL_ENTRY& entry : crl->entries) {
        if (revoked && entry.SerialNumber.cbData == serial.cbData
            && std::memcmp(entry.SerialNumber.pbData, serial.pbData, serial.cbData) == 0) {
            crlInfo.pCrlEntry = &entry;
            break;
        }
    }
    CERT_REVOCATION_INFO& info = impl->revocation;
    info.cbSize = sizeof(CERT_REVOCATION_INFO);
    info.dwRevocationResult = revoked ? DWORD(CRYPT_E_REVOKED) : 0;
    info.pCrlInfo = &crlInfo;
    impl->elements[0].pRevocationInfo = &info;
}

}  // namespace capi

void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext)
{
    if (!pChainContext)
        return;
    auto* impl = reinterpret_cast<capi::ChainContextImpl*>(const_cast<CERT_CHAIN_CONTEXT*>(pChainContext));
    for (const CERT_CHAIN_ELEMENT& element : impl->elements)
        CertFreeCertificateContext(element.pCertContext);
    // pBaseCrlContext is null unless setEndRevocation attached a list, and CertFreeCRLContext
    // ignores null.
    CertFreeCRLContext(impl->revocationCrl.pBaseCrlContext);
    delete impl;
}
