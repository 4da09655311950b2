// Signers identified by subject key identifier: the name form CERT_INFO carries for them, and the key identifier of
// a certificate they are matched against.
#include "capi_internal.h"
#include "msg_der.h"

#include <openssl/err.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <cstring>

namespace capi {

namespace {

// DER of the OID 1.3.6.1.4.1.311.10.7.1 (szOID_KEYID_RDN).
const BYTE kKeyIdRdnOid[] = {0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0A, 0x07, 0x01};

}  // namespace

// Builds the Name SEQUENCE { SET { SEQUENCE { OID, OCTET STRING keyId } } }. For a 20-byte key id
// the value is 22 bytes and the attribute content 34 (30 22), so the SET holds 36 (31 24) and the
// Name 38 (30 26): 40 bytes in all.
std::vector<BYTE> keyIdName(const BYTE* keyId, size_t len)
{
    const der::Bytes oid(kKeyIdRdnOid, kKeyIdRdnOid + sizeof kKeyIdRdnOid);
    const der::Bytes value = der::wrap(0x04, der::Bytes(keyId, keyId + len));
    return der::wrap(0x30, der::wrap(0x31, der::wrapAll(0x30, {oid, value})));
}

// Accepts only the exact shape keyIdName builds: one RDN holding one attribute whose OID matches
// and whose value is an OCTET STRING. The outer SEQUENCE must also end at cbData. Any ordinary
// issuer name returns false and leaves *keyId untouched.
bool keyIdOfName(const CERT_NAME_BLOB& name, std::vector<BYTE>* keyId)
{
    const BYTE* data = name.pbData;
    der::Item seq, set, attr;
    std::vector<der::Item> rdns, attrs, parts;
    if (!data || !der::parse(data, name.cbData, 0, &seq) || seq.tag != 0x30 || seq.end() != name.cbData
        || !der::children(data, seq, &rdns) || rdns.size() != 1 || rdns[0].tag != 0x31
        || !der::children(data, rdns[0], &attrs) || attrs.size() != 1 || attrs[0].tag != 0x30
        || !der::children(data, attrs[0], &parts) || parts.size() != 2 || parts[1].tag != 0x04)
        return false;
    if (parts[0].end() - parts[0].start != sizeof kKeyIdRdnOid
        || std::memcmp(data + parts[0].start, kKeyIdRdnOid, sizeof kKeyIdRdnOid) != 0)
        return false;
    *keyId = der::content(data, parts[1]);
    return true;
}

// Prefers the SubjectKeyIdentifier extension; without it, the SHA-1 digest of the certificate's
// public key stands in. An empty vector means neither could be had.
std::vector<BYTE> certKeyId(X509* cert)
{
    if (const ASN1_OCTET_STRING* ski = X509_get0_subject_key_id(cert)) {
        const BYTE* bytes = ASN1_STRING_get0_data(ski);
        return std::vector<BYTE>(bytes, bytes + ASN1_STRING_length(ski));
    }
    // Clears the error queue so that entries left by the extension lookup are not seen by later
    // error checks.
    ERR_clear_error();
    std::vector<BYTE> digest(SHA_DIGEST_LENGTH);
    unsigned int len = 0;
    if (X509_pubkey_digest(cert, EVP_sha1(), digest.data(), &len) != 1) {
        ERR_clear_error();
        return std::vector<BYTE>();
    }
    // Trims the buffer to the length the digest call reports writing.
    digest.resize(len);
    return digest;
}

}  // namespace capi
