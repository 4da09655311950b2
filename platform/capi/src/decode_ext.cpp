// Decoding of certificate extensions: CRL distribution points, certificate policies, authority information
// access, key usage, enhanced key usage and basic constraints.
#include "decode_layout.h"

#include <openssl/x509v3.h>

#include <memory>

namespace capi {

namespace {

// d2i of a whole extension value; null when the bytes are not exactly one value of the type.
template <typename T, typename F, typename Free>
std::unique_ptr<T, Free> parseWhole(const BYTE* der, DWORD len, F d2i, Free freeFn)
{
    const unsigned char* p = der;
    std::unique_ptr<T, Free> value(d2i(nullptr, &p, static_cast<long>(len)), freeFn);
    // Trailing bytes make the value invalid. For example, a len of 10 bytes holding an 8-byte
    // value gives null.
    if (value && p != der + len)
        value.reset();
    return value;
}

BOOL badEncoding()
{
    return fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
}

void layoutBits(FlatLayout& out, const ASN1_BIT_STRING* bits, CRYPT_BIT_BLOB* blob)
{
    CRYPT_DATA_BLOB data;
    // The bits are copied into the layout first, then the blob fields are set from the copy.
    out.blob(ASN1_STRING_get0_data(bits), static_cast<size_t>(ASN1_STRING_length(bits)), &data);
    blob->cbData = data.cbData;
    blob->pbData = data.pbData;
    // The unused-bit count is the low three bits of flags when ASN1_STRING_FLAG_BITS_LEFT is set,
    // and 0 otherwise.
    blob->cUnusedBits = (bits->flags & ASN1_STRING_FLAG_BITS_LEFT) ? static_cast<DWORD>(bits->flags & 0x07) : 0;
}

std::u16string ia5Text(const ASN1_IA5STRING* s)
{
    return asn1Utf16(s);
}

}  // namespace

void layoutAltNameEntry(FlatLayout& out, const GENERAL_NAME* name, CERT_ALT_NAME_ENTRY* entry)
{
    // CryptoAPI numbers its choices one above OpenSSL's GEN_ values, so GEN_DNS (2) becomes 3, the
    // DNS name choice.
    entry->dwAltNameChoice = static_cast<DWORD>(name->type + 1);
    switch (name->type) {
    case GEN_EMAIL:
        entry->pwszRfc822Name = out.wstring(ia5Text(name->d.rfc822Name));
        break;
    case GEN_DNS:
        entry->pwszDNSName = out.wstring(ia5Text(name->d.dNSName));
        break;
    case GEN_URI:
        entry->pwszURL = out.wstring(ia5Text(name->d.uniformResourceIdentifier));
        break;
    case GEN_DIRNAME:
        // The directory name is re-encoded to DER rather than flattened.
        out.blob(derOf(name->d.directoryName, i2d_X509_NAME), &entry->DirectoryName);
        break;
    case GEN_IPADD:
        // The raw address bytes are kept: 4 for IPv4, 16 for IPv6.
        out.blob(ASN1_STRING_get0_data(name->d.iPAddress), static_cast<size_t>(ASN1_STRING_length(name->d.iPAddress)),
                 &entry->IPAddress);
        break;
    case GEN_RID:
        entry->pszRegisteredID = out.oid(name->d.registeredID);
        break;
    default:
        // Other names, X.400 addresses and EDI party names carry no decoded form here.
        break;
    }
}

void layoutAltNames(FlatLayout& out, const GENERAL_NAMES* names, CERT_ALT_NAME_INFO* info)
{
    // A null list, such as an absent CRL issuer, gives zero entries and a null array.
    const int count = names ? sk_GENERAL_NAME_num(names) : 0;
    info->cAltEntry = static_cast<DWORD>(count);
    info->rgAltEntry = count ? out.reserve<CERT_ALT_NAME_ENTRY>(static_cast<size_t>(count)) : nullptr;
    for (int i = 0; i < count; ++i)
        layoutAltNameEntry(out, sk_GENERAL_NAME_value(names, i), &info->rgAltEntry[i]);
}

BOOL decodeCrlDistPoints(const BYTE* der, DWORD len, void* pv, DWORD* pcb)
{
    auto points = parseWhole<CRL_DIST_POINTS>(der, len, d2i_CRL_DIST_POINTS, CRL_DIST_POINTS_free);
    if (!points)
        return badEncoding();
    const CRL_DIST_POINTS* dps = points.get();
    return finishDecode(
        [dps](FlatLayout& out) {
            auto* info = out.reserve<CRL_DIST_POINTS_INFO>();
            const int count = sk_DIST_POINT_num(dps);
            info->cDistPoint = static_cast<DWORD>(count);
            info->rgDistPoint = count ? out.reserve<CRL_DIST_POINT>(static_cast<size_t>(count)) : nullptr;
            for (int i = 0; i < count; ++i) {
                const DIST_POINT* dp = sk_DIST_POINT_value(dps, i);
                CRL_DIST_POINT& point = info->rgDistPoint[i];
                // An absent distribution point gives NO_NAME. Type 0 is a full name. Any other
                // type is a name relative to the CRL issuer, which gets its choice set but no name
                // laid out.
                if (!dp->distpoint) {
                    point.DistPointName.dwDistPointNameChoice = CRL_DIST_POINT_NO_NAME;
                } else if (dp->distpoint->type == 0) {
                    point.DistPointName.dwDistPointNameChoice = CRL_DIST_POINT_FULL_NAME;
                    layoutAltNames(out, dp->distpoint->name.fullname, &point.DistPointName.FullName);
                } else {
                    point.DistPointName.dwDistPointNameChoice = CRL_DIST_POINT_ISSUER_RDN_NAME;
                }
                if (dp->reasons)
                    layoutBits(out, dp->reasons, &point.ReasonFlags);
                // CRLIssuer is always laid out, and it is empty when the point has none.
                layoutAltNames(out, dp->CRLissuer, &point.CRLIssuer);
            }
        },
        pv, pcb);
}

BOOL decodeCertPolicies(const BYTE* der, DWORD len, void* pv, DWORD* pcb)
{
    auto policies = parseWhole<CERTIFICATEPOLICIES>(der, len, d2i_CERTIFICATEPOLICIES, CERTIFICATEPOLICIES_free);
    if (!policies)
        return badEncoding();
    const CERTIFICATEPOLICIES* pols = policies.get();
    return finishDecode(
        [pols](FlatLayout& out) {
            auto* info = out.reserve<CERT_POLICIES_INFO>();
            const int count = sk_POLICYINFO_num(pols);
            info->cPolicyInfo = static_cast<DWORD>(count);
            info->rgPolicyInfo = count ? out.reserve<CERT_POLICY_INFO>(static_cast<size_t>(count)) : nullptr;
            for (int i = 0; i < count; ++i) {
                const POLICYINFO* pi = sk_POLICYINFO_value(pols, i);
                CERT_POLICY_INFO& policy = info->rgPolicyInfo[i];
                policy.pszPolicyIdentifier = out.oid(pi->policyid);
                // Qualifiers are optional, so their absence gives a count of 0 and a null array.
                const int qcount = pi->qualifiers ? sk_POLICYQUALINFO_num(pi->qualifiers) : 0;
                policy.cPolicyQualifier = static_cast<DWORD>(qcount);
                policy.rgPolicyQualifier =
                    qcount ? out.reserve<CERT_POLICY_QUALIFIER_INFO>(static_cast<size_t>(qcount)) : nullptr;
                for (int q = 0; q < qcount; ++q) {
                    const POLICYQUALINFO* qi = sk_POLICYQUALINFO_value(pi->qualifiers, q);
                    CERT_POLICY_QUALIFIER_INFO& qualifier = policy.rgPolicyQualifier[q];
                    qualifier.pszPolicyQualifierId = out.oid(qi->pqualid);
                    // Each qualifier is kept as the DER of its decoded form: the IA5String for a
                    // CPS URI, the UserNotice for a user notice, and the raw ANY value for other
                    // kinds.
                    switch (OBJ_obj2nid(qi->pqualid)) {
                    case NID_id_qt_cps:
                        out.blob(derOf(qi->d.cpsuri, i2d_ASN1_IA5STRING), &qualifier.Qualifier);
                        break;
                    case NID_id_qt_unotice:
                        out.blob(derOf(qi->d.usernotice, i2d_USERNOTICE), &qualifier.Qualifier);
                        break;
                    default:
                        out.blob(derOf(qi->d.other, i2d_ASN1_TYPE), &qualifier.Qualifier);
                        break;
                    }
                }
            }
        },
        pv, pcb);
}

BOOL decodeAuthorityInfoAccess(const BYTE* der, DWORD len, void* pv, DWORD* pcb)
{
    auto access = parseWhole<AUTHORITY_INFO_ACCESS>(der, len, d2i_AUTHORITY_INFO_ACCESS, AUTHORITY_INFO_ACCESS_free);
    if (!access)
        return badEncoding();
    const AUTHORITY_INFO_ACCESS* aia = access.get();
    return finishDecode(
        [aia](FlatLayout& out) {
            auto* info = out.reserve<CERT_AUTHORITY_INFO_ACCESS>();
            const int count = sk_ACCESS_DESCRIPTION_num(aia);
            info->cAccDescr = static_cast<DWORD>(count);
            info->rgAccDescr = count ? out.reserve<CERT_ACCESS_DESCRIPTION>(static_cast<size_t>(count)) : nullptr;
            for (int i = 0; i < count; ++i) {
                const ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(aia, i);
                info->rgAccDescr[i].pszAccessMethod = out.oid(ad->method);
                // The location reuses the general-name layout, so an unsupported name kind leaves
                // only its choice number.
                layoutAltNameEntry(out, ad->location, &info->rgAccDescr[i].AccessLocation);
            }
        },
        pv, pcb);
}

BOOL decodeKeyUsage(const BYTE* der, DWORD len, void* pv, DWORD* pcb)
{
    auto bits = parseWhole<ASN1_BIT_STRING>(der, len, d2i_ASN1_BIT_STRING, ASN1_BIT_STRING_free);
    if (!bits)
        return badEncoding();
    const ASN1_BIT_STRING* b = bits.get();
    // The whole output is one CRYPT_BIT_BLOB followed by its bytes.
    return finishDecode([b](FlatLayout& out) { layoutBits(out, b, out.reserve<CRYPT_BIT_BLOB>()); }, pv, pcb);
}

BOOL decodeEnumerated(const BYTE* der, DWORD len, void* pv, DWORD* pcb)
{
    auto value = parseWhole<ASN1_ENUMERATED>(der, len, d2i_ASN1_ENUMERATED, ASN1_ENUMERATED_free);
    int64_t number = 0;
    // The value must fit a 32-bit int. A reason code of 1 passes, while 2147483648 is rejected as
    // a bad encoding.
    if (!value || ASN1_ENUMERATED_get_int64(&number, value.get()) != 1 || number < INT32_MIN || number > INT32_MAX)
        return badEncoding();
    return finishDecode([number](FlatLayout& out) { *out.reserve<int>() = static_cast<int>(number); }, pv, pcb);
}

BOOL decodeEnhancedKeyUsage(const BYTE* der, DWORD len, void* pv, DWORD* pcb)
{
    auto usage = parseWhole<EXTENDED_KEY_USAGE>(der, len, d2i_EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free);
    if (!usage)
        return badEncoding();
    const EXTENDED_KEY_USAGE* eku = usage.get();
    return finishDecode(
        [eku](FlatLayout& out) {
            auto* info = out.reserve<CERT_ENHKEY_USAGE>();
            const int count = sk_ASN1_OBJECT_num(eku);
            info->cUsageIdentifier = static_cast<DWORD>(count);
            // The output is an array of pointers to OID strings laid out after it.
            info->rgpszUsageIdentifier = count ? out.reserve<LPSTR>(static_cast<size_t>(count)) : nullptr;
            for (int i = 0; i < count; ++i)
                info->rgpszUsageIdentifier[i] = out.oid(sk_ASN1_OBJECT_value(eku, i));
        },
        pv, pcb);
}

BOOL decodeBasicConstraints2(const BYTE* der, DWORD len, void* pv, DWORD* pcb)
{
    auto constraints = parseWhole<BASIC_CONSTRAINTS>(der, len, d2i_BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free);
    if (!constraints)
        return badEncoding();
    // The fields are copied before finishDecode, so both layout passes use plain values rather
    // than the parsed structure.
    const bool ca = constraints->ca != 0;
    const bool hasPathLen = constraints->pathlen != nullptr;
    // ASN1_INTEGER_get returns -1 when it fails, so that failure and a negative path length are
    // both rejected below.
    const long pathLen = hasPathLen ? ASN1_INTEGER_get(constraints->pathlen) : 0;
    if (pathLen < 0)
        return badEncoding();
    return finishDecode(
        [ca, hasPathLen, pathLen](FlatLayout& out) {
            auto* info = out.reserve<CERT_BASIC_CONSTRAINTS2_INFO>();
            info->fCA = ca ? TRUE : FALSE;
            info->fPathLenConstraint = hasPathLen ? TRUE : FALSE;
            // When there is no path length, the count is 0 and fPathLenConstraint is FALSE.
            info->dwPathLenConstraint = static_cast<DWORD>(pathLen);
        },
        pv, pcb);
}

}  // namespace capi
