// CryptEncryptMessage: CMS EnvelopedData with one key-transport recipient per certificate.
#include "envelope_internal.h"
#include "osslfree.h"

#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>
#include <memory>

namespace capi {

namespace {

const EVP_CIPHER* contentCipher(LPCSTR oid)
{
    if (!oid || std::strcmp(oid, szOID_CP_GOST_28147) == 0)
        return EVP_get_cipherbyname("gost89");
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
    if (!obj)
        return nullptr;
    const EVP_CIPHER* cipher = EVP_get_cipherbyobj(obj);
    ASN1_OBJECT_free(obj);
    return cipher;
}

// The sizing call and the data call of one message must agree on the size, yet every encryption draws a new key:
// the encoding made by the sizing call is kept (per thread) for the data call with the same input.
typedef std::array<unsigned char, SHA256_DIGEST_LENGTH> InputKey;

struct PendingEnvelope
{
    bool valid = false;
    InputKey key{};
    std::vector<BYTE> der;
};
thread_local PendingEnvelope t_pending;

InputKey inputKey(const CRYPT_ENCRYPT_MESSAGE_PARA* para, DWORD certCount, PCCERT_CONTEXT certs[], const BYTE* data,
                  size_t len, int innerNid)
{
    InputKey key{};
    std::unique_ptr<EVP_MD_CTX, OsslFree> ctx(EVP_MD_CTX_new());
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr))
        return key;
    EVP_DigestUpdate(ctx.get(), data, len);
    for (DWORD i = 0; i < certCount; ++i) {
        const DWORD certLen = certs[i]->cbCertEncoded;
        EVP_DigestUpdate(ctx.get(), &certLen, sizeof certLen);
        EVP_DigestUpdate(ctx.get(), certs[i]->pbCertEncoded, certLen);
    }
    const char* oid = para->ContentEncryptionAlgorithm.pszObjId ? para->ContentEncryptionAlgorithm.pszObjId : "";
    EVP_DigestUpdate(ctx.get(), oid, std::strlen(oid) + 1);
    EVP_DigestUpdate(ctx.get(), &innerNid, sizeof innerNid);
    EVP_DigestFinal_ex(ctx.get(), key.data(), nullptr);
    return key;
}

}  // namespace

bool isGostRecipient(X509* cert)
{
    EVP_PKEY* key = cert ? X509_get0_pubkey(cert) : nullptr;
    if (!key)
        return false;
    const int id = EVP_PKEY_get_base_id(key);
    return id == NID_id_GostR3410_2001 || id == NID_id_GostR3410_2012_256 || id == NID_id_GostR3410_2012_512;
}

bool envelopeEncrypt(const CRYPT_ENCRYPT_MESSAGE_PARA* para, DWORD certCount, PCCERT_CONTEXT certs[], const BYTE* data,
                     size_t len, int innerNid, std::vector<BYTE>* out)
{
    if (!para || certCount == 0 || !certs || (!data && len > 0))
        return fail(E_INVALIDARG);
    if (!ensureGostEngine())
        return fail(NTE_PROV_TYPE_NOT_DEF);
    const EVP_CIPHER* cipher = contentCipher(para->ContentEncryptionAlgorithm.pszObjId);
    if (!cipher)
        return fail(CRYPT_E_UNKNOWN_ALGO);

    for (DWORD i = 0; i < certCount; ++i) {
        X509* cert = certs[i] ? certX509(certs[i]) : nullptr;
        if (!cert)
            return fail(E_INVALIDARG);
        if (!isGostRecipient(cert))
            return fail(NTE_BAD_ALGID);
    }

    static const BYTE empty = 0;
    std::unique_ptr<BIO, OsslFree> in(BIO_new_mem_buf(len ? data : &empty, static_cast<int>(len)));
    const unsigned flags = CMS_BINARY | CMS_PARTIAL;
    std::unique_ptr<CMS_ContentInfo, OsslFree> cms(CMS_encrypt(nullptr, nullptr, cipher, flags));
    if (!in || !cms)
        return fail(NTE_FAIL);
    // Each recipient's key context is told the content cipher, as the GOST key transport needs its parameters.
    for (DWORD i = 0; i < certCount; ++i) {
        CMS_RecipientInfo* info = CMS_add1_recipient_cert(cms.get(), certX509(certs[i]), flags | CMS_KEY_PARAM);
        EVP_PKEY_CTX* ctx = info ? CMS_RecipientInfo_get0_pkey_ctx(info) : nullptr;
        if (!ctx || EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_CIPHER, EVP_CIPHER_get_nid(cipher), nullptr) <= 0) {
            ERR_clear_error();
            return fail(NTE_FAIL);
        }
    }
    if (innerNid != NID_pkcs7_data && !CMS_set1_eContentType(cms.get(), OBJ_nid2obj(innerNid)))
        return fail(NTE_FAIL);
    if (!CMS_final(cms.get(), in.get(), nullptr, flags)) {
        ERR_clear_error();
        return fail(NTE_FAIL);
    }

    const int size = i2d_CMS_ContentInfo(cms.get(), nullptr);
    if (size <= 0)
        return fail(CRYPT_E_BAD_ENCODE);
    out->resize(static_cast<size_t>(size));
    BYTE* p = out->data();
    i2d_CMS_ContentInfo(cms.get(), &p);
    return true;
}

}  // namespace capi

BOOL CryptEncryptMessage(PCRYPT_ENCRYPT_MESSAGE_PARA pEncryptPara, DWORD cRecipientCert,
                         PCCERT_CONTEXT rgpRecipientCert[], const BYTE* pbToBeEncrypted, DWORD cbToBeEncrypted,
                         BYTE* pbEncryptedBlob, DWORD* pcbEncryptedBlob)
{
    using namespace capi;
    if (!pEncryptPara || !pcbEncryptedBlob || cRecipientCert == 0 || !rgpRecipientCert)
        return fail(E_INVALIDARG);
    for (DWORD i = 0; i < cRecipientCert; ++i)
        if (!rgpRecipientCert[i])
            return fail(E_INVALIDARG);
    if (!pbToBeEncrypted && cbToBeEncrypted > 0)
        return fail(E_INVALIDARG);

    const InputKey key =
        inputKey(pEncryptPara, cRecipientCert, rgpRecipientCert, pbToBeEncrypted, cbToBeEncrypted, NID_pkcs7_data);
    PendingEnvelope& pending = t_pending;
    if (!pending.valid || pending.key != key) {
        pending.valid = false;
        pending.der.clear();
        if (!envelopeEncrypt(pEncryptPara, cRecipientCert, rgpRecipientCert, pbToBeEncrypted, cbToBeEncrypted,
                             NID_pkcs7_data, &pending.der))
            return FALSE;
        pending.key = key;
        pending.valid = true;
    }

    const size_t size = pending.der.size();
    if (!pbEncryptedBlob) {
        *pcbEncryptedBlob = static_cast<DWORD>(size);
        return TRUE;
    }
    if (*pcbEncryptedBlob < size) {
        *pcbEncryptedBlob = static_cast<DWORD>(size);
        return fail(ERROR_MORE_DATA);
    }
    std::memcpy(pbEncryptedBlob, pending.der.data(), size);
    *pcbEncryptedBlob = static_cast<DWORD>(size);
    pending.valid = false;
    std::vector<BYTE>().swap(pending.der);
    return TRUE;
}
