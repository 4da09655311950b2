// The content cipher of an EnvelopedData whose content key has been unwrapped into the message: started with the
// parameters the GOST content ciphers need, then fed the encrypted content in pieces of any size.
#pragma once

#include "capi_internal.h"

#include <openssl/cms.h>

#include <memory>

namespace capi {

struct BioChainFree
{
    void operator()(BIO* chain) const { BIO_free_all(chain); }
};

// Section size (bytes) of the CTR-ACPKM key meshing that CMS implies for a content cipher: 8 KiB for Magma,
// 256 KiB for Kuznyechik; 0 for a cipher without it.
size_t acpkmSectionSize(int cipherNid);

// Puts the section size of sectionSize in force on a CTR-ACPKM cipher context. The GOST engine puts its own default
// back whenever the context is initialised again, so this follows the last initialisation. False when the cipher
// refuses it.
bool setAcpkmSectionSize(EVP_CIPHER_CTX* ctx, size_t sectionSize);

class ContentDecryption
{
public:
    // Starts the content cipher of the message. Only the content ciphers decrypted correctly are started: GOST
    // 28147-89, and Magma and Kuznyechik in CTR-ACPKM mode with or without OMAC; any other fails with
    // NTE_BAD_ALGID. The message's unprotected attributes (the OMAC value) are taken from cms when it has them,
    // else they may be given to finish. The content key is used up: start once per unwrapped key.
    // False with the last error set.
    bool start(CMS_ContentInfo* cms);

    // Decrypts len bytes into out, which has room for len bytes and may be in itself or lie before it in the same
    // memory (decryption in place); false with NTE_BAD_DATA.
    bool update(const BYTE* in, size_t len, BYTE* out);

    // Ends the content: checks the OMAC of the ciphers that have one, against the value of the message's
    // unprotected attributes (from start's message, or `unprotected` when it is not null). False with NTE_BAD_DATA
    // when it does not match or is missing.
    bool finish(STACK_OF(X509_ATTRIBUTE) * unprotected = nullptr);

private:
    std::unique_ptr<BIO, BioChainFree> m_chain;
    EVP_CIPHER_CTX* m_ctx = nullptr;
    bool m_mac = false;
};

}  // namespace capi
