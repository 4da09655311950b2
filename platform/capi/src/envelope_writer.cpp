// EnvelopeWriter: the encrypted content goes straight into the caller's buffer, between the encoded lengths that
// are known before it is encrypted.
#include "envelope_writer.h"
#include "envelope_internal.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace capi {

namespace {

using der::Bytes;
using der::Item;

// The content is encrypted in blocks of this size (the cipher calls take an int length).
const size_t kBlock = size_t(1) << 20;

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

// Stream modes (28147-89 CFB, CTR-ACPKM) keep the length; block modes pad to the next whole block.
size_t encryptedLength(const EVP_CIPHER* cipher, size_t len)
{
    const int block = EVP_CIPHER_get_block_size(cipher);
    return block <= 1 ? len : (len / static_cast<size_t>(block) + 1) * static_cast<size_t>(block);
}

// The parts of the encoding of a message with an empty encrypted content: ContentInfo { contentType, [0]
// EnvelopedData { version, [0] originatorInfo OPTIONAL, recipientInfos, encryptedContentInfo { contentType,
// contentEncryptionAlgorithm, [0] encryptedContent }, [1] unprotectedAttrs OPTIONAL } }.
struct EnvelopeShell
{
    Bytes contentType;    // the ContentInfo's
    Bytes beforeContent;  // the EnvelopedData's fields before its encryptedContentInfo
    Bytes contentHead;    // the encryptedContentInfo's type and algorithm
    Bytes afterContent;   // the EnvelopedData's fields after its encryptedContentInfo
};

bool splitShell(const Bytes& shell, EnvelopeShell* out)
{
    const BYTE* data = shell.data();
    Item ci;
    std::vector<Item> top, wrapped, env, eci;
    if (!der::parse(data, shell.size(), 0, &ci) || ci.end() != shell.size() || !der::children(data, ci, &top)
        || top.size() != 2 || !der::children(data, top[1], &wrapped) || wrapped.size() != 1
        || !der::children(data, wrapped[0], &env))
        return false;
    size_t e = 0;
    while (e < env.size() && env[e].tag != 0x31)
        ++e;
    ++e;
    if (e >= env.size() || env[e].tag != 0x30 || !der::children(data, env[e], &eci) || eci.size() < 2 || eci.size() > 3
        || (eci.size() == 3 && (eci[2].tag != 0x80 || eci[2].len != 0)))
        return false;
    out->contentType.assign(data + top[0].start, data + top[0].end());
    out->beforeContent.assign(data + wrapped[0].contentStart(), data + env[e].start);
    out->contentHead.assign(data + eci[0].start, data + eci[1].end());
    out->afterContent.assign(data + env[e].end(), data + wrapped[0].end());
    return true;
}

// Encrypted bytes made one segment of a constructed encryptedContent (nothing stays nothing).
void asSegment(Bytes* bytes)
{
    if (bytes->empty())
        return;
    const Bytes header = der::header(0x04, bytes->size());
    bytes->insert(bytes->begin(), header.begin(), header.end());
}

// What goes before and after an encrypted content of contentLen bytes, each enclosing length grown by the
// content's.
void frame(const EnvelopeShell& shell, size_t contentLen, Bytes* head, Bytes* tail)
{
    Bytes eciBody = shell.contentHead;
    der::append(eciBody, der::header(0x80, contentLen));
    Bytes envBody = shell.beforeContent;
    der::append(envBody, der::header(0x30, eciBody.size() + contentLen));
    der::append(envBody, eciBody);
    *tail = shell.afterContent;
    const size_t envLen = envBody.size() + contentLen + tail->size();
    const Bytes envHeader = der::header(0x30, envLen);
    const Bytes explicitHeader = der::header(0xA0, envHeader.size() + envLen);
    const size_t ciLen = shell.contentType.size() + explicitHeader.size() + envHeader.size() + envLen;

    *head = der::header(0x30, ciLen);
    der::append(*head, shell.contentType);
    der::append(*head, explicitHeader);
    der::append(*head, envHeader);
    der::append(*head, envBody);
}

// The same in BER for a content of a length not known in advance: the ContentInfo, its [0], the EnvelopedData,
// the encryptedContentInfo and the encryptedContent (constructed, its segments between head and tail) take
// indefinite lengths.
void frameIndefinite(const EnvelopeShell& shell, Bytes* head, Bytes* tail)
{
    *head = {0x30, 0x80};
    der::append(*head, shell.contentType);
    der::append(*head, Bytes{0xA0, 0x80, 0x30, 0x80});
    der::append(*head, shell.beforeContent);
    der::append(*head, Bytes{0x30, 0x80});
    der::append(*head, shell.contentHead);
    der::append(*head, Bytes{0xA0, 0x80});
    // The encryptedContent and the encryptedContentInfo end; then the EnvelopedData, the [0] and the ContentInfo.
    *tail = {0x00, 0x00, 0x00, 0x00};
    der::append(*tail, shell.afterContent);
    der::append(*tail, Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
}

}  // namespace

EnvelopeWriter::EnvelopeWriter() = default;
EnvelopeWriter::~EnvelopeWriter() = default;

bool EnvelopeWriter::start(const EVP_CIPHER* cipher, const std::vector<X509*>& recipients, int innerNid)
{
    for (X509* cert : recipients) {
        if (!isGostRecipient(cert))
            return fail(NTE_BAD_ALGID);
    }
    const unsigned flags = CMS_BINARY | CMS_PARTIAL;
    m_cms.reset(CMS_encrypt(nullptr, nullptr, cipher, flags));
    if (!m_cms)
        return fail(NTE_FAIL);
    // Each recipient's key context is told the content cipher, as the GOST key transport needs its parameters.
    for (X509* cert : recipients) {
        CMS_RecipientInfo* info = CMS_add1_recipient_cert(m_cms.get(), cert, flags | CMS_KEY_PARAM);
        EVP_PKEY_CTX* ctx = info ? CMS_RecipientInfo_get0_pkey_ctx(info) : nullptr;
        if (!ctx || EVP_PKEY_CTX_ctrl(ctx, -1, -1, EVP_PKEY_CTRL_CIPHER, EVP_CIPHER_get_nid(cipher), nullptr) <= 0) {
            ERR_clear_error();
            return fail(NTE_FAIL);
        }
    }
    if (innerNid != NID_pkcs7_data && !CMS_set1_eContentType(m_cms.get(), OBJ_nid2obj(innerNid)))
        return fail(NTE_FAIL);
    return true;
}

bool EnvelopeWriter::prepare(const CRYPT_ENCRYPT_MESSAGE_PARA* para, DWORD certCount, PCCERT_CONTEXT certs[],
                             const BYTE* data, size_t len, int innerNid)
{
    if (!para || certCount == 0 || !certs || (!data && len > 0))
        return fail(E_INVALIDARG);
    if (!ensureGostEngine())
        return fail(NTE_PROV_TYPE_NOT_DEF);
    const EVP_CIPHER* cipher = contentCipher(para->ContentEncryptionAlgorithm.pszObjId);
    if (!cipher)
        return fail(CRYPT_E_UNKNOWN_ALGO);
    std::vector<X509*> recipients;
    for (DWORD i = 0; i < certCount; ++i) {
        X509* cert = certs[i] ? certX509(certs[i]) : nullptr;
        if (!cert)
            return fail(E_INVALIDARG);
        recipients.push_back(cert);
    }
    if (!start(cipher, recipients, innerNid))
        return false;
    m_data = data;
    m_len = len;
    const bool ok =
        (EVP_CIPHER_get_flags(cipher) & EVP_CIPH_FLAG_CIPHER_WITH_MAC) ? encodeWhole() : encodeFrame(cipher);
    ERR_clear_error();
    return ok;
}

bool EnvelopeWriter::prepareStream(LPCSTR algorithm, const std::vector<X509*>& recipients, bool indefinite, size_t len)
{
    if (recipients.empty())
        return fail(E_INVALIDARG);
    if (!ensureGostEngine())
        return fail(NTE_PROV_TYPE_NOT_DEF);
    const EVP_CIPHER* cipher = contentCipher(algorithm);
    if (!cipher || (EVP_CIPHER_get_flags(cipher) & EVP_CIPH_FLAG_CIPHER_WITH_MAC))
        return fail(CRYPT_E_UNKNOWN_ALGO);
    if (!start(cipher, recipients, NID_pkcs7_data))
        return false;
    m_indefinite = indefinite;
    m_len = indefinite ? 0 : len;
    const bool ok = encodeFrame(cipher);
    ERR_clear_error();
    return ok;
}

bool EnvelopeWriter::encrypt(const BYTE* data, size_t len, der::Bytes* out)
{
    EVP_CIPHER_CTX* ctx = nullptr;
    if (!m_chain || BIO_get_cipher_ctx(m_chain.get(), &ctx) <= 0 || !ctx || (!m_indefinite && m_streamed + len > m_len))
        return fail(NTE_FAIL);
    out->resize(len + static_cast<size_t>(EVP_CIPHER_CTX_get_block_size(ctx)));
    size_t written = 0;
    for (size_t offset = 0; offset < len; offset += kBlock) {
        const int chunk = static_cast<int>(std::min(kBlock, len - offset));
        int produced = 0;
        if (!EVP_EncryptUpdate(ctx, out->data() + written, &produced, data + offset, chunk)) {
            ERR_clear_error();
            return fail(NTE_FAIL);
        }
        written += static_cast<size_t>(produced);
    }
    out->resize(written);
    m_streamed += len;
    m_encryptedOut += written;
    if (m_indefinite)
        asSegment(out);
    return true;
}

bool EnvelopeWriter::finish(der::Bytes* out)
{
    EVP_CIPHER_CTX* ctx = nullptr;
    if (!m_chain || BIO_get_cipher_ctx(m_chain.get(), &ctx) <= 0 || !ctx || (!m_indefinite && m_streamed != m_len))
        return fail(NTE_FAIL);
    out->assign(static_cast<size_t>(EVP_CIPHER_CTX_get_block_size(ctx)) + 1, 0);
    int produced = 0;
    const bool finished = EVP_EncryptFinal_ex(ctx, out->data(), &produced) > 0;
    ERR_clear_error();
    m_chain.reset();
    // A cipher whose output length differs from what the frame was sized for leaves the message unusable.
    if (!finished || (!m_indefinite && m_encryptedOut + static_cast<size_t>(produced) != m_encryptedLen))
        return fail(NTE_FAIL);
    out->resize(static_cast<size_t>(produced));
    if (m_indefinite)
        asSegment(out);
    der::append(*out, m_tail);
    return true;
}

bool EnvelopeWriter::encodeWhole()
{
    if (m_len > INT_MAX)
        return fail(CRYPT_E_BAD_LEN);
    static const BYTE empty = 0;
    std::unique_ptr<BIO, OsslFree> in(BIO_new_mem_buf(m_len ? m_data : &empty, static_cast<int>(m_len)));
    if (!in)
        return fail(NTE_NO_MEMORY);
    if (!CMS_final(m_cms.get(), in.get(), nullptr, CMS_BINARY | CMS_PARTIAL))
        return fail(NTE_FAIL);
    const int size = i2d_CMS_ContentInfo(m_cms.get(), nullptr);
    if (size <= 0)
        return fail(CRYPT_E_BAD_ENCODE);
    m_whole.resize(static_cast<size_t>(size));
    BYTE* p = m_whole.data();
    i2d_CMS_ContentInfo(m_cms.get(), &p);
    return true;
}

bool EnvelopeWriter::encodeFrame(const EVP_CIPHER* cipher)
{
    // Initialising the content draws the key and the IV, fills the algorithm parameters and wraps the key for
    // every recipient; the cipher's output is taken from its context, never from the sink.
    BIO* sink = BIO_new(BIO_s_null());
    BIO* chain = sink ? CMS_dataInit(m_cms.get(), sink) : nullptr;
    if (!chain) {
        BIO_free(sink);
        return fail(NTE_FAIL);
    }
    m_chain.reset(chain);
    const int size = i2d_CMS_ContentInfo(m_cms.get(), nullptr);
    if (size <= 0)
        return fail(CRYPT_E_BAD_ENCODE);
    Bytes shell(static_cast<size_t>(size));
    BYTE* p = shell.data();
    i2d_CMS_ContentInfo(m_cms.get(), &p);
    EnvelopeShell parts;
    if (!splitShell(shell, &parts))
        return fail(CRYPT_E_BAD_ENCODE);
    m_encryptedLen = encryptedLength(cipher, m_len);
    if (m_indefinite)
        frameIndefinite(parts, &m_head, &m_tail);
    else
        frame(parts, m_encryptedLen, &m_head, &m_tail);
    return true;
}

size_t EnvelopeWriter::size() const
{
    return m_whole.empty() ? m_head.size() + m_encryptedLen + m_tail.size() : m_whole.size();
}

BOOL EnvelopeWriter::writeTo(BYTE* out, DWORD* outSize)
{
    const size_t needed = size();
    if (needed > 0xFFFFFFFFu)
        return fail(CRYPT_E_BAD_LEN);
    if (!out || *outSize < needed) {
        *outSize = static_cast<DWORD>(needed);
        return out ? fail(ERROR_MORE_DATA) : TRUE;
    }
    if (!write(out))
        return FALSE;
    *outSize = static_cast<DWORD>(needed);
    return TRUE;
}

bool EnvelopeWriter::write(BYTE* out)
{
    if (!m_whole.empty()) {
        std::memcpy(out, m_whole.data(), m_whole.size());
        return true;
    }
    EVP_CIPHER_CTX* ctx = nullptr;
    if (!m_chain || BIO_get_cipher_ctx(m_chain.get(), &ctx) <= 0 || !ctx)
        return fail(NTE_FAIL);
    std::memcpy(out, m_head.data(), m_head.size());
    BYTE* content = out + m_head.size();
    size_t written = 0;
    for (size_t offset = 0; offset < m_len; offset += kBlock) {
        const int chunk = static_cast<int>(std::min(kBlock, m_len - offset));
        int produced = 0;
        if (!EVP_EncryptUpdate(ctx, content + written, &produced, m_data + offset, chunk)) {
            ERR_clear_error();
            return fail(NTE_FAIL);
        }
        written += static_cast<size_t>(produced);
    }
    int produced = 0;
    const bool finished = EVP_EncryptFinal_ex(ctx, content + written, &produced) > 0;
    ERR_clear_error();
    written += static_cast<size_t>(produced);
    m_chain.reset();
    // A cipher whose output length differs from what the frame was sized for leaves the message unusable.
    if (!finished || written != m_encryptedLen)
        return fail(NTE_FAIL);
    if (!m_tail.empty())
        std::memcpy(content + written, m_tail.data(), m_tail.size());
    return true;
}

}  // namespace capi
