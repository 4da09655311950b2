/*
 * Splits a DER ContentInfo holding a SignedData into its fields and writes such fields back out as
 * one ContentInfo. locateSignedData checks the structure and records where each field lies.
 * parseSignedData turns those offsets into copied TLVs, except the EncapsulatedContentInfo, which
 * stays a pointer into the input. encodeSignedData rebuilds the message from the parts. The
 * remaining helpers add digest algorithms, read the content type, and encode OIDs and attributes.
 */
#include "msg_signeddata.h"

#include "capi_internal.h"

#include <openssl/objects.h>

#include <algorithm>
#include <initializer_list>

namespace capi {

namespace {

// The complete TLV of the signedData content type OID, with tag and length, so it is compared and
// written byte for byte.
const BYTE kSignedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

bool sameBytes(const BYTE* data, const der::Item& item, const BYTE* expected, size_t len)
{
    // The lengths are compared first, so std::equal never reads past the item's TLV.
    return item.end() - item.start == len && std::equal(expected, expected + len, data + item.start);
}

// The first TLV inside a constructed one: the OID that starts an AlgorithmIdentifier, Attribute or
// EncapsulatedContentInfo.
der::Bytes firstChild(const BYTE* data, size_t len)
{
    // Fails and gives empty bytes when the outer TLV or its first child does not parse, for
    // example on empty input; the child is parsed only within the outer TLV's end.
    der::Item outer;
    der::Item first;
    if (!der::parse(data, len, 0, &outer) || !der::parse(data, outer.end(), outer.contentStart(), &first))
        return der::Bytes();
    return der::slice(data, first);
}

der::Bytes firstChild(const der::Bytes& sequence)
{
    return firstChild(sequence.data(), sequence.size());
}

}  // namespace

bool locateSignedData(const BYTE* data, size_t len, SignedDataLayout* layout)
{
    SignedDataLayout l;
    std::vector<der::Item> top;
    // The ContentInfo must fill the whole input, so trailing bytes are refused, and it must have
    // exactly two children: the OID and a [0].
    if (!der::parse(data, len, 0, &l.contentInfo) || l.contentInfo.end() != len || l.contentInfo.tag != 0x30
        || !der::children(data, l.contentInfo, &top) || top.size() != 2
        || !sameBytes(data, top[0], kSignedDataOid, sizeof kSignedDataOid) || top[1].tag != 0xA0)
        return false;
    l.explicitContent = top[1];
    std::vector<der::Item> wrapped;
    if (!der::children(data, l.explicitContent, &wrapped) || wrapped.size() != 1 || wrapped[0].tag != 0x30)
        return false;
    l.signedData = wrapped[0];
    std::vector<der::Item> fields;
    // At least version, digestAlgorithms, encapContentInfo and signerInfos are needed, so indexing
    // the first three fields below stays in range.
    if (!der::children(data, l.signedData, &fields) || fields.size() < 4)
        return false;

    size_t i = 0;
    std::vector<der::Item> list;
    if (fields[i].tag != 0x02)
        return false;
    l.version = fields[i++];
    // The list is read only to prove that the SET's children parse, so parseSignedData can rely on
    // it.
    if (fields[i].tag != 0x31 || !der::children(data, fields[i], &list))
        return false;
    l.digestAlgorithms = fields[i++];
    if (fields[i].tag != 0x30)
        return false;
    l.encapContentInfo = fields[i++];
    if (i < fields.size() && fields[i].tag == 0xA0) {
        if (!der::children(data, fields[i], &list))
            return false;
        l.hasCertificates = true;
        l.certificates = fields[i++];
    }
    if (i < fields.size() && fields[i].tag == 0xA1) {
        l.hasCrls = true;
        l.crls = fields[i++];
    }
    // signerInfos must be the last field. For example, with certificates and no CRLs there are 5
    // fields, i is 4 here, and 4 + 1 == 5.
    if (i + 1 != fields.size() || fields[i].tag != 0x31 || !der::children(data, fields[i], &list))
        return false;
    l.signerInfos = fields[i];
    *layout = l;
    return true;
}

bool parseSignedData(const BYTE* data, size_t len, SignedDataParts* parts)
{
    SignedDataLayout l;
    if (!locateSignedData(data, len, &l))
        return false;
    *parts = SignedDataParts();
    parts->version = der::slice(data, l.version);
    std::vector<der::Item> list;
    // The results of children are not checked here because locateSignedData already parsed the
    // children of this SET, the certificates and the signerInfos.
    der::children(data, l.digestAlgorithms, &list);
    for (const der::Item& item : list)
        parts->digestAlgorithms.push_back(der::slice(data, item));
    parts->encapContentInfo = data + l.encapContentInfo.start;
    parts->encapContentInfoLen = l.encapContentInfo.end() - l.encapContentInfo.start;
    if (l.hasCertificates) {
        der::children(data, l.certificates, &list);
        parts->hasCertificates = true;
        for (const der::Item& item : list)
            parts->certificates.push_back(der::slice(data, item));
    }
    if (l.hasCrls)
        parts->crls = der::slice(data, l.crls);
    der::children(data, l.signerInfos, &list);
    for (const der::Item& item : list)
        parts->signerInfos.push_back(der::slice(data, item));
    return true;
}

der::Bytes encodeSignedData(const SignedDataParts& parts)
{
    // Written once into a buffer of the final size: the encapsulated content is copied a single time.
    const der::Bytes digestAlgorithms = der::wrapAll(0x31, parts.digestAlgorithms);
    der::Bytes certificates;
    // A [0] that was present but empty is written again, so re-encoding a parsed message keeps its
    // bytes.
    if (parts.hasCertificates || !parts.certificates.empty())
        certificates = der::wrapAll(0xA0, parts.certificates);
    const der::Bytes signerInfos = der::wrapAll(0x31, parts.signerInfos);
    const size_t signedDataLen = parts.version.size() + digestAlgorithms.size() + parts.encapContentInfoLen
                                 + certificates.size() + parts.crls.size() + signerInfos.size();
    const der::Bytes signedDataHeader = der::header(0x30, signedDataLen);
    // The lengths are built inward-out: the explicit [0] covers the SignedData header plus its
    // body, and the ContentInfo covers the OID plus both headers.
    const der::Bytes explicitHeader = der::header(0xA0, signedDataHeader.size() + signedDataLen);
    const der::Bytes oid(kSignedDataOid, kSignedDataOid + sizeof kSignedDataOid);
    const size_t infoLen = oid.size() + explicitHeader.size() + signedDataHeader.size() + signedDataLen;
    der::Bytes out = der::header(0x30, infoLen);
    out.reserve(out.size() + infoLen);
    for (const der::Bytes* part : std::initializer_list<const der::Bytes*>{&oid, &explicitHeader, &signedDataHeader,
                                                                           &parts.version, &digestAlgorithms})
        der::append(out, *part);
    out.insert(out.end(), parts.encapContentInfo, parts.encapContentInfo + parts.encapContentInfoLen);
    for (const der::Bytes* part : std::initializer_list<const der::Bytes*>{&certificates, &parts.crls, &signerInfos})
        der::append(out, *part);
    return out;
}

void addDigestAlgorithm(SignedDataParts* parts, const der::Bytes& algorithm)
{
    const der::Bytes oid = firstChild(algorithm);
    for (const der::Bytes& listed : parts->digestAlgorithms) {
        // Only the OIDs are compared, so the same algorithm with other parameters is not added
        // twice.
        if (firstChild(listed) == oid)
            return;
    }
    parts->digestAlgorithms.push_back(algorithm);
}

der::Bytes encapContentType(const SignedDataParts& parts)
{
    return firstChild(parts.encapContentInfo, parts.encapContentInfoLen);
}

der::Bytes oidDer(const char* dotted)
{
    if (!dotted)
        return der::Bytes();
    // A second argument of 1 makes OpenSSL accept only the numeric dotted form, not object names.
    ASN1_OBJECT* obj = OBJ_txt2obj(dotted, 1);
    if (!obj)
        return der::Bytes();
    // The first i2d call, with no output, gives the length; the second writes into the sized
    // buffer.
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
        // Each value must be exactly one complete TLV before it goes into the SET.
        if (!der::isSingleTlv(v.pbData, v.cbData))
            return fail(CRYPT_E_ASN1_BADTAG);
        values.emplace_back(v.pbData, v.pbData + v.cbData);
    }
    *out = attributeDer(type, std::move(values));
    return true;
}

}  // namespace capi
