// The CryptoAPI subset the program calls, served on Linux by the capi library over OpenSSL 3 and the GOST engine.
// Names, argument order, flags, results and last-error codes are those of Windows.
#pragma once

#include "windows.h"

// ---------------------------------------------------------------- handles and blobs

typedef ULONG_PTR HCRYPTPROV;
// Provider, key and hash handles are pointer-sized integers, with 0 for none. Stores, messages and
// chain engines are opaque pointers. Each kind of handle has its own release call below.
typedef ULONG_PTR HCRYPTKEY;
typedef ULONG_PTR HCRYPTHASH;
typedef ULONG_PTR HCRYPTPROV_LEGACY;
typedef ULONG_PTR HCRYPTPROV_OR_NCRYPT_KEY_HANDLE;
typedef void* HCERTSTORE;
typedef void* HCRYPTMSG;
typedef void* HCERTCHAINENGINE;
// Holds one of the CALG_ values defined further down, in the form CryptGenKey takes.
typedef DWORD ALG_ID;

// One length-and-pointer layout serves every alias: cbData bytes start at pbData, and the alias
// only names what those bytes are. In CryptoAPI an integer blob such as a serial number holds its
// bytes least significant first, the reverse of DER's order.
typedef struct _CRYPTOAPI_BLOB
{
    DWORD cbData;
    BYTE* pbData;
} CRYPT_INTEGER_BLOB, *PCRYPT_INTEGER_BLOB, CRYPT_UINT_BLOB, *PCRYPT_UINT_BLOB, CRYPT_OBJID_BLOB, *PCRYPT_OBJID_BLOB,
    CERT_NAME_BLOB, *PCERT_NAME_BLOB, CERT_RDN_VALUE_BLOB, *PCERT_RDN_VALUE_BLOB, CERT_BLOB, *PCERT_BLOB, CRL_BLOB,
    *PCRL_BLOB, DATA_BLOB, *PDATA_BLOB, CRYPT_DATA_BLOB, *PCRYPT_DATA_BLOB, CRYPT_HASH_BLOB, *PCRYPT_HASH_BLOB,
    CRYPT_DIGEST_BLOB, *PCRYPT_DIGEST_BLOB, CRYPT_DER_BLOB, *PCRYPT_DER_BLOB, CRYPT_ATTR_BLOB, *PCRYPT_ATTR_BLOB;

// cUnusedBits counts the unused low bits of the last byte: a 12-bit string takes cbData 2 and
// cUnusedBits 4.
typedef struct _CRYPT_BIT_BLOB
{
    DWORD cbData;
    BYTE* pbData;
    DWORD cUnusedBits;
} CRYPT_BIT_BLOB, *PCRYPT_BIT_BLOB;

// pszObjId is a dotted OID string such as the szOID_ values below. Parameters holds the encoded
// parameters and has cbData 0 when there are none.
typedef struct _CRYPT_ALGORITHM_IDENTIFIER
{
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Parameters;
} CRYPT_ALGORITHM_IDENTIFIER, *PCRYPT_ALGORITHM_IDENTIFIER;

// ---------------------------------------------------------------- encodings and error codes

#define X509_ASN_ENCODING 0x00000001
// Encoding-type arguments usually take both values ORed together: X509_ASN_ENCODING |
// PKCS_7_ASN_ENCODING gives 0x00010001.
#define PKCS_7_ASN_ENCODING 0x00010000

// A failing call leaves one of these codes as its last error, to be read with GetLastError; the
// NTE_ codes report provider, key and keyset faults.
#define NTE_BAD_KEY ((HRESULT)0x80090003L)
#define NTE_BAD_DATA ((HRESULT)0x80090005L)
#define NTE_BAD_SIGNATURE ((HRESULT)0x80090006L)
#define NTE_BAD_ALGID ((HRESULT)0x80090008L)
#define NTE_BAD_FLAGS ((HRESULT)0x80090009L)
#define NTE_BAD_TYPE ((HRESULT)0x8009000AL)
#define NTE_BAD_KEY_STATE ((HRESULT)0x8009000BL)
#define NTE_NO_KEY ((HRESULT)0x8009000DL)
#define NTE_NO_MEMORY ((HRESULT)0x8009000EL)
#define NTE_EXISTS ((HRESULT)0x8009000FL)
#define NTE_PERM ((HRESULT)0x80090010L)
#define NTE_NOT_FOUND ((HRESULT)0x80090011L)
#define NTE_BAD_PROV_TYPE ((HRESULT)0x80090014L)
#define NTE_BAD_PUBLIC_KEY ((HRESULT)0x80090015L)
#define NTE_BAD_KEYSET ((HRESULT)0x80090016L)
#define NTE_PROV_TYPE_NOT_DEF ((HRESULT)0x80090017L)
#define NTE_KEYSET_NOT_DEF ((HRESULT)0x80090019L)
#define NTE_PROV_TYPE_NO_MATCH ((HRESULT)0x8009001BL)
#define NTE_BAD_KEYSET_PARAM ((HRESULT)0x8009001FL)
#define NTE_FAIL ((HRESULT)0x80090020L)
// The CRYPT_E_ codes report message, encoding, store and revocation faults.
// CRYPT_E_STREAM_MSG_NOT_READY clears once further updates have delivered the recipients, after
// which the control can be repeated.
#define CRYPT_E_MSG_ERROR ((HRESULT)0x80091001L)
#define CRYPT_E_UNKNOWN_ALGO ((HRESULT)0x80091002L)
#define CRYPT_E_OID_FORMAT ((HRESULT)0x80091003L)
#define CRYPT_E_INVALID_MSG_TYPE ((HRESULT)0x80091004L)
#define CRYPT_E_UNEXPECTED_ENCODING ((HRESULT)0x80091005L)
#define CRYPT_E_AUTH_ATTR_MISSING ((HRESULT)0x80091006L)
#define CRYPT_E_HASH_VALUE ((HRESULT)0x80091007L)
#define CRYPT_E_INVALID_INDEX ((HRESULT)0x80091008L)
#define CRYPT_E_ALREADY_DECRYPTED ((HRESULT)0x80091009L)
#define CRYPT_E_NOT_DECRYPTED ((HRESULT)0x8009100AL)
#define CRYPT_E_RECIPIENT_NOT_FOUND ((HRESULT)0x8009100BL)
#define CRYPT_E_CONTROL_TYPE ((HRESULT)0x8009100CL)
#define CRYPT_E_ISSUER_SERIALNUMBER ((HRESULT)0x8009100DL)
#define CRYPT_E_SIGNER_NOT_FOUND ((HRESULT)0x8009100EL)
#define CRYPT_E_ATTRIBUTES_MISSING ((HRESULT)0x8009100FL)
#define CRYPT_E_STREAM_MSG_NOT_READY ((HRESULT)0x80091010L)
#define CRYPT_E_STREAM_INSUFFICIENT_DATA ((HRESULT)0x80091011L)
#define CRYPT_E_BAD_LEN ((HRESULT)0x80092001L)
#define CRYPT_E_BAD_ENCODE ((HRESULT)0x80092002L)
#define CRYPT_E_FILE_ERROR ((HRESULT)0x80092003L)
#define CRYPT_E_NOT_FOUND ((HRESULT)0x80092004L)
#define CRYPT_E_EXISTS ((HRESULT)0x80092005L)
#define CRYPT_E_NO_PROVIDER ((HRESULT)0x80092006L)
#define CRYPT_E_SELF_SIGNED ((HRESULT)0x80092007L)
#define CRYPT_E_DELETED_PREV ((HRESULT)0x80092008L)
#define CRYPT_E_NO_MATCH ((HRESULT)0x80092009L)
#define CRYPT_E_UNEXPECTED_MSG_TYPE ((HRESULT)0x8009200AL)
#define CRYPT_E_NO_KEY_PROPERTY ((HRESULT)0x8009200BL)
#define CRYPT_E_NO_DECRYPT_CERT ((HRESULT)0x8009200CL)
#define CRYPT_E_BAD_MSG ((HRESULT)0x8009200DL)
#define CRYPT_E_NO_SIGNER ((HRESULT)0x8009200EL)
#define CRYPT_E_REVOKED ((HRESULT)0x80092010L)
#define CRYPT_E_NO_REVOCATION_CHECK ((HRESULT)0x80092012L)
#define CRYPT_E_REVOCATION_OFFLINE ((HRESULT)0x80092013L)
#define CRYPT_E_INVALID_NUMERIC_STRING ((HRESULT)0x80092020L)
#define CRYPT_E_INVALID_PRINTABLE_STRING ((HRESULT)0x80092021L)
#define CRYPT_E_INVALID_IA5_STRING ((HRESULT)0x80092022L)
#define CRYPT_E_INVALID_X500_STRING ((HRESULT)0x80092023L)
#define CRYPT_E_NOT_CHAR_STRING ((HRESULT)0x80092024L)
#define CRYPT_E_ASN1_ERROR ((HRESULT)0x80093100L)
#define CRYPT_E_ASN1_EOD ((HRESULT)0x80093102L)
#define CRYPT_E_ASN1_BADTAG ((HRESULT)0x8009310BL)
#define CRYPT_E_ASN1_LARGE ((HRESULT)0x80093104L)
#define SCARD_W_CANCELLED_BY_USER ((HRESULT)0x8010006EL)
#define TRUST_E_CERT_SIGNATURE ((HRESULT)0x80096004L)
// Certificate trust failures: an expired certificate, an untrusted root, and a chain that cannot
// be built.
#define CERT_E_EXPIRED ((HRESULT)0x800B0101L)
#define CERT_E_UNTRUSTEDROOT ((HRESULT)0x800B0109L)
#define CERT_E_CHAINING ((HRESULT)0x800B010AL)

// ---------------------------------------------------------------- providers and keys

#define PROV_RSA_FULL 1
#define PROV_RSA_SIG 2
#define PROV_GOST_2001_DH 75
#define PROV_GOST_2012_256 80
#define PROV_GOST_2012_512 81

// With CRYPT_VERIFYCONTEXT no key container is opened, so szContainer should be NULL. Such a
// context can hash, verify and import public keys, but it holds no private key.
#define CRYPT_VERIFYCONTEXT 0xF0000000
#define CRYPT_NEWKEYSET 0x00000008
// After CRYPT_DELETEKEYSET the container is gone, and the handle written back is not to be used or
// released.
#define CRYPT_DELETEKEYSET 0x00000010
#define CRYPT_MACHINE_KEYSET 0x00000020
#define CRYPT_SILENT 0x00000040
#define CRYPT_DEFAULT_CONTAINER_OPTIONAL 0x00000080

// PP_ENUMCONTAINERS is read with CRYPT_FIRST on the first call and CRYPT_NEXT on later calls,
// until a call fails. Adding CRYPT_FQCN asks for fully qualified container names.
#define PP_ENUMALGS 1
#define PP_ENUMCONTAINERS 2
#define PP_IMPTYPE 3
#define PP_NAME 4
#define PP_VERSION 5
#define PP_CONTAINER 6
#define PP_PROVTYPE 16
#define PP_UNIQUE_CONTAINER 36

#define CRYPT_FIRST 1
#define CRYPT_NEXT 2
#define CRYPT_FQCN 0x10

// Flags of CryptGetDefaultProviderW and CryptSetProviderExW: whether the machine's or the user's
// default is read, set or removed.
#define CRYPT_MACHINE_DEFAULT 0x00000001
#define CRYPT_USER_DEFAULT 0x00000002
#define CRYPT_DELETE_DEFAULT 0x00000004

// Key specs choose which of a container's key pairs is meant. CERT_NCRYPT_KEY_SPEC comes back from
// CryptAcquireCertificatePrivateKey when the handle is an NCrypt key rather than a provider.
#define AT_KEYEXCHANGE 1
#define AT_SIGNATURE 2
#define CERT_NCRYPT_KEY_SPEC 0xFFFFFFFF

// CryptGenKey flags: the new private key may be exported, or needs the user's consent before use.
#define CRYPT_EXPORTABLE 0x00000001
#define CRYPT_USER_PROTECTED 0x00000002

// ALG_ID values of the GOST hash, cipher, signature and key-exchange algorithms, in the form
// CryptGenKey takes them.
#define CALG_GR3411 0x801e
#define CALG_GR3411_2012_256 0x8021
#define CALG_GR3411_2012_512 0x8022
#define CALG_G28147 0x661e
#define CALG_GR3410EL 0x2e23
#define CALG_GR3410_12_256 0x2e49
#define CALG_GR3410_12_512 0x2e3d
#define CALG_DH_EL_SF 0xaa24
#define CALG_DH_GR3410_12_256_SF 0xaa46
#define CALG_DH_GR3410_12_512_SF 0xaa42

// Dotted OID strings, compared as text with the pszObjId fields. They come in groups: hash
// algorithms, public-key algorithms, signature-with-hash algorithms, then the content cipher.
#define szOID_CP_GOST_R3411 "1.2.643.2.2.9"
#define szOID_CP_GOST_R3411_12_256 "1.2.643.7.1.1.2.2"
#define szOID_CP_GOST_R3411_12_512 "1.2.643.7.1.1.2.3"
#define szOID_CP_GOST_R3410EL "1.2.643.2.2.19"
#define szOID_CP_GOST_R3410_12_256 "1.2.643.7.1.1.1.1"
#define szOID_CP_GOST_R3410_12_512 "1.2.643.7.1.1.1.2"
#define szOID_CP_GOST_R3411_R3410EL "1.2.643.2.2.3"
#define szOID_CP_GOST_R3411_12_256_R3410 "1.2.643.7.1.1.3.2"
#define szOID_CP_GOST_R3411_12_512_R3410 "1.2.643.7.1.1.3.3"
#define szOID_CP_GOST_28147 "1.2.643.2.2.21"
// PKCS #7 content types and PKCS #9 attributes. A signer's authenticated attributes carry
// contentType, messageDigest and signingTime; counterSign goes among the unauthenticated ones.
#define szOID_RSA_data "1.2.840.113549.1.7.1"
#define szOID_RSA_signedData "1.2.840.113549.1.7.2"
#define szOID_RSA_envelopedData "1.2.840.113549.1.7.3"
#define szOID_RSA_contentType "1.2.840.113549.1.9.3"
#define szOID_RSA_messageDigest "1.2.840.113549.1.9.4"
#define szOID_RSA_signingTime "1.2.840.113549.1.9.5"
#define szOID_RSA_counterSign "1.2.840.113549.1.9.6"
#define szOID_RSA_emailAddr "1.2.840.113549.1.9.1"
// Attribute types of the CERT_RDN_ATTR entries of a name.
#define szOID_COMMON_NAME "2.5.4.3"
#define szOID_SUR_NAME "2.5.4.4"
#define szOID_DEVICE_SERIAL_NUMBER "2.5.4.5"
#define szOID_COUNTRY_NAME "2.5.4.6"
#define szOID_LOCALITY_NAME "2.5.4.7"
#define szOID_STATE_OR_PROVINCE_NAME "2.5.4.8"
#define szOID_STREET_ADDRESS "2.5.4.9"
#define szOID_ORGANIZATION_NAME "2.5.4.10"
#define szOID_ORGANIZATIONAL_UNIT_NAME "2.5.4.11"
#define szOID_TITLE "2.5.4.12"
#define szOID_GIVEN_NAME "2.5.4.42"
#define szOID_DOMAIN_COMPONENT "0.9.2342.19200300.100.1.25"
// Extension OIDs. They are found with CertFindExtension and decoded with the struct type of the
// same meaning, for example szOID_CRL_DIST_POINTS with X509_CRL_DIST_POINTS into
// CRL_DIST_POINTS_INFO.
#define szOID_CRL_DIST_POINTS "2.5.29.31"
#define szOID_CRL_REASON_CODE "2.5.29.21"
// The one attribute of the name that stands for a signer identified by its subject key identifier
// (CMSG_SIGNER_CERT_INFO_PARAM gives it as the Issuer, with an empty SerialNumber).
#define szOID_KEYID_RDN "1.3.6.1.4.1.311.10.7.1"
#define szOID_CERT_POLICIES "2.5.29.32"
#define szOID_AUTHORITY_INFO_ACCESS "1.3.6.1.5.5.7.1.1"
#define szOID_PKIX_CA_ISSUERS "1.3.6.1.5.5.7.48.2"
#define szOID_PKIX_OCSP "1.3.6.1.5.5.7.48.1"
#define szOID_KEY_USAGE "2.5.29.15"
#define szOID_BASIC_CONSTRAINTS2 "2.5.29.19"
#define szOID_AUTHORITY_KEY_IDENTIFIER2 "2.5.29.35"
#define szOID_SUBJECT_KEY_IDENTIFIER "2.5.29.14"
#define szOID_ENHANCED_KEY_USAGE "2.5.29.37"

// The form CryptExportPublicKeyInfo writes and CryptImportPublicKeyInfo and
// CertComparePublicKeyInfo read; PublicKey is the subjectPublicKey bit string.
typedef struct _CERT_PUBLIC_KEY_INFO
{
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_BLOB PublicKey;
} CERT_PUBLIC_KEY_INFO, *PCERT_PUBLIC_KEY_INFO;

typedef struct _CRYPT_KEY_PROV_PARAM
{
    DWORD dwParam;
    BYTE* pbData;
    DWORD cbData;
    DWORD dwFlags;
} CRYPT_KEY_PROV_PARAM, *PCRYPT_KEY_PROV_PARAM;

// Where a certificate's private key lives: the container and provider names, the provider type and
// the key spec. Stored as the CERT_KEY_PROV_INFO_PROP_ID property, it is what
// CryptAcquireCertificatePrivateKey opens.
typedef struct _CRYPT_KEY_PROV_INFO
{
    LPWSTR pwszContainerName;
    LPWSTR pwszProvName;
    DWORD dwProvType;
    DWORD dwFlags;
    DWORD cProvParam;
    PCRYPT_KEY_PROV_PARAM rgProvParam;
    DWORD dwKeySpec;
} CRYPT_KEY_PROV_INFO, *PCRYPT_KEY_PROV_INFO;

// A NULL szContainer opens the provider's default container. Each handle obtained here is released
// once with CryptReleaseContext.
BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType, DWORD dwFlags);
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);
// Each extra reference taken here needs its own CryptReleaseContext.
BOOL CryptContextAddRef(HCRYPTPROV hProv, DWORD* pdwReserved, DWORD dwFlags);
// Like most variable-size outputs here, pbData may be NULL to learn the needed size in
// *pdwDataLen, and the call is then repeated with a buffer that large. A buffer that is too small
// fails with ERROR_MORE_DATA and reports the needed size.
BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags);
// Called with dwIndex 0, 1, 2 and so on until it fails, one provider per index.
BOOL CryptEnumProvidersW(DWORD dwIndex, DWORD* pdwReserved, DWORD dwFlags, DWORD* pdwProvType, LPWSTR szProvName,
                         DWORD* pcbProvName);
BOOL CryptGetDefaultProviderW(DWORD dwProvType, DWORD* pdwReserved, DWORD dwFlags, LPWSTR pszProvName,
                              DWORD* pcbProvName);
BOOL CryptSetProviderExW(LPCWSTR pszProvName, DWORD dwProvType, DWORD* pdwReserved, DWORD dwFlags);
BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD dwFlags, HCRYPTKEY* phKey);
// Opens the container's key pair of the given AT_ spec. Each key handle from CryptGenKey,
// CryptGetUserKey or CryptImportPublicKeyInfo is freed once with CryptDestroyKey.
BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey);
BOOL CryptDestroyKey(HCRYPTKEY hKey);
// pInfo is one buffer holding the struct together with the bytes its pointers reference, so
// *pcbInfo exceeds sizeof(CERT_PUBLIC_KEY_INFO). Size it with a first call that passes pInfo as
// NULL.
BOOL CryptExportPublicKeyInfo(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey, DWORD dwKeySpec,
                              DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pInfo, DWORD* pcbInfo);
BOOL CryptImportPublicKeyInfo(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pInfo,
                              HCRYPTKEY* phKey);

// ---------------------------------------------------------------- certificates and stores

typedef struct _CERT_EXTENSION
{
    LPSTR pszObjId;
    BOOL fCritical;
    CRYPT_OBJID_BLOB Value;
} CERT_EXTENSION, *PCERT_EXTENSION;
typedef const CERT_EXTENSION* PCCERT_EXTENSION;

typedef struct _CERT_EXTENSIONS
{
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
} CERT_EXTENSIONS, *PCERT_EXTENSIONS;

// dwVersion holds the encoded version number, one less than the version's name: a v3 certificate
// has 2.
#define CERT_V1 0
#define CERT_V2 1
#define CERT_V3 2

// The decoded to-be-signed part of a certificate. Names stay encoded as blobs, to be decoded with
// X509_NAME or printed with CertNameToStrW. Times are FILETIMEs, and rgExtension holds cExtension
// entries.
typedef struct _CERT_INFO
{
    DWORD dwVersion;
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    CRYPT_BIT_BLOB IssuerUniqueId;
    CRYPT_BIT_BLOB SubjectUniqueId;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
} CERT_INFO, *PCERT_INFO;

// pbCertEncoded is the whole encoded certificate and pCertInfo its decoded form; hCertStore is the
// store the context belongs to. Each context returned by a create, duplicate, enumerate or find
// call is freed once with CertFreeCertificateContext.
typedef struct _CERT_CONTEXT
{
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;
} CERT_CONTEXT, *PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

// One revoked certificate: its serial number in the integer blob's byte order, its revocation
// date, and entry extensions such as szOID_CRL_REASON_CODE.
typedef struct _CRL_ENTRY
{
    CRYPT_INTEGER_BLOB SerialNumber;
    FILETIME RevocationDate;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
} CRL_ENTRY, *PCRL_ENTRY;

// rgCRLEntry holds cCRLEntry revoked certificates. Issuer is compared with a certificate's Issuer
// to pair the CRL with the certificates it covers.
typedef struct _CRL_INFO
{
    DWORD dwVersion;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME ThisUpdate;
    FILETIME NextUpdate;
    DWORD cCRLEntry;
    PCRL_ENTRY rgCRLEntry;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
} CRL_INFO, *PCRL_INFO;

// The CRL counterpart of CERT_CONTEXT, freed with CertFreeCRLContext.
typedef struct _CRL_CONTEXT
{
    DWORD dwCertEncodingType;
    BYTE* pbCrlEncoded;
    DWORD cbCrlEncoded;
    PCRL_INFO pCrlInfo;
    HCERTSTORE hCertStore;
} CRL_CONTEXT, *PCRL_CONTEXT;
typedef const CRL_CONTEXT* PCCRL_CONTEXT;

// Store providers (CertOpenStore's lpszStoreProvider).
#define CERT_STORE_PROV_MSG ((LPCSTR)1)
#define CERT_STORE_PROV_MEMORY ((LPCSTR)2)
#define CERT_STORE_PROV_FILE ((LPCSTR)3)
#define CERT_STORE_PROV_REG ((LPCSTR)4)
#define CERT_STORE_PROV_PKCS7 ((LPCSTR)5)
#define CERT_STORE_PROV_SERIALIZED ((LPCSTR)6)
#define CERT_STORE_PROV_FILENAME_A ((LPCSTR)7)
#define CERT_STORE_PROV_FILENAME_W ((LPCSTR)8)
// The unsuffixed names resolve to the wide-character variants.
#define CERT_STORE_PROV_FILENAME CERT_STORE_PROV_FILENAME_W
#define CERT_STORE_PROV_SYSTEM_A ((LPCSTR)9)
#define CERT_STORE_PROV_SYSTEM_W ((LPCSTR)10)
#define CERT_STORE_PROV_SYSTEM CERT_STORE_PROV_SYSTEM_W

#define CERT_STORE_NO_CRYPT_RELEASE_FLAG 0x00000001
#define CERT_STORE_READONLY_FLAG 0x00008000
#define CERT_STORE_OPEN_EXISTING_FLAG 0x00004000
#define CERT_STORE_CREATE_NEW_FLAG 0x00002000
#define CERT_STORE_DEFER_CLOSE_UNTIL_LAST_FREE_FLAG 0x00000004
// A system store's location sits in dwFlags from bit 16: CURRENT_USER is 1 << 16 = 0x10000 and
// LOCAL_MACHINE is 2 << 16 = 0x20000. Either is ORed with the other flags.
#define CERT_SYSTEM_STORE_LOCATION_SHIFT 16
#define CERT_SYSTEM_STORE_CURRENT_USER (1 << 16)
#define CERT_SYSTEM_STORE_LOCAL_MACHINE (2 << 16)
// FORCE frees every context of the store that is still held. CHECK makes CertCloseStore report
// FALSE while contexts of the store are still held.
#define CERT_CLOSE_STORE_FORCE_FLAG 0x00000001
#define CERT_CLOSE_STORE_CHECK_FLAG 0x00000002

// These say what adding does when the store already holds the same certificate or CRL. NEW fails,
// USE_EXISTING hands back the one already there, and REPLACE_EXISTING replaces it. ALWAYS adds a
// second copy, and NEWER keeps the newer of the two. INHERIT_PROPERTIES replaces while keeping the
// old one's properties.
#define CERT_STORE_ADD_NEW 1
#define CERT_STORE_ADD_USE_EXISTING 2
#define CERT_STORE_ADD_REPLACE_EXISTING 3
#define CERT_STORE_ADD_ALWAYS 4
#define CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES 5
#define CERT_STORE_ADD_NEWER 6

// Check flags of CertGetCRLFromStore's *pdwFlags, which go both in and out: a check bit that is
// still set on return marks a failed check.
#define CERT_STORE_SIGNATURE_FLAG 0x00000001
#define CERT_STORE_TIME_VALIDITY_FLAG 0x00000002
#define CERT_STORE_REVOCATION_FLAG 0x00000004
#define CERT_STORE_NO_CRL_FLAG 0x00010000
#define CERT_STORE_NO_ISSUER_FLAG 0x00020000

// Properties belong to the context in its store, not to the encoded certificate. CERT_HASH_PROP_ID
// is an alias of the SHA-1 hash, a 20-byte value.
#define CERT_KEY_PROV_HANDLE_PROP_ID 1
#define CERT_KEY_PROV_INFO_PROP_ID 2
#define CERT_SHA1_HASH_PROP_ID 3
#define CERT_MD5_HASH_PROP_ID 4
#define CERT_HASH_PROP_ID CERT_SHA1_HASH_PROP_ID
#define CERT_KEY_CONTEXT_PROP_ID 5
#define CERT_KEY_SPEC_PROP_ID 6
#define CERT_FRIENDLY_NAME_PROP_ID 11
#define CERT_SET_KEY_PROV_HANDLE_PROP_ID 0x00000001
#define CERT_SET_KEY_CONTEXT_PROP_ID 0x00000001

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);
PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded, DWORD cbCertEncoded);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
// Opens a system store by name, such as "MY" or "ROOT"; hProv is normally 0.
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, LPCWSTR szSubsystemProtocol);
HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD dwEncodingType, HCRYPTPROV_LEGACY hCryptProv, DWORD dwFlags,
                         const void* pvPara);
// Adds a reference: every handle, original or duplicate, is closed once with CertCloseStore.
HCERTSTORE CertDuplicateStore(HCERTSTORE hCertStore);
BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD dwFlags);
// Start with pPrevCertContext as NULL; NULL comes back after the last certificate. Each call frees
// the context passed in, so a loop that stops early must free only the last context returned.
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext);
// ppStoreContext may be NULL. When given, it receives the context of the copy held in the store,
// which is freed separately.
BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext, DWORD dwAddDisposition,
                                      PCCERT_CONTEXT* ppStoreContext);
BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                      DWORD cbCertEncoded, DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext);
// The context passed in is freed by this call whether or not the deletion succeeds, so it must not
// be freed again.
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext);
// Sizes are queried as with CryptGetProvParam; a property that was never set fails with
// CRYPT_E_NOT_FOUND.
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData, DWORD* pcbData);
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD dwFlags, const void* pvData);
// *pfCallerFreeProvOrNCryptKey tells whether the caller must release the returned handle; that
// depends on dwFlags and on whether the handle is cached with the certificate.
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey, DWORD* pdwKeySpec,
                                       BOOL* pfCallerFreeProvOrNCryptKey);
// Only the Issuer and SerialNumber of pCertId are compared, which is the form in which
// CMSG_SIGNER_CERT_INFO_PARAM gives them.
PCCERT_CONTEXT CertGetSubjectCertificateFromStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, PCERT_INFO pCertId);
BOOL CertComparePublicKeyInfo(DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pPublicKey1,
                              PCERT_PUBLIC_KEY_INFO pPublicKey2);
// Compares the two encoded names byte for byte, so the same name encoded with other string types
// does not match.
BOOL CertCompareCertificateName(DWORD dwCertEncodingType, PCERT_NAME_BLOB pCertName1, PCERT_NAME_BLOB pCertName2);
// Returns a pointer into rgExtensions, not a copy, or NULL when no extension has that OID.
PCERT_EXTENSION CertFindExtension(LPCSTR pszObjId, DWORD cExtensions, CERT_EXTENSION rgExtensions[]);
// Returns -1 before NotBefore, 1 after NotAfter and 0 in between; a NULL time means now.
LONG CertVerifyTimeValidity(LPFILETIME pTimeToVerify, PCERT_INFO pCertInfo);

// Finding certificates.
#define CERT_COMPARE_SHIFT 16
#define CERT_INFO_SUBJECT_FLAG 7
#define CERT_FIND_ANY 0
#define CERT_FIND_SHA1_HASH (1 << 16)
#define CERT_FIND_HASH CERT_FIND_SHA1_HASH
#define CERT_FIND_SUBJECT_STR_W ((8 << 16) | 7)
#define CERT_FIND_SUBJECT_STR CERT_FIND_SUBJECT_STR_W
#define CERT_FIND_ISSUER_STR_W ((8 << 16) | 4)
#define CERT_FIND_SUBJECT_CERT (11 << 16)
#define CERT_FIND_EXISTING (13 << 16)
#define CERT_FIND_PUBLIC_KEY (6 << 16)

// pvFindPara follows dwFindType: NULL for ANY, a CRYPT_HASH_BLOB for the SHA-1 hash, a wide string
// for the _STR types, a PCERT_INFO for SUBJECT_CERT, a PCCERT_CONTEXT for EXISTING, and a
// PCERT_PUBLIC_KEY_INFO for PUBLIC_KEY. The previous context is freed as in
// CertEnumCertificatesInStore.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, DWORD dwFindFlags,
                                          DWORD dwFindType, const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext);

// Self-signed certificates.
#define CERT_CREATE_SELFSIGN_NO_SIGN 1
#define CERT_CREATE_SELFSIGN_NO_KEY_INFO 2
// The one name blob serves as both subject and issuer. NULL start and end times take defaults, and
// pKeyProvInfo, when given, becomes the new context's key property.
PCCERT_CONTEXT CertCreateSelfSignCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey,
                                             PCERT_NAME_BLOB pSubjectIssuerBlob, DWORD dwFlags,
                                             PCRYPT_KEY_PROV_INFO pKeyProvInfo,
                                             PCRYPT_ALGORITHM_IDENTIFIER pSignatureAlgorithm, PSYSTEMTIME pStartTime,
                                             PSYSTEMTIME pEndTime, PCERT_EXTENSIONS pExtensions);

// CRLs.
PCCRL_CONTEXT CertCreateCRLContext(DWORD dwCertEncodingType, const BYTE* pbCrlEncoded, DWORD cbCrlEncoded);
PCCRL_CONTEXT CertDuplicateCRLContext(PCCRL_CONTEXT pCrlContext);
BOOL CertFreeCRLContext(PCCRL_CONTEXT pCrlContext);
BOOL CertAddCRLContextToStore(HCERTSTORE hCertStore, PCCRL_CONTEXT pCrlContext, DWORD dwAddDisposition,
                              PCCRL_CONTEXT* ppStoreContext);
// A NULL pIssuerContext matches a CRL of any issuer; *pdwFlags carries the check flags above, in
// and out.
PCCRL_CONTEXT CertGetCRLFromStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pIssuerContext, PCCRL_CONTEXT pPrevCrlContext,
                                  DWORD* pdwFlags);
PCCRL_CONTEXT CertEnumCRLsInStore(HCERTSTORE hCertStore, PCCRL_CONTEXT pPrevCrlContext);
BOOL CertDeleteCRLFromStore(PCCRL_CONTEXT pCrlContext);

// Signature of a certificate or CRL checked against its issuer.
#define CRYPT_VERIFY_CERT_SIGN_SUBJECT_BLOB 1
#define CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT 2
#define CRYPT_VERIFY_CERT_SIGN_SUBJECT_CRL 3
#define CRYPT_VERIFY_CERT_SIGN_ISSUER_PUBKEY 1
#define CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT 2
#define CRYPT_VERIFY_CERT_SIGN_ISSUER_CHAIN 3
#define CRYPT_VERIFY_CERT_SIGN_ISSUER_NULL 4
BOOL CryptVerifyCertificateSignatureEx(HCRYPTPROV_LEGACY hCryptProv, DWORD dwCertEncodingType, DWORD dwSubjectType,
                                       void* pvSubject, DWORD dwIssuerType, void* pvIssuer, DWORD dwFlags,
                                       void* pvExtra);

// ---------------------------------------------------------------- names

typedef struct _CERT_RDN_ATTR
{
    LPSTR pszObjId;
    DWORD dwValueType;
    CERT_RDN_VALUE_BLOB Value;
} CERT_RDN_ATTR, *PCERT_RDN_ATTR;

// One relative name, usually with one attribute. In text form several attributes are joined with
// '+' unless CERT_NAME_STR_NO_PLUS_FLAG is given.
typedef struct _CERT_RDN
{
    DWORD cRDNAttr;
    PCERT_RDN_ATTR rgRDNAttr;
} CERT_RDN, *PCERT_RDN;

// rgRDN holds cRDN entries in the order of the encoding; CERT_NAME_STR_REVERSE_FLAG reverses that
// order in the text.
typedef struct _CERT_NAME_INFO
{
    DWORD cRDN;
    PCERT_RDN rgRDN;
} CERT_NAME_INFO, *PCERT_NAME_INFO;

typedef struct _CERT_NAME_VALUE
{
    DWORD dwValueType;
    CERT_RDN_VALUE_BLOB Value;
} CERT_NAME_VALUE, *PCERT_NAME_VALUE;

// String types of a name value; TELETEX and T61 share 5, and BMP and UNICODE share 12.
#define CERT_RDN_ANY_TYPE 0
#define CERT_RDN_ENCODED_BLOB 1
#define CERT_RDN_OCTET_STRING 2
#define CERT_RDN_NUMERIC_STRING 3
#define CERT_RDN_PRINTABLE_STRING 4
#define CERT_RDN_TELETEX_STRING 5
#define CERT_RDN_T61_STRING 5
#define CERT_RDN_VIDEOTEX_STRING 6
#define CERT_RDN_IA5_STRING 7
#define CERT_RDN_GRAPHIC_STRING 8
#define CERT_RDN_VISIBLE_STRING 9
#define CERT_RDN_GENERAL_STRING 10
#define CERT_RDN_UNIVERSAL_STRING 11
#define CERT_RDN_BMP_STRING 12
#define CERT_RDN_UNICODE_STRING 12
#define CERT_RDN_UTF8_STRING 13

// SIMPLE gives the values only, OID prefixes each value with its dotted OID, and X500 with a short
// name such as CN=. The flags below, ORed in, change the separator (semicolon, CRLF, comma), drop
// '+' joins or quoting, or reverse the RDN order.
#define CERT_SIMPLE_NAME_STR 1
#define CERT_OID_NAME_STR 2
#define CERT_X500_NAME_STR 3
#define CERT_NAME_STR_SEMICOLON_FLAG 0x40000000
#define CERT_NAME_STR_NO_PLUS_FLAG 0x20000000
#define CERT_NAME_STR_NO_QUOTING_FLAG 0x10000000
#define CERT_NAME_STR_CRLF_FLAG 0x08000000
#define CERT_NAME_STR_COMMA_FLAG 0x04000000
#define CERT_NAME_STR_REVERSE_FLAG 0x02000000

// Chooses which name CertGetNameStringW picks; with CERT_NAME_ISSUER_FLAG in dwFlags it reads the
// issuer instead of the subject.
#define CERT_NAME_EMAIL_TYPE 1
#define CERT_NAME_RDN_TYPE 2
#define CERT_NAME_ATTR_TYPE 3
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4
#define CERT_NAME_FRIENDLY_DISPLAY_TYPE 5
#define CERT_NAME_DNS_TYPE 6
#define CERT_NAME_URL_TYPE 7
#define CERT_NAME_UPN_TYPE 8
#define CERT_NAME_ISSUER_FLAG 0x1

// Returns the character count including the terminating zero. With cchNameString 0 that count is
// the size to allocate, and an absent name gives 1, an empty string.
DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags, void* pvTypePara,
                         LPWSTR pszNameString, DWORD cchNameString);
// Follows the same count rule as CertGetNameStringW: csz 0 asks for the size, with the terminating
// zero counted.
DWORD CertNameToStrW(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType, LPWSTR psz, DWORD csz);
// The size is queried through pcbEncoded. On a parse failure, *ppszError, when given, points at
// the character where parsing stopped.
BOOL CertStrToNameW(DWORD dwCertEncodingType, LPCWSTR pszX500, DWORD dwStrType, void* pvReserved, BYTE* pbEncoded,
                    DWORD* pcbEncoded, LPCWSTR* ppszError);

// ---------------------------------------------------------------- encoding and decoding

// Struct types of CryptEncodeObject/CryptDecodeObject (small integers in place of OID strings).
#define X509_CERT ((LPCSTR)1)
#define X509_CERT_TO_BE_SIGNED ((LPCSTR)2)
#define X509_CERT_CRL_TO_BE_SIGNED ((LPCSTR)3)
#define X509_NAME_VALUE ((LPCSTR)6)
#define X509_PUBLIC_KEY_INFO ((LPCSTR)8)
#define X509_AUTHORITY_KEY_ID ((LPCSTR)9)
// X509_KEY_USAGE decodes to a CRYPT_BIT_BLOB, X509_OCTET_STRING to a CRYPT_DATA_BLOB (as for a
// subject key identifier), PKCS_UTC_TIME to a FILETIME, and X509_UNICODE_NAME to a CERT_NAME_INFO
// with wide-string values.
#define X509_KEY_USAGE ((LPCSTR)14)
#define X509_UNICODE_NAME ((LPCSTR)20)
#define X509_UNICODE_NAME_VALUE ((LPCSTR)24)
#define X509_OCTET_STRING ((LPCSTR)25)
#define PKCS_UTC_TIME ((LPCSTR)17)
// X509_CRL_DIST_POINTS, X509_CERT_POLICIES, X509_AUTHORITY_INFO_ACCESS, X509_ENHANCED_KEY_USAGE
// and X509_BASIC_CONSTRAINTS2 decode into the info structs of the same meaning further down.
#define X509_CRL_DIST_POINTS ((LPCSTR)35)
#define X509_CERT_POLICIES ((LPCSTR)16)
#define X509_AUTHORITY_INFO_ACCESS ((LPCSTR)32)
#define X509_ENHANCED_KEY_USAGE ((LPCSTR)36)
#define X509_BASIC_CONSTRAINTS2 ((LPCSTR)15)
#define PKCS_ATTRIBUTE ((LPCSTR)22)
#define X509_ALGORITHM_IDENTIFIER ((LPCSTR)74)
#define X509_ENUMERATED ((LPCSTR)29)
#define X509_CRL_REASON_CODE X509_ENUMERATED

// Reason codes of a CRL entry (szOID_CRL_REASON_CODE, decoded as X509_CRL_REASON_CODE into an int).
#define CRL_REASON_UNSPECIFIED 0
#define CRL_REASON_KEY_COMPROMISE 1
#define CRL_REASON_CA_COMPROMISE 2
#define CRL_REASON_AFFILIATION_CHANGED 3
#define CRL_REASON_SUPERSEDED 4
#define CRL_REASON_CESSATION_OF_OPERATION 5
#define CRL_REASON_CERTIFICATE_HOLD 6
#define CRL_REASON_REMOVE_FROM_CRL 8
#define CRL_REASON_PRIVILEGE_WITHDRAWN 9
#define CRL_REASON_AA_COMPROMISE 10

// Three struct types share their names with OpenSSL's types. The capi library (built with CAPI_INTERNAL) uses
// the CAPI_ names only, so that its files can include OpenSSL's headers as well.
#define CAPI_X509_EXTENSIONS ((LPCSTR)5)
#define CAPI_X509_NAME ((LPCSTR)7)
#define CAPI_PKCS7_SIGNER_INFO ((LPCSTR)500)
#ifndef CAPI_INTERNAL
// Outside the library these macros replace OpenSSL's type names of the same spelling, so a file
// that includes both headers must be built with CAPI_INTERNAL and use the CAPI_ names.
#define X509_EXTENSIONS CAPI_X509_EXTENSIONS
#define X509_NAME CAPI_X509_NAME
#define PKCS7_SIGNER_INFO CAPI_PKCS7_SIGNER_INFO
#endif

// NOCOPY lets the decoded struct point into pbEncoded, which must then outlive it. ALLOC has the
// call allocate the output itself; pvStructInfo is then the address of a pointer that receives it.
#define CRYPT_DECODE_NOCOPY_FLAG 0x1
#define CRYPT_DECODE_ALLOC_FLAG 0x8000

BOOL CryptEncodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo, BYTE* pbEncoded,
                       DWORD* pcbEncoded);
// Without ALLOC, *pcbStructInfo must cover the struct plus the data its pointers reference, all in
// one buffer; a first call with pvStructInfo NULL gives that size. Copying only the struct out
// leaves its pointers aimed into that buffer.
BOOL CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded, DWORD cbEncoded,
                       DWORD dwFlags, void* pvStructInfo, DWORD* pcbStructInfo);

// Decoded extensions.
typedef struct _CERT_ALT_NAME_ENTRY
{
    DWORD dwAltNameChoice;
    union
    {
        LPWSTR pwszRfc822Name;
        LPWSTR pwszDNSName;
        CERT_NAME_BLOB DirectoryName;
        LPWSTR pwszURL;
        CRYPT_DATA_BLOB IPAddress;
        LPSTR pszRegisteredID;
    };
} CERT_ALT_NAME_ENTRY, *PCERT_ALT_NAME_ENTRY;

#define CERT_ALT_NAME_OTHER_NAME 1
#define CERT_ALT_NAME_RFC822_NAME 2
#define CERT_ALT_NAME_DNS_NAME 3
#define CERT_ALT_NAME_X400_ADDRESS 4
#define CERT_ALT_NAME_DIRECTORY_NAME 5
#define CERT_ALT_NAME_EDI_PARTY_NAME 6
#define CERT_ALT_NAME_URL 7
#define CERT_ALT_NAME_IP_ADDRESS 8
#define CERT_ALT_NAME_REGISTERED_ID 9

typedef struct _CERT_ALT_NAME_INFO
{
    DWORD cAltEntry;
    PCERT_ALT_NAME_ENTRY rgAltEntry;
} CERT_ALT_NAME_INFO, *PCERT_ALT_NAME_INFO;

#define CRL_DIST_POINT_NO_NAME 0
#define CRL_DIST_POINT_FULL_NAME 1
#define CRL_DIST_POINT_ISSUER_RDN_NAME 2

// With CRL_DIST_POINT_FULL_NAME the union's FullName holds the names; with NO_NAME it holds
// nothing.
typedef struct _CRL_DIST_POINT_NAME
{
    DWORD dwDistPointNameChoice;
    union
    {
        CERT_ALT_NAME_INFO FullName;
    };
} CRL_DIST_POINT_NAME, *PCRL_DIST_POINT_NAME;

// The addresses from which CRLs are fetched are the CERT_ALT_NAME_URL entries of
// DistPointName.FullName. ReasonFlags has cbData 0 when the encoding carries no reasons.
typedef struct _CRL_DIST_POINT
{
    CRL_DIST_POINT_NAME DistPointName;
    CRYPT_BIT_BLOB ReasonFlags;
    CERT_ALT_NAME_INFO CRLIssuer;
} CRL_DIST_POINT, *PCRL_DIST_POINT;

typedef struct _CRL_DIST_POINTS_INFO
{
    DWORD cDistPoint;
    PCRL_DIST_POINT rgDistPoint;
} CRL_DIST_POINTS_INFO, *PCRL_DIST_POINTS_INFO;

// Qualifier stays encoded; pszPolicyQualifierId says how to decode it.
typedef struct _CERT_POLICY_QUALIFIER_INFO
{
    LPSTR pszPolicyQualifierId;
    CRYPT_OBJID_BLOB Qualifier;
} CERT_POLICY_QUALIFIER_INFO, *PCERT_POLICY_QUALIFIER_INFO;

typedef struct _CERT_POLICY_INFO
{
    LPSTR pszPolicyIdentifier;
    DWORD cPolicyQualifier;
    CERT_POLICY_QUALIFIER_INFO* rgPolicyQualifier;
} CERT_POLICY_INFO, *PCERT_POLICY_INFO;

typedef struct _CERT_POLICIES_INFO
{
    DWORD cPolicyInfo;
    CERT_POLICY_INFO* rgPolicyInfo;
} CERT_POLICIES_INFO, *PCERT_POLICIES_INFO;

// pszAccessMethod is usually szOID_PKIX_OCSP or szOID_PKIX_CA_ISSUERS, and AccessLocation a
// CERT_ALT_NAME_URL entry holding the address.
typedef struct _CERT_ACCESS_DESCRIPTION
{
    LPSTR pszAccessMethod;
    CERT_ALT_NAME_ENTRY AccessLocation;
} CERT_ACCESS_DESCRIPTION, *PCERT_ACCESS_DESCRIPTION;

typedef struct _CERT_AUTHORITY_INFO_ACCESS
{
    DWORD cAccDescr;
    PCERT_ACCESS_DESCRIPTION rgAccDescr;
} CERT_AUTHORITY_INFO_ACCESS, *PCERT_AUTHORITY_INFO_ACCESS;

// dwPathLenConstraint means something only when fPathLenConstraint is TRUE; fCA FALSE marks an
// end-entity certificate.
typedef struct _CERT_BASIC_CONSTRAINTS2_INFO
{
    BOOL fCA;
    BOOL fPathLenConstraint;
    DWORD dwPathLenConstraint;
} CERT_BASIC_CONSTRAINTS2_INFO, *PCERT_BASIC_CONSTRAINTS2_INFO;

// ---------------------------------------------------------------- Base64 and PEM text

#define CRYPT_STRING_BASE64HEADER 0x00000000
#define CRYPT_STRING_BASE64 0x00000001
#define CRYPT_STRING_BINARY 0x00000002
#define CRYPT_STRING_BASE64REQUESTHEADER 0x00000003
#define CRYPT_STRING_HEX 0x00000004
#define CRYPT_STRING_BASE64_ANY 0x00000006
#define CRYPT_STRING_ANY 0x00000007
#define CRYPT_STRING_BASE64X509CRLHEADER 0x00000009
#define CRYPT_STRING_NOCRLF 0x40000000
#define CRYPT_STRING_NOCR 0x80000000

// *pcchString counts characters; a NULL pszString asks for the size, as with the other calls here.
BOOL CryptBinaryToStringA(const BYTE* pbBinary, DWORD cbBinary, DWORD dwFlags, LPSTR pszString, DWORD* pcchString);
// cchString 0 reads up to a terminating zero. *pdwSkip receives the number of header characters
// skipped and *pdwFlags the form actually found; either pointer may be NULL.
BOOL CryptStringToBinaryA(LPCSTR pszString, DWORD cchString, DWORD dwFlags, BYTE* pbBinary, DWORD* pcbBinary,
                          DWORD* pdwSkip, DWORD* pdwFlags);

// ---------------------------------------------------------------- messages

#define CMSG_DATA 1
#define CMSG_SIGNED 2
#define CMSG_ENVELOPED 3
#define CMSG_SIGNED_AND_ENVELOPED 4
#define CMSG_HASHED 5
#define CMSG_ENCRYPTED 6

#define CMSG_BARE_CONTENT_FLAG 0x00000001
#define CMSG_LENGTH_ONLY_FLAG 0x00000002
// With DETACHED_FLAG the content is not inside the message. To verify such a message, open it with
// this flag, feed the signature to CryptMsgUpdate first and the content after it.
#define CMSG_DETACHED_FLAG 0x00000004
#define CMSG_AUTHENTICATED_ATTRIBUTES_FLAG 0x00000008
// With CRYPT_RELEASE_CONTEXT_FLAG the message takes over the provider handles given in its encode
// info and releases them when it is closed, so the caller must not release them as well.
#define CMSG_CRYPT_RELEASE_CONTEXT_FLAG 0x00008000

// For the per-item params dwIndex counts from 0: signers up to the value of
// CMSG_SIGNER_COUNT_PARAM, certificates up to CMSG_CERT_COUNT_PARAM, and CRLs up to
// CMSG_CRL_COUNT_PARAM.
#define CMSG_TYPE_PARAM 1
#define CMSG_CONTENT_PARAM 2
#define CMSG_BARE_CONTENT_PARAM 3
#define CMSG_INNER_CONTENT_TYPE_PARAM 4
#define CMSG_SIGNER_COUNT_PARAM 5
#define CMSG_SIGNER_INFO_PARAM 6
// Gives a CERT_INFO with only Issuer and SerialNumber filled in, ready for
// CertGetSubjectCertificateFromStore.
#define CMSG_SIGNER_CERT_INFO_PARAM 7
#define CMSG_SIGNER_HASH_ALGORITHM_PARAM 8
#define CMSG_SIGNER_AUTH_ATTR_PARAM 9
#define CMSG_SIGNER_UNAUTH_ATTR_PARAM 10
#define CMSG_CERT_COUNT_PARAM 11
#define CMSG_CERT_PARAM 12
#define CMSG_CRL_COUNT_PARAM 13
#define CMSG_CRL_PARAM 14
#define CMSG_ENVELOPE_ALGORITHM_PARAM 15
#define CMSG_RECIPIENT_COUNT_PARAM 17
#define CMSG_RECIPIENT_INDEX_PARAM 18
#define CMSG_RECIPIENT_INFO_PARAM 19
#define CMSG_HASH_ALGORITHM_PARAM 20
#define CMSG_HASH_DATA_PARAM 21
#define CMSG_COMPUTED_HASH_PARAM 22
#define CMSG_ENCRYPT_PARAM 26
#define CMSG_ENCRYPTED_DIGEST 27
#define CMSG_ENCODED_SIGNER 28
// Gives the message encoded again after controls such as adding a signer or a certificate.
#define CMSG_ENCODED_MESSAGE 29
#define CMSG_VERSION_PARAM 30
// CMSG_RECIPIENT_COUNT_PARAM counts key-transport recipients only; the CMS_ pair counts and gives
// recipients of every kind.
#define CMSG_CMS_RECIPIENT_COUNT_PARAM 33
#define CMSG_CMS_RECIPIENT_INFO_PARAM 36
#define CMSG_SIGNER_CERT_ID_PARAM 38

// VERIFY_SIGNATURE takes the signer's PCERT_INFO and VERIFY_SIGNATURE_EX a
// CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA. ADD_SIGNER takes a CMSG_SIGNER_ENCODE_INFO, ADD_CERT and
// ADD_CRL an encoded blob, and the DEL_ controls a pointer to the DWORD index.
#define CMSG_CTRL_VERIFY_SIGNATURE 1
#define CMSG_CTRL_DECRYPT 2
#define CMSG_CTRL_VERIFY_HASH 5
#define CMSG_CTRL_ADD_SIGNER 6
#define CMSG_CTRL_DEL_SIGNER 7
#define CMSG_CTRL_ADD_SIGNER_UNAUTH_ATTR 8
#define CMSG_CTRL_DEL_SIGNER_UNAUTH_ATTR 9
#define CMSG_CTRL_ADD_CERT 10
#define CMSG_CTRL_DEL_CERT 11
#define CMSG_CTRL_ADD_CRL 12
#define CMSG_CTRL_DEL_CRL 13
#define CMSG_CTRL_VERIFY_SIGNATURE_EX 19
// This layer's own control for an EnvelopedData decoded in pieces (CryptMsgOpenToDecode with stream info), given
// a CRYPT_DECRYPT_MESSAGE_PARA once the message's recipients have been read (CryptMsgGetParam
// CMSG_CMS_RECIPIENT_COUNT_PARAM succeeds): the content key is unwrapped as CryptDecryptMessage does it, from the
// first recipient whose certificate and key are in the stores, and the content that follows leaves decrypted
// through the stream output. Fails with CryptDecryptMessage's errors, or CRYPT_E_STREAM_MSG_NOT_READY before the
// recipients were read. The final update fails with NTE_BAD_DATA when the content's check value does not match.
#define CMSG_CTRL_DECRYPT_WITH_STORES 0x8001

// Values of the EX para's dwSignerType, telling what pvSigner is: a PCERT_PUBLIC_KEY_INFO, a
// PCCERT_CONTEXT, a PCCERT_CHAIN_CONTEXT, or NULL.
#define CMSG_VERIFY_SIGNER_PUBKEY 1
#define CMSG_VERIFY_SIGNER_CERT 2
#define CMSG_VERIFY_SIGNER_CHAIN 3
#define CMSG_VERIFY_SIGNER_NULL 4

// Each of the cValue values is encoded. For example, a signingTime value decodes with
// PKCS_UTC_TIME into a FILETIME, and a messageDigest value with X509_OCTET_STRING.
typedef struct _CRYPT_ATTRIBUTE
{
    LPSTR pszObjId;
    DWORD cValue;
    PCRYPT_ATTR_BLOB rgValue;
} CRYPT_ATTRIBUTE, *PCRYPT_ATTRIBUTE;

typedef struct _CRYPT_ATTRIBUTES
{
    DWORD cAttr;
    PCRYPT_ATTRIBUTE rgAttr;
} CRYPT_ATTRIBUTES, *PCRYPT_ATTRIBUTES;

// Issuer and SerialNumber name the signer's certificate (see szOID_KEYID_RDN for a signer
// identified by key); EncryptedHash is the signature value.
typedef struct _CMSG_SIGNER_INFO
{
    DWORD dwVersion;
    CERT_NAME_BLOB Issuer;
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    CRYPT_ALGORITHM_IDENTIFIER HashEncryptionAlgorithm;
    CRYPT_DATA_BLOB EncryptedHash;
    CRYPT_ATTRIBUTES AuthAttrs;
    CRYPT_ATTRIBUTES UnauthAttrs;
} CMSG_SIGNER_INFO, *PCMSG_SIGNER_INFO;

// The recipients of an EnvelopedData of every kind (CMSG_CMS_RECIPIENT_INFO_PARAM). The encrypted keys are not
// given out (EncryptedKey stays empty); the recipient and originator identifiers, algorithms and keying material are.
#define CERT_ID_ISSUER_SERIAL_NUMBER 1
#define CERT_ID_KEY_IDENTIFIER 2

typedef struct _CERT_ISSUER_SERIAL_NUMBER
{
    CERT_NAME_BLOB Issuer;
    CRYPT_INTEGER_BLOB SerialNumber;
} CERT_ISSUER_SERIAL_NUMBER, *PCERT_ISSUER_SERIAL_NUMBER;

// dwIdChoice selects the member: CERT_ID_ISSUER_SERIAL_NUMBER the issuer and serial number, and
// CERT_ID_KEY_IDENTIFIER the subject key identifier in KeyId.
typedef struct _CERT_ID
{
    DWORD dwIdChoice;
    union
    {
        CERT_ISSUER_SERIAL_NUMBER IssuerSerialNumber;
        CRYPT_HASH_BLOB KeyId;
        CRYPT_HASH_BLOB HashId;
    };
} CERT_ID, *PCERT_ID;

typedef struct _CRYPT_ATTRIBUTE_TYPE_VALUE
{
    LPSTR pszObjId;
    CRYPT_OBJID_BLOB Value;
} CRYPT_ATTRIBUTE_TYPE_VALUE, *PCRYPT_ATTRIBUTE_TYPE_VALUE;

typedef struct _CMSG_KEY_TRANS_RECIPIENT_INFO
{
    DWORD dwVersion;
    // RecipientId identifies the certificate whose key carries the content key.
    CERT_ID RecipientId;
    CRYPT_ALGORITHM_IDENTIFIER KeyEncryptionAlgorithm;
    CRYPT_DATA_BLOB EncryptedKey;
} CMSG_KEY_TRANS_RECIPIENT_INFO, *PCMSG_KEY_TRANS_RECIPIENT_INFO;

typedef struct _CMSG_RECIPIENT_ENCRYPTED_KEY_INFO
{
    CERT_ID RecipientId;
    CRYPT_DATA_BLOB EncryptedKey;
    FILETIME Date;
    PCRYPT_ATTRIBUTE_TYPE_VALUE pOtherAttr;
} CMSG_RECIPIENT_ENCRYPTED_KEY_INFO, *PCMSG_RECIPIENT_ENCRYPTED_KEY_INFO;

#define CMSG_KEY_AGREE_ORIGINATOR_CERT 1
#define CMSG_KEY_AGREE_ORIGINATOR_PUBLIC_KEY 2

// dwOriginatorChoice picks the union member: CERT selects OriginatorCertId and PUBLIC_KEY selects
// OriginatorPublicKeyInfo. rgpRecipientEncryptedKeys is an array of cRecipientEncryptedKeys
// pointers, one for each recipient sharing this agreement.
typedef struct _CMSG_KEY_AGREE_RECIPIENT_INFO
{
    DWORD dwVersion;
    DWORD dwOriginatorChoice;
    union
    {
        CERT_ID OriginatorCertId;
        CERT_PUBLIC_KEY_INFO OriginatorPublicKeyInfo;
    };
    CRYPT_DATA_BLOB UserKeyingMaterial;
    CRYPT_ALGORITHM_IDENTIFIER KeyEncryptionAlgorithm;
    DWORD cRecipientEncryptedKeys;
    PCMSG_RECIPIENT_ENCRYPTED_KEY_INFO* rgpRecipientEncryptedKeys;
} CMSG_KEY_AGREE_RECIPIENT_INFO, *PCMSG_KEY_AGREE_RECIPIENT_INFO;

#define CMSG_KEY_TRANS_RECIPIENT 1
#define CMSG_KEY_AGREE_RECIPIENT 2
#define CMSG_MAIL_LIST_RECIPIENT 3

// dwRecipientChoice picks the member; a mail-list recipient comes only as an untyped pointer.
typedef struct _CMSG_CMS_RECIPIENT_INFO
{
    DWORD dwRecipientChoice;
    union
    {
        PCMSG_KEY_TRANS_RECIPIENT_INFO pKeyTrans;
        PCMSG_KEY_AGREE_RECIPIENT_INFO pKeyAgree;
        void* pMailList;
    };
} CMSG_CMS_RECIPIENT_INFO, *PCMSG_CMS_RECIPIENT_INFO;

// cbSize must be the struct's size. pCertInfo is the signer certificate's decoded info, hCryptProv
// and dwKeySpec give the signing private key, and HashAlgorithm.pszObjId names the digest, for
// example szOID_CP_GOST_R3411_12_256.
typedef struct _CMSG_SIGNER_ENCODE_INFO
{
    DWORD cbSize;
    PCERT_INFO pCertInfo;
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProv;
    DWORD dwKeySpec;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    void* pvHashAuxInfo;
    DWORD cAuthAttr;
    PCRYPT_ATTRIBUTE rgAuthAttr;
    DWORD cUnauthAttr;
    PCRYPT_ATTRIBUTE rgUnauthAttr;
} CMSG_SIGNER_ENCODE_INFO, *PCMSG_SIGNER_ENCODE_INFO;

// rgCertEncoded and rgCrlEncoded are placed in the message as they are; a signer's certificate is
// included only when it is listed there.
typedef struct _CMSG_SIGNED_ENCODE_INFO
{
    DWORD cbSize;
    DWORD cSigners;
    PCMSG_SIGNER_ENCODE_INFO rgSigners;
    DWORD cCertEncoded;
    PCERT_BLOB rgCertEncoded;
    DWORD cCrlEncoded;
    PCRL_BLOB rgCrlEncoded;
} CMSG_SIGNED_ENCODE_INFO, *PCMSG_SIGNED_ENCODE_INFO;

// cbSize must be the struct's size. dwSignerIndex counts from 0, and dwSignerType with pvSigner
// follow the CMSG_VERIFY_SIGNER_ values.
typedef struct _CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA
{
    DWORD cbSize;
    HCRYPTPROV_LEGACY hCryptProv;
    DWORD dwSignerIndex;
    DWORD dwSignerType;
    void* pvSigner;
} CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA, *PCMSG_CTRL_VERIFY_SIGNATURE_EX_PARA;

// Streamed encoding: the encoded bytes are handed to pfnStreamOutput as they are made (the last call with fFinal
// TRUE). cbContent is the content's length, or CMSG_INDEFINITE_LENGTH when it is not known.
// Given to CryptMsgOpenToDecode (SignedData and EnvelopedData only), the message's encoding is taken in updates of
// any size, its content handed to pfnStreamOutput as it comes and never held: a SignedData's content is hashed with
// the algorithms of its digestAlgorithms as it passes, an EnvelopedData's leaves decrypted (see
// CMSG_CTRL_DECRYPT_WITH_STORES). After the final update the message reads as one decoded whole without its
// content.
#define CMSG_INDEFINITE_LENGTH 0xFFFFFFFF
// Called with each piece of output and pvArg as given; returning FALSE makes the CryptMsgUpdate in
// progress fail.
typedef BOOL (*PFN_CMSG_STREAM_OUTPUT)(const void* pvArg, BYTE* pbData, DWORD cbData, BOOL fFinal);
typedef struct _CMSG_STREAM_INFO
{
    DWORD cbContent;
    PFN_CMSG_STREAM_OUTPUT pfnStreamOutput;
    void* pvArg;
} CMSG_STREAM_INFO, *PCMSG_STREAM_INFO;

// cbSize must be the struct's size. The private key of pSigningCert is found through its key
// properties. rgpMsgCert lists the certificates put into the message, the signing certificate
// included only when listed. A dwInnerContentType of 0 means plain data.
typedef struct _CRYPT_SIGN_MESSAGE_PARA
{
    DWORD cbSize;
    DWORD dwMsgEncodingType;
    PCCERT_CONTEXT pSigningCert;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    void* pvHashAuxInfo;
    DWORD cMsgCert;
    PCCERT_CONTEXT* rgpMsgCert;
    DWORD cMsgCrl;
    PCCRL_CONTEXT* rgpMsgCrl;
    DWORD cAuthAttr;
    PCRYPT_ATTRIBUTE rgAuthAttr;
    DWORD cUnauthAttr;
    PCRYPT_ATTRIBUTE rgUnauthAttr;
    DWORD dwFlags;
    DWORD dwInnerContentType;
} CRYPT_SIGN_MESSAGE_PARA, *PCRYPT_SIGN_MESSAGE_PARA;

// rgpRecipients holds cRecipients pointers, each to one recipient certificate's CERT_INFO.
typedef struct _CMSG_ENVELOPED_ENCODE_INFO
{
    DWORD cbSize;
    HCRYPTPROV_LEGACY hCryptProv;
    CRYPT_ALGORITHM_IDENTIFIER ContentEncryptionAlgorithm;
    void* pvEncryptionAuxInfo;
    DWORD cRecipients;
    PCERT_INFO* rgpRecipients;
} CMSG_ENVELOPED_ENCODE_INFO, *PCMSG_ENVELOPED_ENCODE_INFO;

// ContentEncryptionAlgorithm.pszObjId names the content cipher, for example szOID_CP_GOST_28147.
typedef struct _CRYPT_ENCRYPT_MESSAGE_PARA
{
    DWORD cbSize;
    DWORD dwMsgEncodingType;
    HCRYPTPROV_LEGACY hCryptProv;
    CRYPT_ALGORITHM_IDENTIFIER ContentEncryptionAlgorithm;
    void* pvEncryptionAuxInfo;
    DWORD dwFlags;
    DWORD dwInnerContentType;
} CRYPT_ENCRYPT_MESSAGE_PARA, *PCRYPT_ENCRYPT_MESSAGE_PARA;

// The stores are searched for the recipient's certificate with its private key.
typedef struct _CRYPT_DECRYPT_MESSAGE_PARA
{
    DWORD cbSize;
    DWORD dwMsgAndCertEncodingType;
    DWORD cCertStore;
    HCERTSTORE* rghCertStore;
} CRYPT_DECRYPT_MESSAGE_PARA, *PCRYPT_DECRYPT_MESSAGE_PARA;

// With fDetachedSignature the output holds only the signature, the cToBeSigned pieces being hashed
// in order as one content. The size is queried through pcbSignedBlob.
BOOL CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA pSignPara, BOOL fDetachedSignature, DWORD cToBeSigned,
                      const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[], BYTE* pbSignedBlob, DWORD* pcbSignedBlob);
// Each certificate in rgpRecipientCert gets its own copy of the content key, so any one recipient
// can decrypt.
BOOL CryptEncryptMessage(PCRYPT_ENCRYPT_MESSAGE_PARA pEncryptPara, DWORD cRecipientCert,
                         PCCERT_CONTEXT rgpRecipientCert[], const BYTE* pbToBeEncrypted, DWORD cbToBeEncrypted,
                         BYTE* pbEncryptedBlob, DWORD* pcbEncryptedBlob);
// pbDecrypted may be pbEncryptedBlob itself: the plaintext is then written over the message (in place), so that a
// large message is not held twice. Any other overlap of the two fails with E_INVALIDARG.
BOOL CryptDecryptMessage(PCRYPT_DECRYPT_MESSAGE_PARA pDecryptPara, const BYTE* pbEncryptedBlob, DWORD cbEncryptedBlob,
                         BYTE* pbDecrypted, DWORD* pcbDecrypted, PCCERT_CONTEXT* ppXchgCert);
BOOL CryptSignAndEncryptMessage(PCRYPT_SIGN_MESSAGE_PARA pSignPara, PCRYPT_ENCRYPT_MESSAGE_PARA pEncryptPara,
                                DWORD cRecipientCert, PCCERT_CONTEXT rgpRecipientCert[],
                                const BYTE* pbToBeSignedAndEncrypted, DWORD cbToBeSignedAndEncrypted,
                                BYTE* pbSignedAndEncryptedBlob, DWORD* pcbSignedAndEncryptedBlob);
// Returns the number of signers, or -1 when the blob cannot be read as a signed message.
LONG CryptGetMessageSignerCount(DWORD dwMsgEncodingType, const BYTE* pbSignedBlob, DWORD cbSignedBlob);

// A dwMsgType of 0 takes the type from the message itself. Calls go in this order: open, updates
// with fFinal TRUE on the last one, then params and controls, then CryptMsgClose.
HCRYPTMSG CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType, HCRYPTPROV_LEGACY hCryptProv,
                               PCERT_INFO pRecipientInfo, PCMSG_STREAM_INFO pStreamInfo);
// pvMsgEncodeInfo follows dwMsgType: a CMSG_SIGNED_ENCODE_INFO for CMSG_SIGNED and a
// CMSG_ENVELOPED_ENCODE_INFO for CMSG_ENVELOPED. A NULL pszInnerContentObjID means plain data.
HCRYPTMSG CryptMsgOpenToEncode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType, const void* pvMsgEncodeInfo,
                               LPSTR pszInnerContentObjID, PCMSG_STREAM_INFO pStreamInfo);
BOOL CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData, BOOL fFinal);
BOOL CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData, DWORD* pcbData);
BOOL CryptMsgControl(HCRYPTMSG hCryptMsg, DWORD dwFlags, DWORD dwCtrlType, const void* pvCtrlPara);
// Adds the countersignatures to signer dwIndex as counterSign attributes among its unauthenticated
// attributes.
BOOL CryptMsgCountersign(HCRYPTMSG hCryptMsg, DWORD dwIndex, DWORD cCountersigners,
                         PCMSG_SIGNER_ENCODE_INFO rgCountersigners);
// pbSignerInfo is the encoded signer info that was countersigned and pbSignerInfoCountersignature
// the countersignature's encoded signer info; pciCountersigner supplies the countersigner's public
// key.
BOOL CryptMsgVerifyCountersignatureEncoded(HCRYPTPROV_LEGACY hCryptProv, DWORD dwEncodingType, const BYTE* pbSignerInfo,
                                           DWORD cbSignerInfo, const BYTE* pbSignerInfoCountersignature,
                                           DWORD cbSignerInfoCountersignature, PCERT_INFO pciCountersigner);
BOOL CryptMsgClose(HCRYPTMSG hCryptMsg);
// Adds a reference; each handle is closed once with CryptMsgClose.
HCRYPTMSG CryptMsgDuplicate(HCRYPTMSG hCryptMsg);

// Objects of unknown form.
#define CERT_QUERY_OBJECT_FILE 0x00000001
#define CERT_QUERY_OBJECT_BLOB 0x00000002
#define CERT_QUERY_CONTENT_CERT 1
#define CERT_QUERY_CONTENT_CRL 3
#define CERT_QUERY_CONTENT_PKCS7_SIGNED 8
#define CERT_QUERY_CONTENT_PKCS7_UNSIGNED 9
#define CERT_QUERY_CONTENT_PKCS7_SIGNED_EMBED 10
#define CERT_QUERY_CONTENT_FLAG_CERT (1 << CERT_QUERY_CONTENT_CERT)
#define CERT_QUERY_CONTENT_FLAG_CRL (1 << CERT_QUERY_CONTENT_CRL)
#define CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED (1 << CERT_QUERY_CONTENT_PKCS7_SIGNED)
#define CERT_QUERY_CONTENT_FLAG_PKCS7_UNSIGNED (1 << CERT_QUERY_CONTENT_PKCS7_UNSIGNED)
#define CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED (1 << CERT_QUERY_CONTENT_PKCS7_SIGNED_EMBED)
#define CERT_QUERY_CONTENT_FLAG_ALL 0x3ffe
#define CERT_QUERY_FORMAT_BINARY 1
#define CERT_QUERY_FORMAT_BASE64_ENCODED 2
#define CERT_QUERY_FORMAT_FLAG_BINARY (1 << CERT_QUERY_FORMAT_BINARY)
#define CERT_QUERY_FORMAT_FLAG_BASE64_ENCODED (1 << CERT_QUERY_FORMAT_BASE64_ENCODED)
#define CERT_QUERY_FORMAT_FLAG_ALL 0xe

BOOL CryptQueryObject(DWORD dwObjectType, const void* pvObject, DWORD dwExpectedContentTypeFlags,
                      DWORD dwExpectedFormatTypeFlags, DWORD dwFlags, DWORD* pdwMsgAndCertEncodingType,
                      DWORD* pdwContentType, DWORD* pdwFormatType, HCERTSTORE* phCertStore, HCRYPTMSG* phMsg,
                      const void** ppvContext);

// ---------------------------------------------------------------- chains

typedef struct _CERT_TRUST_STATUS
{
    DWORD dwErrorStatus;
    DWORD dwInfoStatus;
} CERT_TRUST_STATUS, *PCERT_TRUST_STATUS;

#define CERT_TRUST_NO_ERROR 0x00000000
#define CERT_TRUST_IS_NOT_TIME_VALID 0x00000001
#define CERT_TRUST_IS_NOT_TIME_NESTED 0x00000002
#define CERT_TRUST_IS_REVOKED 0x00000004
#define CERT_TRUST_IS_NOT_SIGNATURE_VALID 0x00000008
#define CERT_TRUST_IS_NOT_VALID_FOR_USAGE 0x00000010
#define CERT_TRUST_IS_UNTRUSTED_ROOT 0x00000020
#define CERT_TRUST_REVOCATION_STATUS_UNKNOWN 0x00000040
#define CERT_TRUST_IS_CYCLIC 0x00000080
#define CERT_TRUST_INVALID_EXTENSION 0x00000100
#define CERT_TRUST_IS_OFFLINE_REVOCATION 0x01000000
// Set when the chain stops before reaching a self-signed root.
#define CERT_TRUST_IS_PARTIAL_CHAIN 0x00010000

#define CERT_TRUST_HAS_EXACT_MATCH_ISSUER 0x00000001
#define CERT_TRUST_HAS_KEY_MATCH_ISSUER 0x00000002
#define CERT_TRUST_HAS_NAME_MATCH_ISSUER 0x00000004
#define CERT_TRUST_IS_SELF_SIGNED 0x00000008
#define CERT_TRUST_IS_COMPLEX_CHAIN 0x00010000

// Where a chain element's revocation status came from: for a revoked certificate the CRL that lists it and its entry.
typedef struct _CERT_REVOCATION_CRL_INFO
{
    DWORD cbSize;
    PCCRL_CONTEXT pBaseCrlContext;
    PCCRL_CONTEXT pDeltaCrlContext;
    PCRL_ENTRY pCrlEntry;  // points into pBaseCrlContext's CRL_INFO; null when the CRL does not list the certificate
    BOOL fDeltaCrlEntry;
} CERT_REVOCATION_CRL_INFO, *PCERT_REVOCATION_CRL_INFO;

typedef struct _CERT_REVOCATION_INFO
{
    DWORD cbSize;
    DWORD dwRevocationResult;  // 0, or CRYPT_E_REVOKED
    LPCSTR pszRevocationOid;
    LPVOID pvOidSpecificInfo;
    BOOL fHasFreshnessTime;
    DWORD dwFreshnessTime;
    PCERT_REVOCATION_CRL_INFO pCrlInfo;
} CERT_REVOCATION_INFO, *PCERT_REVOCATION_INFO;

typedef struct _CERT_CHAIN_ELEMENT
{
    DWORD cbSize;
    PCCERT_CONTEXT pCertContext;
    CERT_TRUST_STATUS TrustStatus;
    PCERT_REVOCATION_INFO pRevocationInfo;
    void* pIssuanceUsage;
    void* pApplicationUsage;
    LPCWSTR pwszExtendedErrorInfo;
} CERT_CHAIN_ELEMENT, *PCERT_CHAIN_ELEMENT;

// rgpElement[0] is the end certificate, and the last element is the root or the furthest
// certificate found; cElement counts them.
typedef struct _CERT_SIMPLE_CHAIN
{
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cElement;
    PCERT_CHAIN_ELEMENT* rgpElement;
    void* pTrustListInfo;
    BOOL fHasRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
} CERT_SIMPLE_CHAIN, *PCERT_SIMPLE_CHAIN;

// Declared before the struct so that the struct can hold pointers to lower-quality chain contexts
// of its own type.
typedef struct _CERT_CHAIN_CONTEXT CERT_CHAIN_CONTEXT, *PCERT_CHAIN_CONTEXT;
typedef const CERT_CHAIN_CONTEXT* PCCERT_CHAIN_CONTEXT;
// rgpChain[0] is the simple chain of the certificate asked for; TrustStatus combines the status of
// every chain.
struct _CERT_CHAIN_CONTEXT
{
    DWORD cbSize;
    CERT_TRUST_STATUS TrustStatus;
    DWORD cChain;
    PCERT_SIMPLE_CHAIN* rgpChain;
    DWORD cLowerQualityChainContext;
    PCCERT_CHAIN_CONTEXT* rgpLowerQualityChainContext;
    BOOL fHasRevocationFreshnessTime;
    DWORD dwRevocationFreshnessTime;
};

// AND requires every usage OID in RequestedUsage, OR requires any one of them; an empty usage list
// requires nothing.
#define USAGE_MATCH_TYPE_AND 0x00000000
#define USAGE_MATCH_TYPE_OR 0x00000001

typedef struct _CERT_ENHKEY_USAGE
{
    DWORD cUsageIdentifier;
    LPSTR* rgpszUsageIdentifier;
} CERT_ENHKEY_USAGE, *PCERT_ENHKEY_USAGE, CERT_USAGE_MATCH_USAGE;

typedef struct _CERT_USAGE_MATCH
{
    DWORD dwType;
    CERT_ENHKEY_USAGE Usage;
} CERT_USAGE_MATCH, *PCERT_USAGE_MATCH;

// cbSize must be the struct's size.
typedef struct _CERT_CHAIN_PARA
{
    DWORD cbSize;
    CERT_USAGE_MATCH RequestedUsage;
} CERT_CHAIN_PARA, *PCERT_CHAIN_PARA;

// The chain engines of the current user's stores and of the machine's stores.
#define HCCE_CURRENT_USER ((HCERTCHAINENGINE)NULL)
#define HCCE_LOCAL_MACHINE ((HCERTCHAINENGINE)0x1)

// These choose which certificates are checked for revocation: only the end certificate, the whole
// chain, or the chain without its root. CACHE_ONLY fetches no CRL over the network.
#define CERT_CHAIN_REVOCATION_CHECK_END_CERT 0x10000000
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN 0x20000000
#define CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT 0x40000000
#define CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY 0x80000000
#define CERT_CHAIN_CACHE_END_CERT 0x00000001
#define CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE 0x00000100

// A NULL pTime means now, and hAdditionalStore adds certificates to search, such as a message's
// own. Success means only that a chain was built; trust is read from the chain's
// TrustStatus.dwErrorStatus. The result is freed once with CertFreeCertificateChain.
BOOL CertGetCertificateChain(HCERTCHAINENGINE hChainEngine, PCCERT_CONTEXT pCertContext, LPFILETIME pTime,
                             HCERTSTORE hAdditionalStore, PCERT_CHAIN_PARA pChainPara, DWORD dwFlags, LPVOID pvReserved,
                             PCCERT_CHAIN_CONTEXT* ppChainContext);
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT pChainContext);
