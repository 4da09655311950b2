// capitool import: a certificate with its private key into a store, the key into a new key container.
#include "capi_internal.h"
#include "commands.h"
#include "osslfree.h"
#include "tooloutput.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>

#include <termios.h>
#include <unistd.h>
#include <cstdio>
#include <memory>

namespace {

constexpr DWORD kInvalidPassword = 86;  // ERROR_INVALID_PASSWORD

using KeyPtr = std::unique_ptr<EVP_PKEY, OsslFree>;

// Lets CertPtr release a context with CertFreeCertificateContext.
struct CertFree
{
    void operator()(const CERT_CONTEXT* cert) const { CertFreeCertificateContext(cert); }
};
using CertPtr = std::unique_ptr<const CERT_CONTEXT, CertFree>;

std::u16string wide(const std::string& utf8)
{
    return capi::toUtf16(utf8);
}

// The first certificate of a file in any form the layer reads.
CertPtr readCertificate(const std::string& path, std::string* error)
{
    // Opened only to give a plain "cannot read" message for a missing or unreadable file before
    // the store layer parses it.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = "cannot read " + path;
        return nullptr;
    }
    std::fclose(f);
    const std::u16string name = wide(path);
    // Opening the file as a read-only file store parses it in any form the layer accepts; the
    // first certificate it enumerates is the result.
    HCERTSTORE file = CertOpenStore(CERT_STORE_PROV_FILENAME_W, X509_ASN_ENCODING, 0,
                                    CERT_STORE_OPEN_EXISTING_FLAG | CERT_STORE_READONLY_FLAG, name.c_str());
    if (!file) {
        *error = path + " is not a certificate" + codeText(GetLastError());
        return nullptr;
    }
    PCCERT_CONTEXT cert = CertEnumCertificatesInStore(file, nullptr);
    if (!cert)
        *error = path + " is not a certificate" + codeText(GetLastError());
    CertCloseStore(file, 0);
    return CertPtr(cert);
}

KeyPtr readKey(const std::string& path, std::string* error)
{
    BIO* bio = BIO_new_file(path.c_str(), "rb");
    if (!bio) {
        ERR_clear_error();
        *error = "cannot read " + path;
        return nullptr;
    }
    // The non-null empty passphrase makes an encrypted PEM key fail instead of prompting for one.
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, const_cast<char*>(""));
    if (!key) {
        // Rewinds the file so the DER attempt reads from its start.
        BIO_reset(bio);
        key = d2i_PrivateKey_bio(bio, nullptr);
    }
    BIO_free(bio);
    ERR_clear_error();
    if (!key)
        *error = path + " is not an unencrypted private key";
    return KeyPtr(key);
}

// Certificate and key of a PKCS#12 file.
bool readPfx(const std::string& path, const std::string& password, CertPtr* cert, KeyPtr* key, std::string* error)
{
    BIO* bio = BIO_new_file(path.c_str(), "rb");
    if (!bio) {
        ERR_clear_error();
        *error = "cannot read " + path;
        return false;
    }
    PKCS12* p12 = d2i_PKCS12_bio(bio, nullptr);
    BIO_free(bio);
    if (!p12) {
        ERR_clear_error();
        *error = path + " is not a PKCS#12 file" + codeText(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        return false;
    }
    // The MAC is checked first so that a wrong password gets its own message; a file without a MAC
    // goes straight to parsing.
    if (PKCS12_mac_present(p12) && !PKCS12_verify_mac(p12, password.c_str(), -1)) {
        PKCS12_free(p12);
        ERR_clear_error();
        *error = "wrong password for " + path + codeText(kInvalidPassword);
        return false;
    }
    EVP_PKEY* pkey = nullptr;
    X509* x509 = nullptr;
    STACK_OF(X509)* ca = nullptr;
    const bool parsed = PKCS12_parse(p12, password.c_str(), &pkey, &x509, &ca) == 1;
    PKCS12_free(p12);
    // Extra CA certificates are dropped; only the end certificate and its key are used.
    sk_X509_pop_free(ca, X509_free);
    ERR_clear_error();
    // The key is handed to the caller's KeyPtr before the checks, so it is freed on every path.
    key->reset(pkey);
    // A parse failure is reported as a wrong password; a successful parse missing the key or
    // certificate gets its own message.
    if (!parsed || !pkey || !x509) {
        X509_free(x509);
        *error = parsed ? path + " holds no certificate with a private key"
                        : "wrong password for " + path + codeText(kInvalidPassword);
        return false;
    }
    unsigned char* der = nullptr;
    const int len = i2d_X509(x509, &der);
    X509_free(x509);
    PCCERT_CONTEXT context = len > 0 ? CertCreateCertificateContext(X509_ASN_ENCODING, der, len) : nullptr;
    OPENSSL_free(der);
    if (!context) {
        *error = path + " holds an unreadable certificate" + codeText(GetLastError());
        return false;
    }
    cert->reset(context);
    return true;
}

// The provider type that matches the key's algorithm.
DWORD providerTypeFor(EVP_PKEY* key)
{
    // GOST 2012 keys of 512 and 256 bits get their own provider types; every other algorithm falls
    // to PROV_GOST_2001_DH.
    switch (EVP_PKEY_get_base_id(key)) {
    case NID_id_GostR3410_2012_512:
        return PROV_GOST_2012_512;
    case NID_id_GostR3410_2012_256:
        return PROV_GOST_2012_256;
    default:
        return PROV_GOST_2001_DH;
    }
}

// The provider the key link names: the default one of the key's type, else the first offered.
bool chooseProvider(DWORD* type, std::u16string* name)
{
    char16_t buffer[512];
    // The size is in bytes, so the buffer holds 512 UTF-16 units.
    DWORD size = sizeof buffer;
    if (CryptGetDefaultProviderW(*type, nullptr, CRYPT_USER_DEFAULT, buffer, &size)) {
        *name = buffer;
        return true;
    }
    // Reset because the failed call may have changed it.
    size = sizeof buffer;
    // The first installed provider of any type. CryptEnumProvidersW writes that provider's type
    // into *type, so the link names its type, not the key's.
    if (CryptEnumProvidersW(0, nullptr, 0, type, buffer, &size)) {
        *name = buffer;
        return true;
    }
    return false;
}

// The PKCS#12 password as the first line of standard input, typed without echo on a terminal (a password on the
// command line is seen by every user of the machine in the process list). False when the input ends before a line.
bool readPassword(std::string* password)
{
    const bool terminal = isatty(STDIN_FILENO) == 1;
    termios saved{};
    // Echo is turned off only on a terminal whose settings could be read; piped input is read as
    // it comes.
    const bool quiet = terminal && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        std::fputs("password: ", stderr);
        termios noEcho = saved;
        noEcho.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH drops input typed ahead of the prompt.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &noEcho);
    }
    int c = 0;
    while ((c = std::getchar()) != EOF && c != '\n')
        password->push_back(static_cast<char>(c));
    if (quiet) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    // Removes the carriage return that input with CRLF line ends leaves.
    if (!password->empty() && password->back() == '\r')
        password->pop_back();
    // A bare newline gives an empty password and true; end of input with nothing read gives false;
    // end of input after some text keeps that text.
    return c == '\n' || !password->empty();
}

// Sixteen random bytes become 32 lowercase hex digits after "capi-"; the result is empty if
// RAND_bytes fails.
std::string newContainerName()
{
    unsigned char random[16];
    if (RAND_bytes(random, sizeof random) != 1)
        return std::string();
    std::string name = "capi-";
    static const char digits[] = "0123456789abcdef";
    for (unsigned char b : random) {
        name += digits[b >> 4];
        name += digits[b & 15];
    }
    return name;
}

void printThumbprint(PCCERT_CONTEXT cert)
{
    // The SHA-1 thumbprint is 20 bytes and is printed as 40 hex digits.
    BYTE hash[20];
    DWORD size = sizeof hash;
    CertGetCertificateContextProperty(cert, CERT_HASH_PROP_ID, hash, &size);
    for (BYTE b : hash)
        std::printf("%02x", b);
    std::printf("\n");
}

// Whether the store holds the certificate already, linked to a container with its key: imported again, it keeps
// that container instead of leaving it behind as a copy of the key that nothing names.
bool alreadyWithItsKey(HCERTSTORE store, PCCERT_CONTEXT cert)
{
    // CERT_FIND_EXISTING looks for this same certificate in the store.
    PCCERT_CONTEXT present = CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr);
    if (!present)
        return false;
    HCRYPTPROV prov = 0;
    BOOL callerFree = FALSE;
    // If a private key can be acquired through the existing link, that container is kept. A handle
    // the call marks as the caller's to free is released at once.
    const bool withKey = CryptAcquireCertificatePrivateKey(present, 0, nullptr, &prov, nullptr, &callerFree);
    if (withKey && callerFree)
        CryptReleaseContext(prov, 0);
    CertFreeCertificateContext(present);
    return withKey;
}

int importPair(const Options& options, PCCERT_CONTEXT cert, EVP_PKEY* key, const std::string& keySource)
{
    // The pair is checked before any store or container is touched, so a mismatch leaves nothing
    // behind.
    if (X509_check_private_key(capi::certX509(cert), key) != 1) {
        ERR_clear_error();
        return failWith("the key of " + keySource + " does not match the certificate");
    }
    const std::string storeName = options.store.empty() ? "My" : options.store;
    const std::u16string wideStore = wide(storeName);
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING, 0,
                                     options.machine ? CERT_SYSTEM_STORE_LOCAL_MACHINE : CERT_SYSTEM_STORE_CURRENT_USER,
                                     wideStore.c_str());
    if (!store)
        return failWith("cannot open store " + storeName + codeText(GetLastError()));
    // Already present with a usable key: the thumbprint is printed and the command succeeds
    // without creating a container.
    if (alreadyWithItsKey(store, cert)) {
        CertCloseStore(store, 0);
        printThumbprint(cert);
        return 0;
    }
    DWORD type = providerTypeFor(key);
    std::u16string provider;
    if (!chooseProvider(&type, &provider)) {
        CertCloseStore(store, 0);
        return failWith("no cryptographic provider is installed" + codeText(GetLastError()));
    }
    const std::string container = newContainerName();
    // Marked until the certificate that links the container is in the store: a killed import's container goes at
    // the next store opening.
    capi::ImportMark mark;
    // The mark exists before the key is written, so a process killed after writing the key but
    // before adding the certificate leaves a mark that tidyAfterKilledWriters finds. On every
    // return the mark's destructor removes it.
    if (!mark.begin(container, options.machine)) {
        CertCloseStore(store, 0);
        return failWith("cannot create the key container" + codeText(static_cast<DWORD>(NTE_FAIL)));
    }
    if (!capi::importContainerKey(container, options.machine, key)) {
        const DWORD code = GetLastError();
        CertCloseStore(store, 0);
        return failWith("cannot create the key container" + codeText(code));
    }
    const std::u16string wideContainer = wide(container);
    CRYPT_KEY_PROV_INFO link{};
    link.pwszContainerName = const_cast<LPWSTR>(wideContainer.c_str());
    link.pwszProvName = const_cast<LPWSTR>(provider.c_str());
    link.dwProvType = type;
    link.dwFlags = options.machine ? CRYPT_MACHINE_KEYSET : 0;
    link.dwKeySpec = AT_KEYEXCHANGE;
    // The link is set on the context first so the certificate added to the store carries it.
    // REPLACE_EXISTING overwrites a copy of the certificate already in the store that had no
    // usable key.
    const bool added = CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &link)
                       && CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    // Taken before CertCloseStore can change the last error.
    const DWORD code = GetLastError();
    CertCloseStore(store, 0);
    if (!added) {
        HCRYPTPROV removed = 0;
        // The container just written is deleted again through the chosen provider so that no
        // unlinked key copy remains.
        CryptAcquireContextW(&removed, wideContainer.c_str(), provider.c_str(), type,
                             CRYPT_DELETEKEYSET | (options.machine ? CRYPT_MACHINE_KEYSET : 0));
        return failWith("cannot add the certificate to store " + storeName + codeText(code));
    }
    printThumbprint(cert);
    return 0;
}

}  // namespace

int importCommand(const Options& options)
{
    ensureGostEngine();
    std::string error;
    CertPtr cert;
    KeyPtr key;
    if (!options.pfx.empty()) {
        if (!options.cert.empty() || !options.key.empty())
            return failWith("import --pfx takes no --cert or --key");
        // A password given with the options is used as is, even an empty one; hasPassword tells
        // that case apart from no password at all.
        std::string password = options.password;
        if (!options.hasPassword && !readPassword(&password))
            return failWith("no password for " + options.pfx + " on standard input");
        const bool read = readPfx(options.pfx, password, &cert, &key, &error);
        // Wiped right after use so the password does not linger in memory.
        OPENSSL_cleanse(&password[0], password.size());
        if (!read)
            return failWith(error);
        // The PKCS#12 path names the key source in the mismatch message.
        return importPair(options, cert.get(), key.get(), options.pfx);
    }
    // Without --pfx, both a certificate file and a key file are required.
    if (options.cert.empty() || options.key.empty())
        return failWith("import needs --cert CERT --key KEY, or --pfx FILE");
    cert = readCertificate(options.cert, &error);
    if (!cert)
        return failWith(error);
    key = readKey(options.key, &error);
    if (!key)
        return failWith(error);
    return importPair(options, cert.get(), key.get(), options.key);
}
