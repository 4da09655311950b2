// capitool add, list and remove: certificates and CRLs of a system store.
#include "capi_internal.h"
#include "commands.h"
#include "tooloutput.h"

#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace {

// Lowercase, two digits per byte: {0xAB, 0x01} gives "ab01".
std::string hex(const BYTE* data, size_t len)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < len; ++i) {
        std::snprintf(two, sizeof two, "%02x", data[i]);
        out += two;
    }
    return out;
}

// CryptoAPI's hash property is SHA-1, so the result is 40 hex digits. A failure gives an empty
// string, which never equals the 40-digit thumbprint that remove requires.
std::string thumbprint(PCCERT_CONTEXT cert)
{
    BYTE hash[20];
    DWORD size = sizeof hash;
    if (!CertGetCertificateContextProperty(cert, CERT_HASH_PROP_ID, hash, &size))
        return std::string();
    return hex(hash, size);
}

// SHA-1 over the CRL's DER bytes, in the same 40-digit form as certificate thumbprints, so remove
// can match either kind with one operand.
std::string crlThumbprint(const std::vector<BYTE>& der)
{
    BYTE hash[SHA_DIGEST_LENGTH];
    SHA1(der.data(), der.size(), hash);
    return hex(hash, sizeof hash);
}

// The subject as one line: "CN=..., O=..., C=RU" in the certificate's order, UTF-8.
std::string subjectText(PCCERT_CONTEXT cert)
{
    BIO* bio = BIO_new(BIO_s_mem());
    X509_NAME_print_ex(bio, X509_get_subject_name(capi::certX509(cert)), 0,
                       XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | ASN1_STRFLGS_UTF8_CONVERT | ASN1_STRFLGS_ESC_CTRL);
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    // A zero or negative length from the memory BIO gives an empty subject.
    std::string text(data, static_cast<size_t>(len > 0 ? len : 0));
    BIO_free(bio);
    // list prints one tab-separated line per certificate, so tabs and line breaks inside names
    // become spaces.
    for (char& c : text) {
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    }
    return text;
}

// FileTimeToSystemTime does no time-zone conversion, so this is the UTC date. A time it cannot
// convert prints as "?".
std::string dateText(const FILETIME& time)
{
    SYSTEMTIME st;
    if (!FileTimeToSystemTime(&time, &st))
        return "?";
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", st.wYear, st.wMonth, st.wDay);
    return text;
}

bool hasKeyLink(PCCERT_CONTEXT cert)
{
    DWORD size = 0;
    // Asks only for the property's size, which is enough to learn whether the certificate is
    // linked to a private key.
    return CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) == TRUE;
}

// The named system store of the current user, or of the local machine with --machine. On failure
// it returns null and sets *error to the message.
HCERTSTORE openStore(const Options& options, std::string* error)
{
    if (options.store.empty()) {
        *error = "--store NAME is required";
        return nullptr;
    }
    const std::u16string name = capi::toUtf16(options.store);
    HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0,
                      options.machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER, name.c_str());
    if (!store)
        *error = "cannot open store " + options.store + codeText(GetLastError());
    return store;
}

// Keeps only hex digits, lowercased, so a thumbprint copied with spaces or colons still matches:
// "AB:12 cd" gives "ab12cd".
std::string normalizedThumbprint(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

int addCommand(const Options& options)
{
    if (options.arguments.size() != 1)
        return failWith("add needs --store NAME and one FILE");
    const std::string& path = options.arguments[0];
    // Opening the file first reports a missing or unreadable file as such, before the store is
    // opened or the file is parsed.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return failWith("cannot read " + path);
    std::fclose(f);
    std::string error;
    HCERTSTORE store = openStore(options, &error);
    if (!store)
        return failWith(error);
    const std::u16string widePath = capi::toUtf16(path);
    // Read-only and only if it exists, so the file is never created or changed.
    HCERTSTORE file = CertOpenStore(CERT_STORE_PROV_FILENAME_W, X509_ASN_ENCODING, 0,
                                    CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG, widePath.c_str());
    if (!file) {
        const DWORD code = GetLastError();
        CertCloseStore(store, 0);
        return failWith(path + " is neither a certificate nor a CRL" + codeText(code));
    }
    const std::vector<PCCERT_CONTEXT> certs = capi::storeCertificates(file);
    const std::vector<std::vector<BYTE>> crls = capi::storeCrls(file);
    int result = 0;
    // A readable file holding no certificate and no CRL is reported with CRYPT_E_NOT_FOUND's code.
    if (certs.empty() && crls.empty())
        result = failWith(path + " is neither a certificate nor a CRL" + codeText(CRYPT_E_NOT_FOUND));
    // The loop runs through every certificate even after a failure, since each context is freed
    // here. After the first failure, nothing more is added or printed. CERT_STORE_ADD_USE_EXISTING
    // counts a certificate already in the store as added.
    for (PCCERT_CONTEXT cert : certs) {
        if (result == 0 && !CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_USE_EXISTING, nullptr))
            result = failWith("cannot add to store " + options.store + codeText(GetLastError()));
        else if (result == 0)
            std::printf("%s\n", thumbprint(cert).c_str());
        CertFreeCertificateContext(cert);
    }
    // CRLs are added only when all certificates were, and adding stops at the first failure.
    for (const std::vector<BYTE>& crl : crls) {
        if (result != 0)
            break;
        if (!capi::storeAddCrl(store, crl))
            result = failWith("cannot add to store " + options.store + codeText(GetLastError()));
        else
            std::printf("%s\n", crlThumbprint(crl).c_str());
    }
    CertCloseStore(file, 0);
    CertCloseStore(store, 0);
    return result;
}

// One line per certificate: thumbprint, subject, not-after date, and "key" or "-" for a key link,
// separated by tabs. CRLs are not listed.
int listCommand(const Options& options)
{
    if (!options.arguments.empty())
        return failWith("list takes --store NAME only");
    std::string error;
    HCERTSTORE store = openStore(options, &error);
    if (!store)
        return failWith(error);
    PCCERT_CONTEXT cert = nullptr;
    // Each call frees the context passed in, so the loop frees nothing itself, and it ends at
    // null.
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
        std::printf("%s\t%s\t%s\t%s\n", thumbprint(cert).c_str(), subjectText(cert).c_str(),
                    dateText(cert->pCertInfo->NotAfter).c_str(), hasKeyLink(cert) ? "key" : "-");
    }
    CertCloseStore(store, 0);
    return 0;
}

int removeCommand(const Options& options)
{
    if (options.arguments.size() != 1)
        return failWith("remove needs --store NAME and one THUMBPRINT");
    const std::string wanted = normalizedThumbprint(options.arguments[0]);
    // 20 bytes of SHA-1 give 40 digits, so anything else cannot name a certificate or CRL.
    if (wanted.size() != 40)
        return failWith(options.arguments[0] + " is not a SHA-1 thumbprint");
    std::string error;
    HCERTSTORE store = openStore(options, &error);
    if (!store)
        return failWith(error);
    bool removed = false;
    int result = 0;
    PCCERT_CONTEXT cert = nullptr;
    // Stops at the first matching certificate, so the deleted context is never handed back to the
    // enumeration.
    while (!removed && (cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
        if (thumbprint(cert) != wanted)
            continue;
        removed = true;
        if (!CertDeleteCertificateFromStore(cert))
            result = failWith("cannot remove " + wanted + " from store " + options.store + reasonText(GetLastError()));
    }
    // CRLs are searched only when no certificate matched, so one thumbprint removes at most one
    // item.
    for (const std::vector<BYTE>& crl : capi::storeCrls(store)) {
        if (!removed && crlThumbprint(crl) == wanted) {
            removed = true;
            if (!capi::storeDeleteCrl(store, crl))
                result =
                    failWith("cannot remove " + wanted + " from store " + options.store + reasonText(GetLastError()));
        }
    }
    CertCloseStore(store, 0);
    // Exit code 1 when nothing matched. Otherwise the result is 0, or 1 if the deletion failed.
    if (!removed)
        return failWith("no certificate or CRL " + wanted + " in store " + options.store);
    return result;
}
