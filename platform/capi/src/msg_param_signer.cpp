// CryptMsgGetParam: the signer parameters of a SignedData.
#include "decode_layout.h"
#include "msg_der.h"
#include "msg_param_internal.h"
#include "msg_verify_internal.h"

#include <openssl/asn1.h>

#include <algorithm>

namespace capi {

namespace {

// Returns a signer's stored DER encoding from signerInfos. An index out of range records
// CRYPT_E_INVALID_INDEX, returns null and leaves len untouched.
const BYTE* signerBytes(CryptMsg* msg, DWORD index, size_t* len)
{
    if (index >= msg->signerInfos.size()) {
        SetLastError(static_cast<DWORD>(CRYPT_E_INVALID_INDEX));
        return nullptr;
    }
    *len = msg->signerInfos[index].size();
    return msg->signerInfos[index].data();
}

// Unlike signerBytes, this indexes the parsed cms object's SignerInfo stack.
CMS_SignerInfo* signerAt(CryptMsg* msg, DWORD index)
{
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(msg->cms);
    // The last test is needed because casting an index above 0x7FFFFFFF to int gives a negative
    // number. For example, 0x80000000 becomes INT_MIN, which would pass the bound check.
    if (!signers || static_cast<int>(index) >= sk_CMS_SignerInfo_num(signers) || index > 0x7FFFFFFF) {
        SetLastError(static_cast<DWORD>(CRYPT_E_INVALID_INDEX));
        return nullptr;
    }
    return sk_CMS_SignerInfo_value(signers, static_cast<int>(index));
}

// The signer's identifier: its subject key identifier, else its issuer and serial number. Fails with
// CRYPT_E_SIGNER_NOT_FOUND when the signer names neither.
bool signerId(CryptMsg* msg, DWORD index, ASN1_OCTET_STRING** keyId, X509_NAME** issuer, ASN1_INTEGER** serial)
{
    CMS_SignerInfo* signer = signerAt(msg, index);
    if (!signer)
        return false;
    *keyId = nullptr;
    *issuer = nullptr;
    *serial = nullptr;
    // The outputs are cleared first so the test can tell which form CMS_SignerInfo_get0_signer_id
    // filled in. A key identifier alone, or both issuer and serial, is enough.
    if (!CMS_SignerInfo_get0_signer_id(signer, keyId, issuer, serial) || (!*keyId && (!*issuer || !*serial)))
        return fail(CRYPT_E_SIGNER_NOT_FOUND);
    return true;
}

std::string oidTextOf(const BYTE* data, const der::Item& item)
{
    // item.start is the tag's offset, so d2i_ASN1_OBJECT reads the whole TLV, whose length is
    // end() - start.
    const BYTE* p = data + item.start;
    ASN1_OBJECT* obj = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(item.end() - item.start));
    // A failed decode returns an empty string, which readAttributes treats as a bad tag.
    if (!obj)
        return std::string();
    std::string text = FlatLayout::oidText(obj);
    ASN1_OBJECT_free(obj);
    return text;
}

struct Attribute
{
    // This is the OID text as FlatLayout::oidText renders it.
    std::string oid;
    // These are positions of each value's TLV inside the signer encoding, so that buffer must
    // outlive them.
    std::vector<der::Item> values;
};

// The attributes of the signer's [0] (signed) or [1] (unsigned) field, in encoded order.
bool readAttributes(const BYTE* data, size_t len, bool authenticated, std::vector<Attribute>* out)
{
    der::Item info;
    std::vector<der::Item> fields;
    // The signer encoding must be a SEQUENCE (0x30) whose direct children can be listed.
    if (!der::parse(data, len, 0, &info) || info.tag != 0x30 || !der::children(data, info, &fields))
        return fail(CRYPT_E_ASN1_BADTAG);
    const BYTE wanted = authenticated ? 0xA0 : 0xA1;
    // The search starts at field 2, which skips the version and the signer identifier. Only the
    // first field with the wanted tag is read. When no such field exists, the function still
    // succeeds with an empty list, which the caller turns into CRYPT_E_ATTRIBUTES_MISSING.
    for (size_t f = 2; f < fields.size(); ++f) {
        if (fields[f].tag != wanted)
            continue;
        std::vector<der::Item> attrs;
        if (!der::children(data, fields[f], &attrs))
            return fail(CRYPT_E_ASN1_BADTAG);
        for (const der::Item& attr : attrs) {
            std::vector<der::Item> parts;
            Attribute a;
            // Each attribute must be a SEQUENCE of exactly an OBJECT IDENTIFIER (0x06) and a SET
            // (0x31) of values.
            if (attr.tag != 0x30 || !der::children(data, attr, &parts) || parts.size() != 2 || parts[0].tag != 0x06
                || parts[1].tag != 0x31 || !der::children(data, parts[1], &a.values))
                return fail(CRYPT_E_ASN1_BADTAG);
            a.oid = oidTextOf(data, parts[0]);
            if (a.oid.empty())
                return fail(CRYPT_E_ASN1_BADTAG);
            out->push_back(std::move(a));
        }
        return true;
    }
    return true;
}

}  // namespace

BOOL msgIssuerSerialInfo(const X509_NAME* issuer, const ASN1_INTEGER* serial, void* pv, DWORD* pcb)
{
    const std::vector<BYTE> issuerDer = derOf(issuer, i2d_X509_NAME);
    const std::vector<BYTE> serialDer = derOf(serial, i2d_ASN1_INTEGER);
    der::Item serialItem;
    if (issuerDer.empty() || !der::parse(serialDer.data(), serialDer.size(), 0, &serialItem))
        return fail(CRYPT_E_ASN1_BADTAG);
    // The serial's content bytes are reversed to least significant first, and a leading zero is
    // kept. For example, 02 03 00 A1 B2 becomes B2 A1 00.
    std::vector<BYTE> serialLe(serialDer.begin() + static_cast<long>(serialItem.contentStart()), serialDer.end());
    std::reverse(serialLe.begin(), serialLe.end());
    // Only Issuer and SerialNumber are written into the reserved CERT_INFO.
    return finishDecode(
        [&](FlatLayout& out) {
            CERT_INFO* info = out.reserve<CERT_INFO>();
            out.blob(serialLe, &info->SerialNumber);
            out.blob(issuerDer, &info->Issuer);
        },
        pv, pcb);
}

BOOL msgSignerCertInfo(CryptMsg* msg, DWORD index, void* pv, DWORD* pcb)
{
    ASN1_OCTET_STRING* keyId = nullptr;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    if (!signerId(msg, index, &keyId, &issuer, &serial))
        return FALSE;
    // A key identifier takes precedence over issuer and serial, matching the order in which
    // signerId checks them.
    if (keyId) {
        // A signer named by its subject key identifier: the key identifier name as Issuer, no serial number.
        const std::vector<BYTE> name = keyIdName(ASN1_STRING_get0_data(keyId), size_t(ASN1_STRING_length(keyId)));
        return finishDecode(
            [&](FlatLayout& out) {
                CERT_INFO* info = out.reserve<CERT_INFO>();
                out.blob(name, &info->Issuer);
            },
            pv, pcb);
    }
    return msgIssuerSerialInfo(issuer, serial, pv, pcb);
}

BOOL msgSignerCertId(CryptMsg* msg, DWORD index, void* pv, DWORD* pcb)
{
    ASN1_OCTET_STRING* keyId = nullptr;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    if (!signerId(msg, index, &keyId, &issuer, &serial))
        return FALSE;
    if (keyId) {
        const BYTE* bytes = ASN1_STRING_get0_data(keyId);
        const std::vector<BYTE> id(bytes, bytes + ASN1_STRING_length(keyId));
        return finishDecode(
            [&](FlatLayout& out) {
                CERT_ID* certId = out.reserve<CERT_ID>();
                certId->dwIdChoice = CERT_ID_KEY_IDENTIFIER;
                out.blob(id, &certId->KeyId);
            },
            pv, pcb);
    }
    // The issuer-and-serial form is built through msgIssuerSerialInfo, first sized and then filled
    // into a local buffer, so its serial byte order matches CMSG_SIGNER_CERT_INFO_PARAM.
    DWORD size = 0;
    if (!msgIssuerSerialInfo(issuer, serial, nullptr, &size))
        return FALSE;
    std::vector<BYTE> info(size);
    if (!msgIssuerSerialInfo(issuer, serial, info.data(), &size))
        return FALSE;
    // The blob pointers in parts point into info, which lives to the end of this function and so
    // covers both layout passes.
    const auto* parts = reinterpret_cast<const CERT_INFO*>(info.data());
    return finishDecode(
        [&](FlatLayout& out) {
            CERT_ID* certId = out.reserve<CERT_ID>();
            certId->dwIdChoice = CERT_ID_ISSUER_SERIAL_NUMBER;
            out.blob(parts->Issuer.pbData, parts->Issuer.cbData, &certId->IssuerSerialNumber.Issuer);
            out.blob(parts->SerialNumber.pbData, parts->SerialNumber.cbData, &certId->IssuerSerialNumber.SerialNumber);
        },
        pv, pcb);
}

BOOL msgSignerAttributes(CryptMsg* msg, DWORD index, bool authenticated, void* pv, DWORD* pcb)
{
    size_t len = 0;
    const BYTE* data = signerBytes(msg, index, &len);
    std::vector<Attribute> attrs;
    // The attributes are read from the stored encoding rather than from the cms object.
    if (!data || !readAttributes(data, len, authenticated, &attrs))
        return FALSE;
    if (attrs.empty())
        return fail(static_cast<DWORD>(CRYPT_E_ATTRIBUTES_MISSING));
    return finishDecode(
        [&](FlatLayout& out) {
            CRYPT_ATTRIBUTES* list = out.reserve<CRYPT_ATTRIBUTES>();
            list->cAttr = static_cast<DWORD>(attrs.size());
            list->rgAttr = out.reserve<CRYPT_ATTRIBUTE>(attrs.size());
            for (size_t a = 0; a < attrs.size(); ++a) {
                CRYPT_ATTRIBUTE& attr = list->rgAttr[a];
                attr.pszObjId = out.string(attrs[a].oid);
                attr.cValue = static_cast<DWORD>(attrs[a].values.size());
                attr.rgValue = out.reserve<CRYPT_ATTR_BLOB>(attrs[a].values.size());
                for (size_t v = 0; v < attrs[a].values.size(); ++v) {
                    const der::Item& value = attrs[a].values[v];
                    // Each value is copied as its full DER encoding, tag and length included,
                    // because start is the tag's offset.
                    out.blob(data + value.start, value.end() - value.start, &attr.rgValue[v]);
                }
            }
        },
        pv, pcb);
}

BOOL msgEncodedSigner(CryptMsg* msg, DWORD index, void* pv, DWORD* pcb)
{
    size_t len = 0;
    const BYTE* data = signerBytes(msg, index, &len);
    // The stored SignerInfo encoding is returned byte for byte.
    return data && msgCopyOut(data, len, pv, pcb);
}

BOOL msgSignerInfo(CryptMsg* msg, DWORD index, void* pv, DWORD* pcb)
{
    size_t len = 0;
    const BYTE* data = signerBytes(msg, index, &len);
    // Decoding and sizing are left to CryptDecodeObject, which receives pv and pcb unchanged.
    return data
           && CryptDecodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CAPI_PKCS7_SIGNER_INFO, data,
                                static_cast<DWORD>(len), 0, pv, pcb);
}

BOOL msgComputedHash(CryptMsg* msg, DWORD index, void* pv, DWORD* pcb)
{
    // The digest is computed on each call over the message content, using the digest that this
    // signer names.
    CMS_SignerInfo* signer = signerAt(msg, index);
    if (!signer)
        return FALSE;
    std::vector<BYTE> digest;
    if (!msgContentDigest(msg, signerDigest(signer), &digest))
        return FALSE;
    return msgCopyOut(digest.data(), digest.size(), pv, pcb);
}

}  // namespace capi
