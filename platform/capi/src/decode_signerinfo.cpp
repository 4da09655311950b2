// Decoding of a SignerInfo (issuer and serial number form) into CMSG_SIGNER_INFO.
#include "decode_layout.h"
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

}  // namespace

BOOL decodeSignerInfo(const BYTE* der, DWORD len, void* pv, DWORD* pcb)
{
    const unsigned char* p = der;
    std::unique_ptr<PKCS7_SIGNER_INFO, OsslFree> si(d2i_PKCS7_SIGNER_INFO(nullptr, &p, static_cast<long>(len)));
    if (!si || p != der + len || !si->issuer_and_serial)
        return fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    const PKCS7_SIGNER_INFO* s = si.get();
    const std::vector<BYTE> issuer = derOf(s->issuer_and_serial->issuer, i2d_X509_NAME);
    const std::vector<BYTE> serial = serialLittleEndian(s->issuer_and_serial->serial);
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
