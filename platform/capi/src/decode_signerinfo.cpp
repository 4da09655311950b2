// Decoding of a SignerInfo into CMSG_SIGNER_INFO. A signer named by subject key identifier gets the key identifier
// name as Issuer and no serial number, as the signer's CERT_INFO of a message has it.
#include "decode_layout.h"
#include "msg_der.h"
#include "osslfree.h"

#include <openssl/pkcs7.h>

#include <algorithm>
#include <memory>

namespace capi {

namespace {

// The content bytes of an INTEGER's DER encoding, least significant first (sign byte kept).
std::vector<BYTE> serialLittleEndian(const ASN1_INTEGER* serial)
{
    std::vector<BYTE> der = derOf(serial, i2d_ASN1_INTEGER);
    if (der.size() < 2)
        return {};
    size_t header = 2;
    if (der[1] & 0x80)
        header += der[1] & 0x7F;
    if (header > der.size())
        return {};
    std::vector<BYTE> content(der.begin() + static_cast<long>(header), der.end());
    std::reverse(content.begin(), content.end());
    return content;
}

void layoutAlgorithm(FlatLayout& out, const X509_ALGOR* alg, CRYPT_ALGORITHM_IDENTIFIER* id)
{
    const ASN1_OBJECT* obj = nullptr;
    int paramType = V_ASN1_UNDEF;
    const void* param = nullptr;
    X509_ALGOR_get0(&obj, &paramType, &param, alg);
    id->pszObjId = out.oid(obj);
    if (alg->parameter)
        out.blob(derOf(alg->parameter, i2d_ASN1_TYPE), &id->Parameters);
}

void layoutAttributes(FlatLayout& out, const STACK_OF(X509_ATTRIBUTE) * attrs, CRYPT_ATTRIBUTES* list)
{
    const int count = attrs ? sk_X509_ATTRIBUTE_num(attrs) : 0;
    list->cAttr = static_cast<DWORD>(count);
    list->rgAttr = count ? out.reserve<CRYPT_ATTRIBUTE>(static_cast<size_t>(count)) : nullptr;
    for (int i = 0; i < count; ++i) {
        X509_ATTRIBUTE* a = sk_X509_ATTRIBUTE_value(attrs, i);
        CRYPT_ATTRIBUTE& attr = list->rgAttr[i];
        attr.pszObjId = out.oid(X509_ATTRIBUTE_get0_object(a));
        const int values = X509_ATTRIBUTE_count(a);
        attr.cValue = static_cast<DWORD>(values);
        attr.rgValue = values ? out.reserve<CRYPT_ATTR_BLOB>(static_cast<size_t>(values)) : nullptr;
        for (int v = 0; v < values; ++v)
            out.blob(derOf(X509_ATTRIBUTE_get0_type(a, v), i2d_ASN1_TYPE), &attr.rgValue[v]);
    }
}

// A SignerInfo that names its signer by subject key identifier ([0] IMPLICIT OCTET STRING) rebuilt with an
// issuer and serial number in its place (an empty name and 0), which OpenSSL's PKCS #7 decoder reads; the
// identifier goes to *keyId. False for any other input.
bool withKeyIdReplaced(const BYTE* data, DWORD len, der::Bytes* rebuilt, der::Bytes* keyId)
{
    der::Item info;
    std::vector<der::Item> fields;
    if (!der::parse(data, len, 0, &info) || info.tag != 0x30 || info.end() != len || !der::children(data, info, &fields)
        || fields.size() < 2 || fields[1].tag != 0x80)
        return false;
    *keyId = der::content(data, fields[1]);
    std::vector<der::Bytes> parts;
    for (size_t i = 0; i < fields.size(); ++i)
        parts.push_back(i == 1 ? der::Bytes{0x30, 0x05, 0x30, 0x00, 0x02, 0x01, 0x00} : der::slice(data, fields[i]));
    *rebuilt = der::wrapAll(0x30, parts);
    return true;
}

}  // namespace

BOOL decodeSignerInfo(const BYTE* der, DWORD len, void* pv, DWORD* pcb)
{
    der::Bytes rebuilt, keyId;
    const bool byKeyId = withKeyIdReplaced(der, len, &rebuilt, &keyId);
    const BYTE* input = byKeyId ? rebuilt.data() : der;
    const long inputLen = byKeyId ? static_cast<long>(rebuilt.size()) : static_cast<long>(len);
    const unsigned char* p = input;
    std::unique_ptr<PKCS7_SIGNER_INFO, OsslFree> si(d2i_PKCS7_SIGNER_INFO(nullptr, &p, inputLen));
    if (!si || p != input + inputLen || !si->issuer_and_serial)
        return fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    const PKCS7_SIGNER_INFO* s = si.get();
    const std::vector<BYTE> issuer =
        byKeyId ? keyIdName(keyId.data(), keyId.size()) : derOf(s->issuer_and_serial->issuer, i2d_X509_NAME);
    const std::vector<BYTE> serial = byKeyId ? std::vector<BYTE>() : serialLittleEndian(s->issuer_and_serial->serial);
    const long version = ASN1_INTEGER_get(s->version);
    return finishDecode(
        [s, &issuer, &serial, version](FlatLayout& out) {
            auto* info = out.reserve<CMSG_SIGNER_INFO>();
            info->dwVersion = static_cast<DWORD>(version);
            out.blob(issuer, &info->Issuer);
            out.blob(serial, &info->SerialNumber);
            layoutAlgorithm(out, s->digest_alg, &info->HashAlgorithm);
            layoutAlgorithm(out, s->digest_enc_alg, &info->HashEncryptionAlgorithm);
            out.blob(ASN1_STRING_get0_data(s->enc_digest), static_cast<size_t>(ASN1_STRING_length(s->enc_digest)),
                     &info->EncryptedHash);
            layoutAttributes(out, s->auth_attr, &info->AuthAttrs);
            layoutAttributes(out, s->unauth_attr, &info->UnauthAttrs);
        },
        pv, pcb);
}

}  // namespace capi
