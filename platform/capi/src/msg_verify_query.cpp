// CryptGetMessageSignerCount, CryptQueryObject and the message certificate store.
#include "msg_der.h"
#include "msg_verify_internal.h"
#include "osslfree.h"

#include <openssl/err.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace capi {

namespace {

// DER of the OID 1.2.840.113549.1.7.2 (signedData).
const BYTE kSignedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

// Counts the SignerInfos of a definite-length SignedData without decoding it (its content may be large).
// -1 when the bytes are not in that form.
long countSignersDer(const BYTE* data, size_t len)
{
    der::Item info;
    std::vector<der::Item> top;
    // Accepts only a ContentInfo SEQUENCE that spans the whole blob with exactly two children: the
    // signedData OID, compared byte for byte, and the [0] explicit content. Trailing bytes or any
    // other content type give -1.
    if (!der::parse(data, len, 0, &info) || info.tag != 0x30 || info.end() != len || !der::children(data, info, &top)
        || top.size() != 2 || top[0].end() - top[0].start != sizeof kSignedDataOid
        || std::memcmp(data + top[0].start, kSignedDataOid, sizeof kSignedDataOid) != 0 || top[1].tag != 0xA0)
        return -1;
    std::vector<der::Item> wrapped, fields, signers;
    // The [0] must hold one SignedData SEQUENCE with at least version, digestAlgorithms,
    // encapContentInfo and signerInfos. The signerInfos SET is taken as the last field because the
    // optional certificates and CRLs sit before it.
    if (!der::children(data, top[1], &wrapped) || wrapped.size() != 1 || wrapped[0].tag != 0x30
        || !der::children(data, wrapped[0], &fields) || fields.size() < 4 || fields.back().tag != 0x31
        || !der::children(data, fields.back(), &signers))
        return -1;
    // Every element of the SET must be a SEQUENCE. One that is not sends the blob to the full
    // decoder instead of being counted.
    for (const der::Item& signer : signers)
        if (signer.tag != 0x30)
            return -1;
    // An empty SET yields 0, which the caller returns as a valid count.
    return static_cast<long>(signers.size());
}

bool readWholeFile(LPCWSTR path, std::vector<BYTE>* out)
{
    std::ifstream in(toUtf8(path), std::ios::binary);
    if (!in)
        return false;
    // Reads the whole file into memory. An empty file succeeds with no bytes, and CryptQueryObject
    // then reports that as no match.
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

DWORD queryContentType(DWORD msgType)
{
    // Only signed and unsigned PKCS #7 come out: any message type other than CMSG_SIGNED is
    // reported as unsigned.
    return msgType == CMSG_SIGNED ? CERT_QUERY_CONTENT_PKCS7_SIGNED : CERT_QUERY_CONTENT_PKCS7_UNSIGNED;
}

}  // namespace

HCERTSTORE openMessageStore(HCRYPTMSG handle)
{
    CryptMsg* msg = msgFromHandle(handle);
    if (!msg)
        return nullptr;
    // The store is built from the decoded CMS structure, so a message that has not finished
    // decoding yields no store.
    if (!msg->decoded || !msg->cms) {
        SetLastError(static_cast<DWORD>(CRYPT_E_STREAM_MSG_NOT_READY));
        return nullptr;
    }
    HCERTSTORE store = newMemoryStore();
    // A store that could not be created comes back as null. A message that is not signed gets an
    // empty store, since only SignedData carries certificates here.
    if (!store || msg->msgType != CMSG_SIGNED)
        return store;
    // CMS_get1_certs returns a new stack the caller owns, or null when there are no certificates.
    // sk_X509_num of null is -1, so the loop does nothing, and sk_X509_pop_free of null does
    // nothing.
    STACK_OF(X509)* certs = CMS_get1_certs(msg->cms);
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* cert = sk_X509_value(certs, i);
        // The first i2d_X509 call only measures and the second writes into the sized buffer. A
        // certificate that will not encode is skipped rather than failing the whole store.
        const int len = i2d_X509(cert, nullptr);
        if (len <= 0)
            continue;
        std::vector<BYTE> der(static_cast<size_t>(len));
        BYTE* p = der.data();
        i2d_X509(cert, &p);
        storeAddEncodedCert(store, der.data(), static_cast<DWORD>(der.size()));
    }
    // Frees the stack and drops the reference each certificate got from CMS_get1_certs.
    sk_X509_pop_free(certs, X509_free);
    return store;
}

}  // namespace capi

LONG CryptGetMessageSignerCount(DWORD /*dwMsgEncodingType*/, const BYTE* pbSignedBlob, DWORD cbSignedBlob)
{
    using namespace capi;
    // A null or empty blob is rejected before any parsing. The encoding type argument is not
    // consulted at all.
    if (!pbSignedBlob || cbSignedBlob == 0) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return -1;
    }
    // Fast path that counts straight from the DER without building the CMS structure. A result of
    // -1 means the blob is not plain definite-length signedData.
    const long count = countSignersDer(pbSignedBlob, cbSignedBlob);
    if (count >= 0)
        return static_cast<LONG>(count);
    // Other encodings (BER, indefinite lengths) go through the full decoder.
    const BYTE* p = pbSignedBlob;
    std::unique_ptr<CMS_ContentInfo, OsslFree> cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(cbSignedBlob)));
    // Empties the OpenSSL error queue so a parse failure here does not linger for later OpenSSL
    // calls on this thread.
    ERR_clear_error();
    if (!cms) {
        SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        return -1;
    }
    // A well-formed CMS of another content type, such as enveloped data, is not a signed message
    // and has no signer count.
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        SetLastError(static_cast<DWORD>(CRYPT_E_INVALID_MSG_TYPE));
        return -1;
    }
    return sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get()));
}

BOOL CryptQueryObject(DWORD dwObjectType, const void* pvObject, DWORD dwExpectedContentTypeFlags,
                      DWORD dwExpectedFormatTypeFlags, DWORD /*dwFlags*/, DWORD* pdwMsgAndCertEncodingType,
                      DWORD* pdwContentType, DWORD* pdwFormatType, HCERTSTORE* phCertStore, HCRYPTMSG* phMsg,
                      const void** ppvContext)
{
    using namespace capi;
    // Every output handle is nulled first so that any failure path leaves the caller nothing to
    // free.
    if (phCertStore)
        *phCertStore = nullptr;
    if (phMsg)
        *phMsg = nullptr;
    if (ppvContext)
        *ppvContext = nullptr;
    // Only the binary format is handled, so a caller that does not accept binary gets
    // E_INVALIDARG.
    if (!pvObject || !(dwExpectedFormatTypeFlags & CERT_QUERY_FORMAT_FLAG_BINARY))
        return fail(E_INVALIDARG);

    std::vector<BYTE> fileBytes;
    const BYTE* data = nullptr;
    size_t len = 0;
    if (dwObjectType == CERT_QUERY_OBJECT_BLOB) {
        const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(pvObject);
        data = blob->pbData;
        len = blob->cbData;
    } else if (dwObjectType == CERT_QUERY_OBJECT_FILE) {
        if (!readWholeFile(static_cast<LPCWSTR>(pvObject), &fileBytes))
            return fail(static_cast<DWORD>(CRYPT_E_FILE_ERROR));
        data = fileBytes.data();
        len = fileBytes.size();
    } else {
        return fail(E_INVALIDARG);
    }
    // A blob with null data or zero size, or an empty file, matches nothing.
    if (!data || len == 0)
        return fail(static_cast<DWORD>(CRYPT_E_NO_MATCH));

    const DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    const DWORD messageFlags = CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED | CERT_QUERY_CONTENT_FLAG_PKCS7_UNSIGNED
                               | CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED;
    // Message types are tried before a bare certificate. The message is decoded with both the
    // X.509 and PKCS #7 encodings.
    if (dwExpectedContentTypeFlags & messageFlags) {
        CryptMsg* msg = msgNew(encoding, 0, 0, 0);
        if (msgDecode(msg, data, len)) {
            const DWORD type = queryContentType(msg->msgType);
            // The decoded type must itself be among the expected flags, tested as one bit shifted
            // by the type value. A signed message when only unsigned was asked for falls through
            // to the certificate check.
            if (dwExpectedContentTypeFlags & (1u << type)) {
                if (pdwMsgAndCertEncodingType)
                    *pdwMsgAndCertEncodingType = encoding;
                if (pdwContentType)
                    *pdwContentType = type;
                if (pdwFormatType)
                    *pdwFormatType = CERT_QUERY_FORMAT_BINARY;
                // The store is opened while the message is still alive, before it may be closed
                // below.
                if (phCertStore)
                    *phCertStore = openMessageStore(msg);
                // The caller owns the message when it asked for it; otherwise it is closed here.
                if (phMsg)
                    *phMsg = msg;
                else
                    CryptMsgClose(msg);
                return TRUE;
            }
        }
        // Decoding failed or the type was not expected, so the message is closed and the same
        // bytes may still be a certificate.
        CryptMsgClose(msg);
    }
    if (dwExpectedContentTypeFlags & CERT_QUERY_CONTENT_FLAG_CERT) {
        // The same bytes are tried as a single DER certificate.
        PCCERT_CONTEXT cert = CertCreateCertificateContext(encoding, data, static_cast<DWORD>(len));
        if (cert) {
            if (pdwMsgAndCertEncodingType)
                *pdwMsgAndCertEncodingType = encoding;
            if (pdwContentType)
                *pdwContentType = CERT_QUERY_CONTENT_CERT;
            if (pdwFormatType)
                *pdwFormatType = CERT_QUERY_FORMAT_BINARY;
            // The caller owns the certificate context when it asked for it; otherwise it is freed
            // at once.
            if (ppvContext)
                *ppvContext = cert;
            else
                CertFreeCertificateContext(cert);
            return TRUE;
        }
    }
    // Neither a wanted message type nor a wanted certificate matched, so the call fails with
    // CRYPT_E_NO_MATCH.
    return fail(static_cast<DWORD>(CRYPT_E_NO_MATCH));
}
