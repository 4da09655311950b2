// SignedData at the DER level: split into its fields, put together again, and SignerInfos built from scratch.
#pragma once

#include "msg_der.h"
#include "osslfree.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <utility>
#include <vector>

namespace capi {

typedef std::vector<std::pair<const BYTE*, size_t>> DataBlocks;

// The fields of a ContentInfo holding a SignedData, each as its own TLV bytes. Encoding them again gives the
// same bytes; elements added to a list are appended, never sorted in.
struct SignedDataParts
{
    der::Bytes version;
    std::vector<der::Bytes> digestAlgorithms;
    // The EncapsulatedContentInfo TLV is not copied (its content may be large): it stays in the parsed bytes,
    // which must outlive the parts.
    const BYTE* encapContentInfo = nullptr;
    size_t encapContentInfoLen = 0;
    bool hasCertificates = false;
    std::vector<der::Bytes> certificates;
    der::Bytes crls;  // the whole [1] field, empty when absent
    std::vector<der::Bytes> signerInfos;
};

// Where the fields of a ContentInfo holding a SignedData lie in its encoding (offsets into the bytes read).
struct SignedDataLayout
{
    der::Item contentInfo;
    der::Item explicitContent;  // the [0] of the ContentInfo
    der::Item signedData;
    der::Item version;
    der::Item digestAlgorithms;
    der::Item encapContentInfo;
    bool hasCertificates = false;
    der::Item certificates;  // the [0] field
    bool hasCrls = false;
    der::Item crls;         // the [1] field
    der::Item signerInfos;  // the SET
};

// False when the bytes are not a definite-length ContentInfo of type signedData.
bool locateSignedData(const BYTE* data, size_t len, SignedDataLayout* layout);
bool parseSignedData(const BYTE* data, size_t len, SignedDataParts* parts);
der::Bytes encodeSignedData(const SignedDataParts& parts);
// Adds the digest algorithm unless one with the same OID is listed.
void addDigestAlgorithm(SignedDataParts* parts, const der::Bytes& algorithm);
// The eContentType OID TLV of the encapsulated content.
der::Bytes encapContentType(const SignedDataParts& parts);

// DER of an OID in dotted form; empty when the text is no OID.
der::Bytes oidDer(const char* dotted);
// DER of an attribute: SEQUENCE { type, SET OF values }.
der::Bytes attributeDer(const der::Bytes& type, std::vector<der::Bytes> values);
// DER of a CRYPT_ATTRIBUTE; false with CRYPT_E_OID_FORMAT when its OID is malformed.
bool attributeDer(const CRYPT_ATTRIBUTE& attr, der::Bytes* out);

// What one SignerInfo is made of.
struct SignerSpec
{
    der::Bytes issuer;  // issuer Name DER
    der::Bytes serial;  // serial number INTEGER DER
    EVP_PKEY* key = nullptr;
    const EVP_MD* md = nullptr;
    // Signed attributes: none at all when authAttrs is empty; otherwise contentType (when contentType is not
    // empty), messageDigest and these.
    std::vector<der::Bytes> authAttrs;
    der::Bytes contentType;  // eContentType OID DER for the contentType attribute; empty for countersignatures
    std::vector<der::Bytes> unauthAttrs;
};

// The issuerAndSerialNumber fields of a certificate.
bool signerIdFromCert(X509* cert, SignerSpec* spec);
bool signerIdFromCertInfo(const CERT_INFO* info, SignerSpec* spec);
// Reads the caller's attribute lists into the spec; false with the last error set.
bool signerAttributes(DWORD cAuth, const CRYPT_ATTRIBUTE* auth, DWORD cUnauth, const CRYPT_ATTRIBUTE* unauth,
                      SignerSpec* spec);

// The DER AlgorithmIdentifier of the digest.
der::Bytes digestAlgorithmDer(const EVP_MD* md);
// A SignerInfo over a content given block by block: start, any number of updates, finish. The spec must outlive
// it. Each step returns false with the last error set.
class SignerHash
{
public:
    bool start(const SignerSpec& spec);
    bool update(const BYTE* data, size_t len);
    bool finish(der::Bytes* signerInfo);

private:
    const SignerSpec* m_spec = nullptr;
    std::unique_ptr<EVP_MD_CTX, OsslFree> m_ctx;
};

// A SignerInfo over the content given in blocks. With sizeOnly nothing is hashed or signed: the result has the
// final length, with zero bytes where the digest and signature go. False with the last error set.
bool buildSignerInfo(const SignerSpec& spec, const DataBlocks& blocks, bool sizeOnly, der::Bytes* out);

// A SignedData message as the bytes before the content octets, the number of content octets and the bytes after
// them, so that a large content is written between the two without being copied into the message.
struct SignedFrame
{
    der::Bytes head;
    size_t contentLen = 0;
    der::Bytes tail;
    size_t size() const { return head.size() + contentLen + tail.size(); }
};
// The frame of a ContentInfo holding a SignedData with one signer: its digest algorithm, the certificates and
// CRLs (each DER), the SignerInfo, and a data content of contentLen octets (detached: no eContent at all).
SignedFrame signedFrame(const EVP_MD* md, const std::vector<der::Bytes>& certs, const std::vector<der::Bytes>& crls,
                        const der::Bytes& signerInfo, bool detached, size_t contentLen);
// The same frame in BER for an attached content of a length not known in advance: every length from the
// ContentInfo down to the content is indefinite, and the content goes between head and tail as the segments of a
// constructed OCTET STRING (each a primitive OCTET STRING of its own length).
SignedFrame signedFrameIndefinite(const EVP_MD* md, const std::vector<der::Bytes>& certs,
                                  const std::vector<der::Bytes>& crls, const der::Bytes& signerInfo);

// The signature value octets of a SignerInfo.
bool signerSignature(const der::Bytes& signerInfo, der::Bytes* signature);
// The SignerInfo with one more countersignature value in its unsigned attributes.
bool addCountersignature(const der::Bytes& signerInfo, const der::Bytes& countersignature, der::Bytes* out);

}  // namespace capi
