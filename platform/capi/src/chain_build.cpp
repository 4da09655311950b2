// CertGetCertificateChain over OpenSSL's X509_STORE_CTX. Anchors: the ROOT stores; other certificates: CA, MY,
// TRUST and ROOT; CRLs: the same stores. Every certificate problem is recorded (the verification goes on) and
// mapped to the CryptoAPI trust bits. Revocation is checked by this file, not by OpenSSL, and only for the end
// certificate: a CRL counts only when it is signed by the end certificate's issuer in the built chain and is
// current, so a CRL under the issuer's name but another key is never honoured. A requested usage is matched
// against the end certificate's extended key usage. A chain that OpenSSL leaves partial goes on with an issuer found
// by name alone when that issuer denies the top certificate's signature. No network I/O.
#include "capi_core.h"
#include "chain_internal.h"
#include "crl_internal.h"
#include "signature_cache.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <map>
#include <memory>
#include <string>

namespace capi {

namespace {

const DWORD kRevocationFlags = CERT_CHAIN_REVOCATION_CHECK_END_CERT | CERT_CHAIN_REVOCATION_CHECK_CHAIN
                               | CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;

struct Problem
{
    int depth;
    int error;
};

DWORD trustBit(int error)
{
    switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return CERT_TRUST_IS_NOT_TIME_VALID;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        return CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
        return CERT_TRUST_IS_UNTRUSTED_ROOT;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return CERT_TRUST_IS_PARTIAL_CHAIN;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
        return CERT_TRUST_INVALID_EXTENSION;
    default:
        // Usage, constraints and anything else OpenSSL objects to: the chain is not fit for use.
        return CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
    }
}

int onVerify(int ok, X509_STORE_CTX* ctx)
{
    if (!ok) {
        auto* problems = static_cast<std::vector<Problem>*>(X509_STORE_CTX_get_app_data(ctx));
        problems->push_back({X509_STORE_CTX_get_error_depth(ctx), X509_STORE_CTX_get_error(ctx)});
    }
    return 1;
}

// A certificate signed with its own key (checked once per process for the same certificate: a folder of
// signatures by one signer meets the same root on every chain).
bool selfSigned(X509* cert)
{
    return X509_NAME_cmp(X509_get_subject_name(cert), X509_get_issuer_name(cert)) == 0 && certSignedBy(cert, cert);
}

// What the chain is built from: certificate contexts by role and the DER CRLs of the stores.
struct Material
{
    std::vector<PCCERT_CONTEXT> anchors;
    std::vector<PCCERT_CONTEXT> others;
    CrlList crls;

    ~Material()
    {
        for (PCCERT_CONTEXT c : anchors)
            CertFreeCertificateContext(c);
        for (PCCERT_CONTEXT c : others)
            CertFreeCertificateContext(c);
    }

    // The store's certificates (into anchors or others) and its CRLs, from one look at the store.
    void take(HCERTSTORE store, std::vector<PCCERT_CONTEXT>* into)
    {
        if (!store)
            return;
        std::vector<PCCERT_CONTEXT> certs;
        std::shared_ptr<const CrlList> list;
        storeContents(store, &certs, &list);
        into->insert(into->end(), certs.begin(), certs.end());
        crls.insert(crls.end(), list->begin(), list->end());
    }

    void takeSystem(const char16_t* name, DWORD location, std::vector<PCCERT_CONTEXT>* into)
    {
        HCERTSTORE store =
            CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0, location | CERT_STORE_READONLY_FLAG, name);
        take(store, into);
        if (store)
            CertCloseStore(store, 0);
    }
};

struct Revocation
{
    DWORD status = 0;
    std::shared_ptr<const CrlItem> decidedBy;  // the issuer's current list that lists the certificate, or the first
};

// The end certificate's revocation status from the CRLs of its issuer: CERT_TRUST_IS_REVOKED, 0 when a current
// CRL of the issuer does not list it, or the unknown-status bits when no such CRL is there.
Revocation revocationStatus(X509* cert, X509* issuer, const CrlList& crls, time_t at)
{
    Revocation out;
    for (const std::shared_ptr<const CrlItem>& item : crls) {
        X509_CRL* crl = item->crl;
        if (!crl || !crlTimeValid(crl, at) || !crlSignedBy(*item, issuer))
            continue;
        if (!out.decidedBy)
            out.decidedBy = item;
        X509_REVOKED* entry = nullptr;
        if (X509_CRL_get0_by_cert(crl, &entry, cert) == 1) {
            out.status = CERT_TRUST_IS_REVOKED;
            out.decidedBy = item;
            break;
        }
    }
    ERR_clear_error();
    if (!out.decidedBy)
        out.status = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
    return out;
}

// CERT_TRUST_IS_NOT_VALID_FOR_USAGE when the end certificate's extended key usage (when it has one) lacks the
// requested usages (all of them, or any one for USAGE_MATCH_TYPE_OR).
DWORD usageStatus(X509* cert, const CERT_USAGE_MATCH& requested)
{
    if (requested.Usage.cUsageIdentifier == 0)
        return 0;
    auto* eku = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr));
    if (!eku) {
        ERR_clear_error();
        return 0;
    }
    DWORD matched = 0;
    for (DWORD i = 0; i < requested.Usage.cUsageIdentifier; ++i) {
        ASN1_OBJECT* wanted = OBJ_txt2obj(requested.Usage.rgpszUsageIdentifier[i], 1);
        for (int j = 0; wanted && j < sk_ASN1_OBJECT_num(eku); ++j) {
            if (OBJ_cmp(wanted, sk_ASN1_OBJECT_value(eku, j)) == 0) {
                ++matched;
                break;
            }
        }
        ASN1_OBJECT_free(wanted);
    }
    EXTENDED_KEY_USAGE_free(eku);
    ERR_clear_error();
    const bool ok = requested.dwType == USAGE_MATCH_TYPE_OR ? matched > 0 : matched == requested.Usage.cUsageIdentifier;
    return ok ? 0 : CERT_TRUST_IS_NOT_VALID_FOR_USAGE;
}

// Above zero while the chain of an issuer found by name is built: that chain takes no issuer by name itself, so
// certificates of one name that deny each other's signatures cannot make the look-up go round.
thread_local int s_issuerByNameDepth = 0;

// The chain of the issuer (the same engine, no requested usage, no revocation check) after the chain so far: its
// contexts (new references) and trust status.
void appendIssuerChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT issuer, LPFILETIME time, HCERTSTORE additional,
                       std::vector<PCCERT_CONTEXT>* certs, std::vector<CERT_TRUST_STATUS>* status)
{
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof(para);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    ++s_issuerByNameDepth;
    const BOOL built = CertGetCertificateChain(engine, issuer, time, additional, &para, 0, nullptr, &chain);
    --s_issuerByNameDepth;
    if (!built) {
        certs->push_back(CertDuplicateCertificateContext(issuer));
        status->push_back(CERT_TRUST_STATUS{CERT_TRUST_IS_PARTIAL_CHAIN, 0});
        return;
    }
    const PCERT_SIMPLE_CHAIN simple = chain->rgpChain[0];
    for (DWORD i = 0; i < simple->cElement; ++i) {
        certs->push_back(CertDuplicateCertificateContext(simple->rgpElement[i]->pCertContext));
        status->push_back(simple->rgpElement[i]->TrustStatus);
    }
    CertFreeCertificateChain(chain);
}

}  // namespace

}  // namespace capi

using namespace capi;

BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext, LPFILETIME pTime,
                             HCERTSTORE hAdditionalStore, PCERT_CHAIN_PARA pChainPara, DWORD dwFlags, LPVOID pvReserved,
                             PCCERT_CHAIN_CONTEXT* ppChainContext)
{
    if (ppChainContext)
        *ppChainContext = nullptr;
    // A context without an encoded certificate was not made here and has no certificate behind it.
    X509* end = pCertContext && pCertContext->pbCertEncoded ? certX509(pCertContext) : nullptr;
    if (!end || !pChainPara || pvReserved || !ppChainContext
        || (hChainEngine != HCCE_CURRENT_USER && hChainEngine != HCCE_LOCAL_MACHINE))
        return fail(DWORD(E_INVALIDARG));
    ensureGostEngine();

    Material material;
    std::vector<DWORD> locations{CERT_SYSTEM_STORE_LOCAL_MACHINE};
    if (hChainEngine == HCCE_CURRENT_USER)
        locations.insert(locations.begin(), CERT_SYSTEM_STORE_CURRENT_USER);
    for (DWORD location : locations) {
        const size_t firstRoot = material.anchors.size();
        material.takeSystem(u"ROOT", location, &material.anchors);
        for (const char16_t* name : {u"CA", u"MY", u"TRUST"})
            material.takeSystem(name, location, &material.others);
        // The roots serve as other certificates too, after those of the other stores.
        for (size_t i = firstRoot; i < material.anchors.size(); ++i)
            material.others.push_back(CertDuplicateCertificateContext(material.anchors[i]));
    }
    material.take(hAdditionalStore, &material.others);

    // The contexts the chain's certificates come from, so that elements keep their properties.
    std::map<X509*, PCCERT_CONTEXT> contextOf;
    X509_STORE* trusted = X509_STORE_new();
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    for (PCCERT_CONTEXT c : material.anchors) {
        if (X509* x = certX509(c)) {
            X509_STORE_add_cert(trusted, x);
            contextOf.emplace(x, c);
        }
    }
    for (PCCERT_CONTEXT c : material.others) {
        if (X509* x = certX509(c)) {
            sk_X509_push(untrusted, x);
            contextOf.emplace(x, c);
        }
    }

    time_t at = time(nullptr);
    if (pTime)
        at = time_t((fileTimeTicks(*pTime) - 116444736000000000LL) / 10000000LL);

    std::vector<Problem> problems;
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    STACK_OF(X509)* built = nullptr;
    if (ctx && X509_STORE_CTX_init(ctx, trusted, end, untrusted) == 1) {
        X509_STORE_CTX_set_verify_cb(ctx, onVerify);
        X509_STORE_CTX_set_verify(ctx, verifyChainSignatures);
        X509_STORE_CTX_set_app_data(ctx, &problems);
        X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx), at);
        X509_verify_cert(ctx);
        built = X509_STORE_CTX_get1_chain(ctx);
    }
    if (!built || sk_X509_num(built) == 0) {
        sk_X509_pop_free(built, X509_free);
        X509_STORE_CTX_free(ctx);
        sk_X509_free(untrusted);
        X509_STORE_free(trusted);
        ERR_clear_error();
        return fail(DWORD(CERT_E_CHAINING));
    }

    const int count = sk_X509_num(built);
    std::vector<PCCERT_CONTEXT> certs;
    std::vector<CERT_TRUST_STATUS> status(count, CERT_TRUST_STATUS{0, 0});
    for (int i = 0; i < count; ++i) {
        X509* x = sk_X509_value(built, i);
        PCCERT_CONTEXT c = nullptr;
        if (i == 0) {
            c = CertDuplicateCertificateContext(pCertContext);
        } else if (contextOf.count(x)) {
            c = CertDuplicateCertificateContext(contextOf[x]);
        } else {
            unsigned char* der = nullptr;
            const int len = i2d_X509(x, &der);
            c = len > 0 ? newCertContext(der, DWORD(len)) : nullptr;
            OPENSSL_free(der);
        }
        certs.push_back(c);
        if (selfSigned(x))
            status[i].dwInfoStatus |= CERT_TRUST_IS_SELF_SIGNED;
    }
    DWORD chainErrors = 0;
    for (const Problem& p : problems) {
        if (p.depth >= 0 && p.depth < count)
            status[p.depth].dwErrorStatus |= trustBit(p.error);
        else
            chainErrors |= trustBit(p.error);
    }
    status[0].dwErrorStatus |= usageStatus(end, pChainPara->RequestedUsage);
    // A partial chain whose top has an issuer by name in the stores that does not verify it: the chain goes on
    // with that issuer's own chain and the top's signature is not valid.
    X509* top = sk_X509_value(built, count - 1);
    CERT_TRUST_STATUS& topStatus = status[count - 1];
    if (((topStatus.dwErrorStatus | chainErrors) & CERT_TRUST_IS_PARTIAL_CHAIN) && s_issuerByNameDepth == 0
        && !(topStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED)) {
        if (PCCERT_CONTEXT issuer = issuerDenyingSignature(top, material.others)) {
            topStatus.dwErrorStatus =
                (topStatus.dwErrorStatus & ~CERT_TRUST_IS_PARTIAL_CHAIN) | CERT_TRUST_IS_NOT_SIGNATURE_VALID;
            chainErrors &= ~CERT_TRUST_IS_PARTIAL_CHAIN;
            appendIssuerChain(hChainEngine, issuer, pTime, hAdditionalStore, &certs, &status);
        }
    }

    sk_X509_pop_free(built, X509_free);
    X509_STORE_CTX_free(ctx);
    sk_X509_free(untrusted);
    X509_STORE_free(trusted);
    ERR_clear_error();

    for (PCCERT_CONTEXT c : certs) {
        if (!c) {
            for (PCCERT_CONTEXT other : certs)
                CertFreeCertificateContext(other);
            return fail(DWORD(E_OUTOFMEMORY));
        }
    }
    // Revocation of the end certificate, when asked, against its issuer in the chain (none for a self-signed one;
    // a chain that stops at the end certificate already reports itself as partial).
    Revocation revocation;
    if ((dwFlags & kRevocationFlags) && certs.size() > 1 && !(status[0].dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED)) {
        revocation = revocationStatus(end, certX509(certs[1]), material.crls, at);
        status[0].dwErrorStatus |= revocation.status;
    }
    ERR_clear_error();
    *ppChainContext = newChainContext(certs, status, chainErrors);
    if (revocation.decidedBy)
        setEndRevocation(*ppChainContext, revocation.decidedBy->contextData(),
                         revocation.status == CERT_TRUST_IS_REVOKED);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
