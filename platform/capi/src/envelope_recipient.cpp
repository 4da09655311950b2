// Recipient lookup and content-key unwrapping for CryptDecryptMessage.
#include "envelope_recipient.h"
#include "decode_layout.h"
#include "envelope_internal.h"
#include "msg_der.h"
#include "osslfree.h"

#include <openssl/err.h>

#include <memory>

namespace capi {

namespace {

using CertHolder = std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)>;

// A recipient that a certificate of the stores with its private key answers to.
struct Match
{
    CMS_RecipientInfo* info = nullptr;
    CMS_RecipientEncryptedKey* agreed = nullptr;  // the recipient key of a key-agreement recipient
    PCCERT_CONTEXT cert = nullptr;                // new reference
    EVP_PKEY* key = nullptr;                      // new reference
};

bool answers(CMS_RecipientInfo* info, CMS_RecipientEncryptedKey* agreed, X509* cert)
{
    return agreed ? CMS_RecipientEncryptedKey_cert_cmp(agreed, cert) == 0
                  : CMS_RecipientInfo_ktri_cert_cmp(info, cert) == 0;
}

// The first certificate of the stores that the recipient answers to and that has its private key.
bool findKey(CMS_RecipientInfo* info, CMS_RecipientEncryptedKey* agreed, const HCERTSTORE* stores, DWORD count,
             Match* match)
{
    for (DWORD s = 0; s < count; ++s) {
        for (PCCERT_CONTEXT cert : storeCertificates(stores[s])) {
            X509* x509 = certX509(cert);
            EVP_PKEY* key = !match->cert && x509 && answers(info, agreed, x509) ? certPrivateKey(cert) : nullptr;
            if (key) {
                *match = {info, agreed, cert, key};
                continue;
            }
            CertFreeCertificateContext(cert);
        }
        if (match->cert)
            return true;
    }
    return false;
}

bool findRecipient(CMS_ContentInfo* cms, const HCERTSTORE* stores, DWORD count, Match* match)
{
    STACK_OF(CMS_RecipientInfo)* infos = CMS_get0_RecipientInfos(cms);
    for (int r = 0; r < sk_CMS_RecipientInfo_num(infos); ++r) {
        CMS_RecipientInfo* info = sk_CMS_RecipientInfo_value(infos, r);
        const int type = CMS_RecipientInfo_type(info);
        if (type == CMS_RECIPINFO_TRANS && findKey(info, nullptr, stores, count, match))
            return true;
        if (type != CMS_RECIPINFO_AGREE)
            continue;
        STACK_OF(CMS_RecipientEncryptedKey)* keys = CMS_RecipientInfo_kari_get0_reks(info);
        for (int k = 0; k < sk_CMS_RecipientEncryptedKey_num(keys); ++k) {
            if (findKey(info, sk_CMS_RecipientEncryptedKey_value(keys, k), stores, count, match))
                return true;
        }
    }
    return false;
}

// The certificate of a key-agreement originator named by issuer and serial number or key identifier: from the
// message's certificates, else from the stores (new reference, null when neither has it).
X509* findOriginator(CMS_ContentInfo* cms, CMS_RecipientInfo* info, const HCERTSTORE* stores, DWORD count)
{
    std::unique_ptr<STACK_OF(X509), OsslFree> carried(CMS_get1_certs(cms));
    for (int i = 0; carried && i < sk_X509_num(carried.get()); ++i) {
        X509* cert = sk_X509_value(carried.get(), i);
        if (CMS_RecipientInfo_kari_orig_id_cmp(info, cert) == 0 && X509_up_ref(cert))
            return cert;
    }
    X509* found = nullptr;
    for (DWORD s = 0; s < count; ++s) {
        for (PCCERT_CONTEXT cert : storeCertificates(stores[s])) {
            X509* x509 = certX509(cert);
            if (!found && x509 && CMS_RecipientInfo_kari_orig_id_cmp(info, x509) == 0 && X509_up_ref(x509))
                found = x509;
            CertFreeCertificateContext(cert);
        }
    }
    ERR_clear_error();
    return found;
}

// True when the originator key a key-agreement recipient carries is a public key the GOST engine can agree on with
// the recipient's key: a point of its curve, of the same algorithm and parameters. Decoded here from a copy of its
// own: the engine, when it cannot use the key during the agreement, frees the message's own key bytes, which the
// message then frees again.
bool originatorKeyUsable(X509_ALGOR* algorithm, ASN1_BIT_STRING* key, EVP_PKEY* recipientKey)
{
    // A public key is a whole number of bytes: a bit string with unused bits is malformed.
    if ((key->flags & ASN1_STRING_FLAG_BITS_LEFT) && (key->flags & 0x07))
        return false;
    der::Bytes info = derOf(algorithm, i2d_X509_ALGOR);
    const der::Bytes bits = derOf(key, i2d_ASN1_BIT_STRING);
    if (info.empty() || bits.empty())
        return false;
    info.insert(info.end(), bits.begin(), bits.end());
    const der::Bytes spki = der::wrap(0x30, info);
    const BYTE* p = spki.data();
    std::unique_ptr<EVP_PKEY, OsslFree> decoded(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
    const bool usable = decoded && EVP_PKEY_get_base_id(decoded.get()) == EVP_PKEY_get_base_id(recipientKey)
                        && EVP_PKEY_parameters_eq(decoded.get(), recipientKey) == 1;
    ERR_clear_error();
    return usable;
}

// OpenSSL's own CMS_decrypt_set1_pkey_and_peer hides a failed key transport (against padding oracles) and later
// decrypts with a random key; the recipient is always known here, so a key that does not unwrap is reported as
// what it is.
bool unwrapTransported(CMS_ContentInfo* cms, const Match& match)
{
    // The recipient takes a reference of its own and drops it when the key is taken back.
    EVP_PKEY_up_ref(match.key);
    CMS_RecipientInfo_set0_pkey(match.info, match.key);
    const bool ok = CMS_RecipientInfo_decrypt(cms, match.info) > 0;
    CMS_RecipientInfo_set0_pkey(match.info, nullptr);
    return ok || fail(NTE_BAD_DATA);
}

bool unwrapAgreed(CMS_ContentInfo* cms, const Match& match, const HCERTSTORE* stores, DWORD count)
{
    if (const DWORD fault = agreementFault(match.info))
        return fail(fault);
    X509_ALGOR* algorithm = nullptr;
    ASN1_BIT_STRING* originatorKey = nullptr;
    ASN1_OCTET_STRING* keyId = nullptr;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    if (!CMS_RecipientInfo_kari_get0_orig_id(match.info, &algorithm, &originatorKey, &keyId, &issuer, &serial))
        return fail(NTE_BAD_DATA);
    // An originator key in the message is what the agreement runs with; an originator named by certificate needs
    // that certificate (the GOST engine must never be left to look for a key the message does not carry).
    if (originatorKey && (!algorithm || !originatorKeyUsable(algorithm, originatorKey, match.key)))
        return fail(NTE_BAD_DATA);
    std::unique_ptr<X509, OsslFree> originator;
    if (!originatorKey) {
        originator.reset(findOriginator(cms, match.info, stores, count));
        if (!originator)
            return fail(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    }
    // The recipient's key context takes references of its own; setting no key frees it.
    bool ok = CMS_RecipientInfo_kari_set0_pkey_and_peer(match.info, match.key, originator.get()) > 0;
    ok = ok && CMS_RecipientInfo_kari_decrypt(cms, match.info, match.agreed) > 0;
    CMS_RecipientInfo_kari_set0_pkey(match.info, nullptr);
    return ok || fail(NTE_BAD_DATA);
}

}  // namespace

PCCERT_CONTEXT unwrapContentKey(CMS_ContentInfo* cms, const HCERTSTORE* stores, DWORD storeCount)
{
    Match match;
    if (!findRecipient(cms, stores, storeCount, &match)) {
        fail(CRYPT_E_NO_DECRYPT_CERT);
        return nullptr;
    }
    CertHolder cert(match.cert, &CertFreeCertificateContext);
    std::unique_ptr<EVP_PKEY, OsslFree> key(match.key);
    const bool ok = match.agreed ? unwrapAgreed(cms, match, stores, storeCount) : unwrapTransported(cms, match);
    ERR_clear_error();
    return ok ? cert.release() : nullptr;
}

}  // namespace capi
