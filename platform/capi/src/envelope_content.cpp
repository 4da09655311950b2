// The content cipher of an EnvelopedData, driven so that the GOST content ciphers decrypt what other GOST software
// encrypts, whatever its size.
#include "envelope_content.h"

#include <openssl/err.h>

#include <climits>
#include <cstring>
#include <vector>

namespace capi {

namespace {

bool isAcpkm(int nid)
{
    return nid == NID_magma_ctr_acpkm || nid == NID_magma_ctr_acpkm_omac || nid == NID_kuznyechik_ctr_acpkm
           || nid == NID_kuznyechik_ctr_acpkm_omac;
}

// Makes OpenSSL report a content key of the wrong length for the cipher, where it would otherwise decrypt with a
// random key and report success. The flag can only be set through CMS_decrypt, which wants a content to be present:
// a message whose content is fed separately is given an empty one for the call.
void reportWrongKeyLength(CMS_ContentInfo* cms)
{
    ASN1_OCTET_STRING** content = CMS_get0_content(cms);
    if (!content)
        return;
    const bool standIn = !*content;
    if (standIn)
        *content = ASN1_OCTET_STRING_new();
    CMS_decrypt(cms, nullptr, nullptr, nullptr, nullptr, CMS_DEBUG_DECRYPT);
    if (standIn) {
        ASN1_OCTET_STRING_free(*content);
        *content = nullptr;
    }
    ERR_clear_error();
}

}  // namespace

size_t acpkmSectionSize(int cipherNid)
{
    if (cipherNid == NID_magma_ctr_acpkm || cipherNid == NID_magma_ctr_acpkm_omac)
        return 8 * 1024;
    if (cipherNid == NID_kuznyechik_ctr_acpkm || cipherNid == NID_kuznyechik_ctr_acpkm_omac)
        return 256 * 1024;
    return 0;
}

bool setAcpkmSectionSize(EVP_CIPHER_CTX* ctx, size_t sectionSize)
{
    const bool ok = sectionSize <= INT_MAX
                    && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_KEY_MESH, static_cast<int>(sectionSize), nullptr) > 0;
    ERR_clear_error();
    return ok;
}

bool ContentDecryption::start(CMS_ContentInfo* cms)
{
    reportWrongKeyLength(cms);
    // The content itself is fed to update, so the chain reads from nothing; CMS_dataInit initialises the cipher
    // with the message's parameters and the unwrapped key (and wipes the key from the message).
    BIO* none = BIO_new(BIO_s_null());
    BIO* chain = none ? CMS_dataInit(cms, none) : nullptr;
    if (!chain) {
        BIO_free(none);
        ERR_clear_error();
        return fail(NTE_BAD_DATA);
    }
    m_chain.reset(chain);
    BIO* cipherBio = BIO_find_type(chain, BIO_TYPE_CIPHER);
    if (!cipherBio || BIO_get_cipher_ctx(cipherBio, &m_ctx) <= 0 || !m_ctx)
        return fail(NTE_BAD_DATA);
    const int nid = EVP_CIPHER_CTX_get_nid(m_ctx);
    if (nid != NID_id_Gost28147_89 && !isAcpkm(nid))
        return fail(static_cast<DWORD>(NTE_BAD_ALGID));
    // Every cipher let through is a stream cipher to EVP: the plaintext is exactly as long as the content.
    if (EVP_CIPHER_CTX_get_block_size(m_ctx) != 1)
        return fail(static_cast<DWORD>(NTE_BAD_ALGID));
    if (isAcpkm(nid) && !setAcpkmSectionSize(m_ctx, acpkmSectionSize(nid)))
        return fail(static_cast<DWORD>(NTE_BAD_ALGID));
    m_mac = (EVP_CIPHER_get_flags(EVP_CIPHER_CTX_get0_cipher(m_ctx)) & EVP_CIPH_FLAG_CIPHER_WITH_MAC) != 0;
    return true;
}

bool ContentDecryption::update(const BYTE* in, size_t len, BYTE* out)
{
    // Output that overlaps the input without being it (decryption in place into the start of the message) goes
    // through a piece of memory of its own: piece by piece, each written where its input has already been read.
    const bool overlapping = out != in && out < in + len && in < out + len;
    const size_t pieceMax = overlapping ? size_t(1) << 20 : size_t(1) << 30;
    std::vector<BYTE> scratch(overlapping ? pieceMax : 0);
    while (len > 0) {
        const size_t piece = len < pieceMax ? len : pieceMax;
        BYTE* to = overlapping ? scratch.data() : out;
        int written = 0;
        if (EVP_DecryptUpdate(m_ctx, to, &written, in, static_cast<int>(piece)) != 1
            || written != static_cast<int>(piece)) {
            ERR_clear_error();
            return fail(NTE_BAD_DATA);
        }
        if (overlapping)
            std::memcpy(out, to, piece);
        in += piece;
        out += piece;
        len -= piece;
    }
    return true;
}

bool ContentDecryption::finish(STACK_OF(X509_ATTRIBUTE) * unprotected)
{
    if (m_mac && unprotected && EVP_CIPHER_CTX_ctrl(m_ctx, EVP_CTRL_PROCESS_UNPROTECTED, 0, unprotected) <= 0) {
        ERR_clear_error();
        return fail(NTE_BAD_DATA);
    }
    unsigned char tail[EVP_MAX_BLOCK_LENGTH];
    int written = 0;
    const bool ok = EVP_DecryptFinal_ex(m_ctx, tail, &written) == 1 && written == 0;
    ERR_clear_error();
    return ok || fail(NTE_BAD_DATA);
}

}  // namespace capi
