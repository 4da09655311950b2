// An EnvelopedData encrypted straight into the caller's buffer, so that a large content is held only twice: as
// given and as encrypted.
#pragma once

#include "capi_internal.h"
#include "msg_der.h"
#include "osslfree.h"

#include <openssl/cms.h>

#include <memory>
#include <vector>

namespace capi {

// prepare() draws the content key, wraps it for every recipient (one key-transport recipient per certificate) and
// encodes the message around the encrypted content, whose length the cipher fixes in advance; write() then
// encrypts the content into its place. A cipher that appends a MAC after the content (CTR-ACPKM-OMAC) is encrypted
// whole by prepare() instead, as its MAC is known only at the end.
class EnvelopeWriter
{
public:
    EnvelopeWriter();
    ~EnvelopeWriter();
    EnvelopeWriter(const EnvelopeWriter&) = delete;
    EnvelopeWriter& operator=(const EnvelopeWriter&) = delete;

    // The message for data[0..len) with the parameters' content algorithm; innerNid is the content type of the
    // encrypted content (NID_pkcs7_data or NID_pkcs7_signed). data must stay valid until write(). False with the
    // last error set.
    bool prepare(const CRYPT_ENCRYPT_MESSAGE_PARA* para, DWORD certCount, PCCERT_CONTEXT certs[], const BYTE* data,
                 size_t len, int innerNid);
    // The sizing protocol over the prepared message, once per prepare(): a null out gets the size, a short
    // buffer ERROR_MORE_DATA and the size, a buffer large enough the whole encoding and its size.
    BOOL writeTo(BYTE* out, DWORD* outSize);

    // The same message made in parts, for a content of len bytes given later: prepareStream() (false with
    // CRYPT_E_UNKNOWN_ALGO for a cipher with a MAC, which needs the whole content), then head(), encrypt() for
    // each block of the content in order, and finish() for the rest (the cipher's last bytes and what follows
    // the content). The recipients' certificates need only live through prepareStream(). An indefinite message
    // takes a content of any length, its len ignored: BER, each encrypted block a segment of its own.
    bool prepareStream(LPCSTR algorithm, const std::vector<X509*>& recipients, bool indefinite, size_t len);
    const der::Bytes& head() const { return m_head; }
    bool encrypt(const BYTE* data, size_t len, der::Bytes* out);
    bool finish(der::Bytes* out);

private:
    struct ChainFree
    {
        void operator()(BIO* bio) const { BIO_free_all(bio); }
    };

    // The CMS structure with one key-transport recipient per certificate (the work shared by both preparations).
    bool start(const EVP_CIPHER* cipher, const std::vector<X509*>& recipients, int innerNid);
    bool encodeWhole();
    bool encodeFrame(const EVP_CIPHER* cipher);
    size_t size() const;
    bool write(BYTE* out);

    std::unique_ptr<CMS_ContentInfo, OsslFree> m_cms;
    std::unique_ptr<BIO, ChainFree> m_chain;  // the content cipher over a null sink; its context encrypts
    const BYTE* m_data = nullptr;
    size_t m_len = 0;
    bool m_indefinite = false;
    size_t m_encryptedLen = 0;
    size_t m_streamed = 0;      // content bytes given to encrypt() so far
    size_t m_encryptedOut = 0;  // encrypted bytes it made
    der::Bytes m_head;          // everything before the encrypted content
    der::Bytes m_tail;          // everything after it
    der::Bytes m_whole;         // the whole encoding, for a cipher with a MAC
};

}  // namespace capi
