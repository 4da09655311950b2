// CertGetNameStringW: one name of a certificate's subject or issuer.
#include "names_internal.h"
#include "osslfree.h"

#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

namespace capi {

namespace {

// The first attribute with the OID; `found` tells a missing attribute from an empty one.
std::u16string firstAttribute(const X509_NAME* name, const char* oid, bool* found)
{
    *found = false;
    // An unknown OID string or a null name counts as not found.
    std::unique_ptr<ASN1_OBJECT, OsslFree> obj(OBJ_txt2obj(oid, 1));
    if (!obj || !name)
        return std::u16string();
    // Only the first entry with the OID is used; later ones, such as a second OU, are ignored.
    const int i = X509_NAME_get_index_by_OBJ(name, obj.get(), -1);
    if (i < 0)
        return std::u16string();
    *found = true;
    return attributeText(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
}

// The first alternative name of the kind (GEN_EMAIL, GEN_DNS, GEN_URI) of the subject or issuer.
std::u16string altName(PCCERT_CONTEXT cert, bool issuer, int kind, bool* found)
{
    *found = false;
    X509* x = certX509(cert);
    if (!x)
        return std::u16string();
    // Reads the alternative-name extension of the subject, or of the issuer when asked. A
    // certificate without it yields nothing.
    std::unique_ptr<GENERAL_NAMES, OsslFree> names(static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(x, issuer ? NID_issuer_alt_name : NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* g = sk_GENERAL_NAME_value(names.get(), i);
        // Email, DNS and URI names are all IA5 strings, so each kind is read through d.ia5.
        if (g->type == kind) {
            *found = true;
            return asn1Utf16(g->d.ia5);
        }
    }
    return std::u16string();
}

std::u16string email(PCCERT_CONTEXT cert, const X509_NAME* name, bool issuer)
{
    bool found = false;
    // The email alternative name wins, and the name's emailAddress attribute is the fallback.
    std::u16string text = altName(cert, issuer, GEN_EMAIL, &found);
    if (found)
        return text;
    return firstAttribute(name, szOID_RSA_emailAddr, &found);
}

std::u16string simpleDisplay(PCCERT_CONTEXT cert, const X509_NAME* name, bool issuer)
{
    bool found = false;
    // Takes the first of common name, organizational unit and organization that is present, even
    // if its value is empty, because found is what counts.
    for (const char* oid : {szOID_COMMON_NAME, szOID_ORGANIZATIONAL_UNIT_NAME, szOID_ORGANIZATION_NAME}) {
        std::u16string text = firstAttribute(name, oid, &found);
        if (found)
            return text;
    }
    // Next comes any email, and last the name's first attribute whatever its type.
    std::u16string mail = email(cert, name, issuer);
    if (!mail.empty())
        return mail;
    if (name && X509_NAME_entry_count(name) > 0)
        return attributeText(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, 0)));
    return std::u16string();
}

std::u16string friendlyName(PCCERT_CONTEXT cert)
{
    DWORD size = 0;
    // The first call gets the size in bytes. Under 2 bytes there is no character to return.
    if (!CertGetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, nullptr, &size) || size < 2)
        return std::u16string();
    // One extra zero element makes sure the text ends even if the stored value has no terminator.
    std::vector<WCHAR> buf(size / sizeof(WCHAR) + 1, 0);
    if (!CertGetCertificateContextProperty(cert, CERT_FRIENDLY_NAME_PROP_ID, buf.data(), &size))
        return std::u16string();
    return std::u16string(buf.data());
}

}  // namespace

}  // namespace capi

DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                         LPWSTR pszNameString, DWORD cchNameString)
{
    if (!pCertContext || !pCertContext->pCertInfo) {
        capi::fail(static_cast<DWORD>(E_INVALIDARG));
        return 0;
    }
    // Saved so that lookups failing inside, such as missing attributes or absent extensions, leave
    // the caller's last error untouched.
    const DWORD lastError = GetLastError();
    const bool issuer = (dwFlags & CERT_NAME_ISSUER_FLAG) != 0;
    CERT_NAME_BLOB* blob = issuer ? &pCertContext->pCertInfo->Issuer : &pCertContext->pCertInfo->Subject;
    // The decoded name may come from the per-thread cache, and held keeps it alive for this call.
    const std::shared_ptr<const X509_NAME> held = capi::decodedX509Name(blob);
    const X509_NAME* name = held.get();
    bool found = false;
    std::u16string text;
    switch (dwType) {
    case CERT_NAME_ATTR_TYPE:
        // pvTypePara is the attribute OID as a narrow string. Without it the result is empty.
        if (pvTypePara)
            text = capi::firstAttribute(name, static_cast<const char*>(pvTypePara), &found);
        break;
    case CERT_NAME_RDN_TYPE:
        // pvTypePara, when given, points at the CertNameToStrW string type. The default is the
        // simple form.
        if (name)
            text = capi::nameToString(name, pvTypePara ? *static_cast<const DWORD*>(pvTypePara) : CERT_SIMPLE_NAME_STR);
        break;
    case CERT_NAME_SIMPLE_DISPLAY_TYPE:
        text = capi::simpleDisplay(pCertContext, name, issuer);
        break;
    case CERT_NAME_FRIENDLY_DISPLAY_TYPE:
        // The friendly-name property belongs to the certificate itself, so it is used only for the
        // subject. An empty or absent property falls back to the simple display name.
        if (!issuer)
            text = capi::friendlyName(pCertContext);
        if (text.empty())
            text = capi::simpleDisplay(pCertContext, name, issuer);
        break;
    case CERT_NAME_EMAIL_TYPE:
        text = capi::email(pCertContext, name, issuer);
        break;
    case CERT_NAME_DNS_TYPE:
        text = capi::altName(pCertContext, issuer, GEN_DNS, &found);
        break;
    case CERT_NAME_URL_TYPE:
        text = capi::altName(pCertContext, issuer, GEN_URI, &found);
        break;
    // An unknown type gives an empty text, not an error.
    default:
        break;
    }
    // A name that is not there is an empty text, not a failure.
    SetLastError(lastError);
    return capi::copyNameOut(text, pszNameString, cchNameString);
}
