// CryptDecryptMessage: opens an EnvelopedData with the key of a recipient certificate found in the given stores,
// for a key-transport or a key-agreement recipient.
#include "envelope_content.h"
#include "envelope_internal.h"
#include "envelope_recipient.h"
#include "osslfree.h"

#include <openssl/err.h>

#include <openssl/crypto.h>
#include <memory>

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

    PCCERT_CONTEXT cert = unwrapContentKey(cms.get(), pDecryptPara->rghCertStore, pDecryptPara->cCertStore);
    if (!cert)
        return FALSE;
    std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> certHolder(cert,
                                                                                          &CertFreeCertificateContext);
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
    // In place the plaintext goes to the start of the message, before the content it comes from.
    const bool overlaps = pbDecrypted < pbEncryptedBlob + cbEncryptedBlob && pbEncryptedBlob < pbDecrypted + contentLen;
    if (overlaps && pbDecrypted != pbEncryptedBlob)
        return fail(E_INVALIDARG);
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
