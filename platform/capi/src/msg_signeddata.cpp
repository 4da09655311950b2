#include "msg_signeddata.h"

#include "capi_internal.h"

#include <openssl/objects.h>

#include <algorithm>

namespace capi {

namespace {

const BYTE kSignedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

bool sameBytes(const BYTE* data, const der::Item& item, const BYTE* expected, size_t len)
{
    return item.end() - item.start == len && std::equal(expected, expected + len, data + item.start);
}

// The OID TLV that starts an AlgorithmIdentifier or Attribute.
der::Bytes firstChild(const der::Bytes& sequence)
{
    der::Item outer;
    der::Item first;
    if (!der::parse(sequence.data(), sequence.size(), 0, &outer)
        || !der::parse(sequence.data(), outer.end(), outer.contentStart(), &first))
        return der::Bytes();
    return der::slice(sequence.data(), first);
}

}  // namespace

bool parseSignedData(const BYTE* data, size_t len, SignedDataParts* parts)
{
    der::Item info;
    std::vector<der::Item> top;
    if (!der::parse(data, len, 0, &info) || info.end() != len || info.tag != 0x30 || !der::children(data, info, &top)
        || top.size() != 2 || !sameBytes(data, top[0], kSignedDataOid, sizeof kSignedDataOid) || top[1].tag != 0xA0)
        return false;
    std::vector<der::Item> wrapped;
    if (!der::children(data, top[1], &wrapped) || wrapped.size() != 1 || wrapped[0].tag != 0x30)
        return false;
    std::vector<der::Item> fields;
    if (!der::children(data, wrapped[0], &fields) || fields.size() < 4)
        return false;

    *parts = SignedDataParts();
    size_t i = 0;
    if (fields[i].tag != 0x02)
        return false;
    parts->version = der::slice(data, fields[i++]);
    std::vector<der::Item> list;
    if (fields[i].tag != 0x31 || !der::children(data, fields[i++], &list))
        return false;
    for (const der::Item& item : list)
        parts->digestAlgorithms.push_back(der::slice(data, item));
    if (fields[i].tag != 0x30)
        return false;
    parts->encapContentInfo = der::slice(data, fields[i++]);
    if (i < fields.size() && fields[i].tag == 0xA0) {
        if (!der::children(data, fields[i++], &list))
            return false;
        parts->hasCertificates = true;
        for (const der::Item& item : list)
            parts->certificates.push_back(der::slice(data, item));
    }
    if (i < fields.size() && fields[i].tag == 0xA1)
        parts->crls = der::slice(data, fields[i++]);
    if (i + 1 != fields.size() || fields[i].tag != 0x31 || !der::children(data, fields[i], &list))
        return false;
    for (const der::Item& item : list)
        parts->signerInfos.push_back(der::slice(data, item));
    return true;
}

der::Bytes encodeSignedData(const SignedDataParts& parts)
{
    std::vector<der::Bytes> fields;
    fields.push_back(parts.version);
    fields.push_back(der::wrapAll(0x31, parts.digestAlgorithms));
    fields.push_back(parts.encapContentInfo);
    if (parts.hasCertificates || !parts.certificates.empty())
        fields.push_back(der::wrapAll(0xA0, parts.certificates));
    if (!parts.crls.empty())
        fields.push_back(parts.crls);
    fields.push_back(der::wrapAll(0x31, parts.signerInfos));
    const der::Bytes oid(kSignedDataOid, kSignedDataOid + sizeof kSignedDataOid);
    return der::wrapAll(0x30, {oid, der::wrap(0xA0, der::wrapAll(0x30, fields))});
}

void addDigestAlgorithm(SignedDataParts* parts, const der::Bytes& algorithm)
{
    const der::Bytes oid = firstChild(algorithm);
    for (const der::Bytes& listed : parts->digestAlgorithms) {
        if (firstChild(listed) == oid)
            return;
    }
    parts->digestAlgorithms.push_back(algorithm);
}

der::Bytes encapContentType(const SignedDataParts& parts)
{
    return firstChild(parts.encapContentInfo);
}

der::Bytes oidDer(const char* dotted)
{
    if (!dotted)
        return der::Bytes();
    ASN1_OBJECT* obj = OBJ_txt2obj(dotted, 1);
    if (!obj)
        return der::Bytes();
    der::Bytes out(static_cast<size_t>(std::max(0, i2d_ASN1_OBJECT(obj, nullptr))));
    BYTE* p = out.data();
    if (out.empty() || i2d_ASN1_OBJECT(obj, &p) <= 0)
        out.clear();
    ASN1_OBJECT_free(obj);
    return out;
}

der::Bytes attributeDer(const der::Bytes& type, std::vector<der::Bytes> values)
{
    return der::wrapAll(0x30, {type, der::setOf(std::move(values))});
}

bool attributeDer(const CRYPT_ATTRIBUTE& attr, der::Bytes* out)
{
    const der::Bytes type = oidDer(attr.pszObjId);
    if (type.empty())
        return fail(CRYPT_E_OID_FORMAT);
    std::vector<der::Bytes> values;
    for (DWORD i = 0; i < attr.cValue; ++i) {
        const CRYPT_ATTR_BLOB& v = attr.rgValue[i];
        if (!der::isSingleTlv(v.pbData, v.cbData))
            return fail(CRYPT_E_ASN1_BADTAG);
        values.emplace_back(v.pbData, v.pbData + v.cbData);
    }
    *out = attributeDer(type, std::move(values));
    return true;
}

}  // namespace capi
