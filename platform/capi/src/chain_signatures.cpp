// The chain engine's check of the built chain's signatures and validity periods (X509_STORE_CTX's verify step),
// as OpenSSL's own does it, except that a certificate whose signature verified with the same issuer key before
// is not verified again (signature_cache.h): a folder of one signer's files checks its certificate once.
#include "chain_internal.h"
#include "signature_cache.h"

#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace capi {

namespace {

// Reports a problem to the context's callback; false when the callback stops the verification.
bool report(X509_STORE_CTX* ctx, X509* cert, int depth, int error)
{
    X509_STORE_CTX_set_error_depth(ctx, depth);
    X509_STORE_CTX_set_current_cert(ctx, cert);
    X509_STORE_CTX_set_error(ctx, error);
    return X509_STORE_CTX_get_verify_cb(ctx)(0, ctx) != 0;
}

// The certificate's validity period at the verification time.
bool checkTime(X509_STORE_CTX* ctx, X509* cert, int depth)
{
    const X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    const unsigned long flags = X509_VERIFY_PARAM_get_flags(param);
    if (!(flags & X509_V_FLAG_USE_CHECK_TIME) && (flags & X509_V_FLAG_NO_CHECK_TIME))
        return true;
    time_t at = X509_VERIFY_PARAM_get_time(param);
    time_t* when = (flags & X509_V_FLAG_USE_CHECK_TIME) ? &at : nullptr;
    int cmp = X509_cmp_time(X509_get0_notBefore(cert), when);
    if (cmp == 0 && !report(ctx, cert, depth, X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD))
        return false;
    if (cmp > 0 && !report(ctx, cert, depth, X509_V_ERR_CERT_NOT_YET_VALID))
        return false;
    cmp = X509_cmp_time(X509_get0_notAfter(cert), when);
    if (cmp == 0 && !report(ctx, cert, depth, X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD))
        return false;
    if (cmp < 0 && !report(ctx, cert, depth, X509_V_ERR_CERT_HAS_EXPIRED))
        return false;
    return true;
}

// The issuer's signature on the certificate below it, and the issuer's right to sign certificates.
bool checkSignature(X509_STORE_CTX* ctx, X509* cert, X509* issuer, int depth)
{
    if (X509_check_issued(issuer, cert) == X509_V_ERR_KEYUSAGE_NO_CERTSIGN
        && !report(ctx, issuer, depth + 1, X509_V_ERR_KEYUSAGE_NO_CERTSIGN))
        return false;
    if (!X509_get0_pubkey(issuer))
        return report(ctx, issuer, depth + 1, X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY);
    if (!certSignedBy(cert, issuer))
        return report(ctx, cert, depth, X509_V_ERR_CERT_SIGNATURE_FAILURE);
    return true;
}

}  // namespace

int verifyChainSignatures(X509_STORE_CTX* ctx)
{
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx);
    int n = sk_X509_num(chain) - 1;
    if (n < 0)
        return 0;
    X509* issuer = sk_X509_value(chain, n);
    X509* cert = issuer;
    // The top of the chain is checked for its validity period (not its signature) when it is self-issued or a
    // partial chain is allowed. Otherwise the chain stops short of the top's issuer: the top serves only as the
    // issuer of the certificate below it, and a chain of one such certificate cannot be verified at all.
    const unsigned long flags = X509_VERIFY_PARAM_get_flags(X509_STORE_CTX_get0_param(ctx));
    if (!X509_STORE_CTX_get_check_issued(ctx)(ctx, issuer, issuer) && !(flags & X509_V_FLAG_PARTIAL_CHAIN)) {
        if (n == 0)
            return report(ctx, issuer, 0, X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE) ? 1 : 0;
        cert = sk_X509_value(chain, --n);
    }
    for (;;) {
        if (cert != issuer && !checkSignature(ctx, cert, issuer, n))
            return 0;
        if (!checkTime(ctx, cert, n))
            return 0;
        X509_STORE_CTX_set_error_depth(ctx, n);
        X509_STORE_CTX_set_current_cert(ctx, cert);
        if (!X509_STORE_CTX_get_verify_cb(ctx)(1, ctx))
            return 0;
        if (--n < 0)
            break;
        issuer = cert;
        cert = sk_X509_value(chain, n);
    }
    return 1;
}

}  // namespace capi
