// CryptDecryptMessage: opens an EnvelopedData with the key of a recipient certificate found in the given stores.
#include "envelope_content.h"
#include "envelope_internal.h"
#include "osslfree.h"

#include <openssl/err.h>

#include <openssl/crypto.h>
#include <memory>

namespace capi {

namespace {

// The first key-transport recipient whose issuer and serial number match a certificate of the stores that has a
// private key; returns that certificate (new reference), its key and the recipient.
PCCERT_CONTEXT findRecipient(CMS_ContentInfo* cms, const CRYPT_DECRYPT_MESSAGE_PARA* para, EVP_PKEY** key,
                             CMS_RecipientInfo** recipient)
{
    STACK_OF(CMS_RecipientInfo)* infos = CMS_get0_RecipientInfos(cms);
    for (int r = 0; r < sk_CMS_RecipientInfo_num(infos); ++r) {
        CMS_RecipientInfo* info = sk_CMS_RecipientInfo_value(infos, r);
        if (CMS_RecipientInfo_type(info) != CMS_RECIPINFO_TRANS)
            continue;
        for (DWORD s = 0; s < para->cCertStore; ++s) {
            PCCERT_CONTEXT found = nullptr;
            for (PCCERT_CONTEXT cert : storeCertificates(para->rghCertStore[s])) {
                X509* x509 = certX509(cert);
                if (!found && x509 && CMS_RecipientInfo_ktri_cert_cmp(info, x509) == 0) {
                    if (EVP_PKEY* pkey = certPrivateKey(cert)) {
                        *key = pkey;
                        found = cert;
                        continue;
                    }
                }
                CertFreeCertificateContext(cert);
            }
            if (found) {
                *recipient = info;
                return found;
            }
        }
    }
    return nullptr;
}

// Unwraps the content key of the recipient into the message. OpenSSL's own CMS_decrypt_set1_pkey_and_peer hides
// a failed unwrap (against padding oracles) and later decrypts with a random key; we always know the recipient,
// so a key that does not unwrap is reported as what it is.
bool unwrapContentKey(CMS_ContentInfo* cms, CMS_RecipientInfo* recipient, EVP_PKEY* key)
{
    // The recipient takes a reference of its own and drops it when the key is taken back.
    EVP_PKEY_up_ref(key);
    CMS_RecipientInfo_set0_pkey(recipient, key);
    const bool ok = CMS_RecipientInfo_decrypt(cms, recipient) > 0;
    CMS_RecipientInfo_set0_pkey(recipient, nullptr);
    ERR_clear_error();
    return ok;
}

}  // namespace

}  // namespace capi

BOOL CryptDecryptMessage(PCRYPT_DECRYPT_MESSAGE_PARA pDecryptPara, const BYTE* pbEncryptedBlob, DWORD cbEncryptedBlob,
                         BYTE* pbDecrypted, DWORD* pcbDecrypted, PCCERT_CONTEXT* ppXchgCert)
{
    using namespace capi;
    if (ppXchgCert)
        *ppXchgCert = nullptr;
    if (!pDecryptPara || !pcbDecrypted || !pbEncryptedBlob || (pDecryptPara->cCertStore && !pDecryptPara->rghCertStore))
        return fail(E_INVALIDARG);
    if (!ensureGostEngine())
        return fail(NTE_PROV_TYPE_NOT_DEF);

    EnvelopeParts parts;
    splitEnvelope(pbEncryptedBlob, cbEncryptedBlob, &parts);
    const BYTE* p = parts.shell.data();
    std::unique_ptr<CMS_ContentInfo, OsslFree> cms(
        d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(parts.shell.size())));
    ERR_clear_error();
    if (!cms || p != parts.shell.data() + parts.shell.size())
        return fail(CRYPT_E_ASN1_BADTAG);
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_enveloped)
        return fail(CRYPT_E_INVALID_MSG_TYPE);
    if (!envelopeParametersSound(pbEncryptedBlob, cbEncryptedBlob))
        return fail(NTE_BAD_DATA);

    size_t contentLen = parts.contentLen;
    if (!parts.content) {
        ASN1_OCTET_STRING** embedded = CMS_get0_content(cms.get());
        if (!embedded || !*embedded)
            return fail(CRYPT_E_MSG_ERROR);
        contentLen = static_cast<size_t>(ASN1_STRING_length(*embedded));
    }
    if (contentLen > 0xFFFFFFFFu)
        return fail(CRYPT_E_BAD_LEN);

    EVP_PKEY* rawKey = nullptr;
    CMS_RecipientInfo* recipient = nullptr;
    PCCERT_CONTEXT cert = findRecipient(cms.get(), pDecryptPara, &rawKey, &recipient);
    std::unique_ptr<EVP_PKEY, OsslFree> key(rawKey);
    if (!cert)
        return fail(CRYPT_E_NO_DECRYPT_CERT);
    std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> certHolder(cert,
                                                                                          &CertFreeCertificateContext);
    if (!unwrapContentKey(cms.get(), recipient, key.get()))
        return fail(NTE_BAD_DATA);

    // The content cipher is started on the sizing call too, so that a content it does not decrypt is refused there.
    ContentDecryption content;
    if (!content.start(cms.get()))
        return FALSE;

    // Every content cipher let through gives a plaintext exactly as long as the encrypted content.
    if (!pbDecrypted || *pcbDecrypted < contentLen) {
        const bool sizing = !pbDecrypted;
        *pcbDecrypted = static_cast<DWORD>(contentLen);
        if (!sizing)
            return fail(ERROR_MORE_DATA);
        if (ppXchgCert)
            *ppXchgCert = CertDuplicateCertificateContext(cert);
        return TRUE;
    }

    const BYTE* encrypted = parts.content;
    if (!encrypted)
        encrypted = ASN1_STRING_get0_data(*CMS_get0_content(cms.get()));
    if (!content.update(encrypted, contentLen, pbDecrypted) || !content.finish()) {
        // A content whose check value does not match is not handed out, not even in part.
        OPENSSL_cleanse(pbDecrypted, contentLen);
        return FALSE;
    }
    *pcbDecrypted = static_cast<DWORD>(contentLen);
    if (ppXchgCert)
        *ppXchgCert = CertDuplicateCertificateContext(cert);
    return TRUE;
}
