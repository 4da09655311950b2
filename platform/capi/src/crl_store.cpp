/*
 * Adds, finds, enumerates and deletes CRLs in a certificate store. Each search takes a snapshot of
 * the store's CRL list through storeCrlItems. nextCrl walks that snapshot from a given position
 * and returns a new context tagged with the item's index. positionAfter turns that index into the
 * starting point of the next call. CertGetCRLFromStore, CertEnumCRLsInStore and
 * CertDeleteCRLFromStore all free the context passed to them, so a caller passes it in instead of
 * freeing it.
 */
#include "capi_core.h"
#include "crl_internal.h"

#include <openssl/err.h>

namespace capi {

namespace {

bool sameIssuer(X509_CRL* a, X509_CRL* b)
{
    // False when either CRL failed to parse.
    return a && b && X509_NAME_cmp(X509_CRL_get_issuer(a), X509_CRL_get_issuer(b)) == 0;
}

// The next CRL of the store after position `from` for which `accept` holds, as a new context with the store.
template <typename Accept>
PCCRL_CONTEXT nextCrl(HCERTSTORE store, size_t from, Accept accept)
{
    // The snapshot keeps the list fixed during this walk even if the store changes.
    const std::shared_ptr<const CrlList> crls = storeCrlItems(store);
    for (size_t i = from; i < crls->size(); ++i) {
        const CrlItem& item = *(*crls)[i];
        if (!item.crl || !accept(item.crl))
            continue;
        const std::shared_ptr<CrlData> data = item.contextData();
        // An item whose bytes fail to decode is skipped and the search goes on.
        PCCRL_CONTEXT ctx = data ? newCrlContext(data, store) : nullptr;
        if (ctx) {
            crlImpl(ctx)->index = i;
            return ctx;
        }
    }
    SetLastError(DWORD(CRYPT_E_NOT_FOUND));
    return nullptr;
}

size_t positionAfter(PCCRL_CONTEXT prev)
{
    // For example, a previous context at index 2 resumes the search at 3; with no previous context
    // the search starts at 0.
    return prev ? crlImpl(prev)->index + 1 : 0;
}

}  // namespace

}  // namespace capi

using namespace capi;

BOOL CertAddCRLContextToStore(HCERTSTORE hCertStore, PCCRL_CONTEXT pCrlContext, DWORD dwAddDisposition,
                              PCCRL_CONTEXT* ppStoreContext)
{
    if (ppStoreContext)
        *ppStoreContext = nullptr;
    // Dispositions outside the range from CERT_STORE_ADD_NEW to CERT_STORE_ADD_NEWER are rejected.
    if (!pCrlContext || dwAddDisposition < CERT_STORE_ADD_NEW || dwAddDisposition > CERT_STORE_ADD_NEWER)
        return fail(DWORD(E_INVALIDARG));
    if (!storeFromHandle(hCertStore))
        return FALSE;
    X509_CRL* added = crlImpl(pCrlContext)->data->crl;

    // A CRL of the same issuer already in the store is the existing one.
    std::vector<std::vector<BYTE>> existing;
    const std::shared_ptr<const CrlList> crls = storeCrlItems(hCertStore);
    for (const std::shared_ptr<const CrlItem>& item : *crls) {
        const std::vector<BYTE>& der = item->der;
        if (!sameIssuer(item->crl, added))
            continue;
        // With ADD_NEWER, an existing same-issuer CRL whose this-update is equal or later stops
        // the call with CRYPT_E_EXISTS and returns that existing CRL when asked.
        if (dwAddDisposition == CERT_STORE_ADD_NEWER
            && ASN1_TIME_compare(X509_CRL_get0_lastUpdate(item->crl), X509_CRL_get0_lastUpdate(added)) >= 0) {
            if (ppStoreContext)
                *ppStoreContext = newCrlContext(der.data(), DWORD(der.size()), hCertStore);
            return fail(DWORD(CRYPT_E_EXISTS));
        }
        // Every other same-issuer CRL is collected, for the checks below and for later deletion.
        existing.push_back(der);
    }
    if (!existing.empty()) {
        if (dwAddDisposition == CERT_STORE_ADD_NEW)
            return fail(DWORD(CRYPT_E_EXISTS));
        if (dwAddDisposition == CERT_STORE_ADD_USE_EXISTING) {
            if (ppStoreContext)
                *ppStoreContext = newCrlContext(existing.front().data(), DWORD(existing.front().size()), hCertStore);
            return TRUE;
        }
    }
    const std::vector<BYTE>& der = crlImpl(pCrlContext)->data->der;
    // The add happens before any deletion, so a failed add leaves the existing CRLs in place.
    if (!storeAddCrl(hCertStore, der))
        return FALSE;
    if (dwAddDisposition != CERT_STORE_ADD_ALWAYS) {
        for (const std::vector<BYTE>& old : existing) {
            // The comparison spares an old copy with identical bytes, which may be the entry just
            // stored.
            if (old != der)
                storeDeleteCrl(hCertStore, old);
        }
    }
    if (ppStoreContext)
        *ppStoreContext = newCrlContext(der.data(), DWORD(der.size()), hCertStore);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

PCCRL_CONTEXT CertGetCRLFromStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pIssuerContext, PCCRL_CONTEXT pPrevCrlContext,
                                  DWORD* pdwFlags)
{
    // The position is read before the free, because freeing may delete the impl that holds the
    // index.
    const size_t from = positionAfter(pPrevCrlContext);
    CertFreeCRLContext(pPrevCrlContext);
    const DWORD known = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG;
    // pdwFlags is required, unknown bits are rejected, and a signature check needs an issuer.
    if (!pdwFlags || (*pdwFlags & ~known) || (!pIssuerContext && (*pdwFlags & CERT_STORE_SIGNATURE_FLAG))) {
        SetLastError(DWORD(E_INVALIDARG));
        return nullptr;
    }
    if (!storeFromHandle(hCertStore))
        return nullptr;
    X509* issuer = pIssuerContext ? certX509(pIssuerContext) : nullptr;
    if (pIssuerContext && !issuer) {
        SetLastError(DWORD(E_INVALIDARG));
        return nullptr;
    }
    // With no issuer, every parsed CRL matches.
    PCCRL_CONTEXT found = nextCrl(hCertStore, from, [issuer](X509_CRL* crl) {
        return !issuer || X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer)) == 0;
    });
    if (!found)
        return nullptr;
    // Each check asked for clears its flag when it passes.
    X509_CRL* crl = crlImpl(found)->data->crl;
    // A failed check leaves its bit set for the caller to read. For example, with both bits asked,
    // a good signature on an expired CRL comes back with only CERT_STORE_TIME_VALIDITY_FLAG set.
    if ((*pdwFlags & CERT_STORE_SIGNATURE_FLAG) && crlSignedBy(crl, issuer))
        *pdwFlags &= ~DWORD(CERT_STORE_SIGNATURE_FLAG);
    if ((*pdwFlags & CERT_STORE_TIME_VALIDITY_FLAG) && crlTimeValid(crl, time(nullptr)))
        *pdwFlags &= ~DWORD(CERT_STORE_TIME_VALIDITY_FLAG);
    return found;
}

PCCRL_CONTEXT CertEnumCRLsInStore(HCERTSTORE hCertStore, PCCRL_CONTEXT pPrevCrlContext)
{
    const size_t from = positionAfter(pPrevCrlContext);
    CertFreeCRLContext(pPrevCrlContext);
    if (!storeFromHandle(hCertStore))
        return nullptr;
    // Accepts every parsed CRL, so the walk visits them in list order.
    return nextCrl(hCertStore, from, [](X509_CRL*) { return true; });
}

BOOL CertDeleteCRLFromStore(PCCRL_CONTEXT pCrlContext)
{
    if (!pCrlContext)
        return fail(DWORD(E_INVALIDARG));
    // The store is duplicated and the bytes copied before the free, since the free may destroy the
    // context and the store reference it holds.
    HCERTSTORE store = pCrlContext->hCertStore ? CertDuplicateStore(pCrlContext->hCertStore) : nullptr;
    const std::vector<BYTE> der = crlImpl(pCrlContext)->data->der;
    // The context is freed even when the delete below fails.
    CertFreeCRLContext(pCrlContext);
    if (!store)
        return fail(DWORD(E_INVALIDARG));
    const BOOL deleted = storeDeleteCrl(store, der);
    // The delete's error is saved across CertCloseStore, so the caller sees the delete's error
    // rather than one left by closing the store.
    const DWORD error = GetLastError();
    CertCloseStore(store, 0);
    SetLastError(error);
    return deleted;
}
