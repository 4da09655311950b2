// JaCarta: GOST key agreement and encryption run on the token (a self-test of the token's GOST functions).
#include "pkcs11jacarta.h"

#include <string>

namespace {

// Parameters of CKM_GOSTR3410_DERIVE.
struct GostDeriveParams
{
    // Passed by address and size as the CKM_GOSTR3410_DERIVE parameter; kdf is always 0 here.
    CK_ULONG kdf;
    CK_BYTE_PTR pPublicData;
    CK_ULONG ulPublicDataLen;
    CK_BYTE_PTR pUKM;
    CK_ULONG ulUKMLen;
};

// The peer's public key is taken as the 64 bytes that start at byte 36 of the certificate's public
// key bits. The check in gostExchangeTest therefore requires at least 36 + 64 = 100 bytes.
const CK_ULONG PeerKeyOffset = 36;
const CK_ULONG PeerKeyLength = 64;

// DER of the OIDs 1.2.643.2.2.35.1, 1.2.643.2.2.30.1 and 1.2.643.2.2.31.1.
CK_BYTE signParamSet[] = {0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01};
CK_BYTE hashParamSet[] = {0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x1e, 0x01};
CK_BYTE cipherParamSet[] = {0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x1f, 0x01};
// ukm is used both as the derive mechanism's UKM and as the key wrap mechanism's parameter.
CK_BYTE ukm[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
CK_BYTE iv[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// Not const, because CK_ATTRIBUTE takes a non-const void* value pointer.
CK_BBOOL yes = CK_TRUE;
CK_BBOOL no = CK_FALSE;

// Logs the failing call and always returns CKR_FUNCTION_FAILED, so the module's own code is not
// passed back.
CK_RV failed(const char* call)
{
    qCritical("%s failed.", call);
    return CKR_FUNCTION_FAILED;
}

}  // namespace

// Requires a token model containing "eToken GOST", a session already open for the slot (none is
// opened here) and a login. It generates a key pair, derives a key from the peer's public key,
// generates a session key, wraps it under the derived key and encrypts one block. The results are
// discarded, and the objects created with CKA_TOKEN true stay on the token. The two reserved
// pointers are ignored.
CK_RV PKCS11jacarta::gostExchangeTest(CK_SLOT_ID slot, PCCERT_CONTEXT peerCert, void*, void*)
{
    if (!hasModule())
        return CKR_FUNCTION_FAILED;
    CK_TOKEN_INFO tokenInfo;
    if (m_pFunctionList->C_GetTokenInfo(slot, &tokenInfo) != CKR_OK) {
        qCritical("C_GetSlotInfo");
        return CKR_FUNCTION_FAILED;
    }
    // The model field is fixed-width and not null-terminated, so the whole array is copied before
    // searching it.
    const std::string model(reinterpret_cast<const char*>(tokenInfo.model), sizeof tokenInfo.model);
    if (model.find("eToken GOST") == std::string::npos) {
        qCritical("No smartcard with GOST applet found.");
        return CKR_FUNCTION_FAILED;
    }
    auto sessionEntry = m_sessions.find(slot);
    if (sessionEntry == m_sessions.end()) {
        qCritical("No open session found.");
        return CKR_FUNCTION_FAILED;
    }
    if (!isLoggedIn(slot)) {
        qCritical("Not loggined");
        return CKR_FUNCTION_FAILED;
    }
    const CK_SESSION_HANDLE session = sessionEntry->second;

    char publicLabel[] = "Public key";
    char privateLabel[] = "Private key";
    // The counts given to C_GenerateKeyPair, 6 and 7, must match these two arrays' lengths.
    CK_ATTRIBUTE publicTemplate[] = {attribute(CKA_TOKEN, &yes, sizeof yes),
                                     attribute(CKA_LABEL, publicLabel, sizeof publicLabel - 1),
                                     attribute(CKA_GOSTR3410_PARAMS, signParamSet, sizeof signParamSet),
                                     attribute(CKA_GOSTR3411_PARAMS, hashParamSet, sizeof hashParamSet),
                                     attribute(CKA_PRIVATE, &no, sizeof no),
                                     attribute(CKA_VERIFY, &yes, sizeof yes)};
    CK_ATTRIBUTE privateTemplate[] = {attribute(CKA_TOKEN, &yes, sizeof yes),
                                      attribute(CKA_LABEL, privateLabel, sizeof privateLabel - 1),
                                      attribute(CKA_GOSTR3410_PARAMS, signParamSet, sizeof signParamSet),
                                      attribute(CKA_PRIVATE, &yes, sizeof yes),
                                      attribute(CKA_SIGN, &yes, sizeof yes),
                                      attribute(CKA_DERIVE, &yes, sizeof yes),
                                      attribute(CKA_WRAP, &yes, sizeof yes)};
    CK_MECHANISM keyPairGen = {CKM_GOSTR3410_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    if (checked(session, m_pFunctionList->C_GenerateKeyPair(session, &keyPairGen, publicTemplate, 6, privateTemplate, 7,
                                                            &publicKey, &privateKey))
        != CKR_OK)
        return failed("C_GenerateKeyPair");

    // A null certificate or a key shorter than 100 bytes stops the test before any derive call.
    if (!peerCert || !peerCert->pCertInfo
        || peerCert->pCertInfo->SubjectPublicKeyInfo.PublicKey.cbData < PeerKeyOffset + PeerKeyLength)
        return failed("C_DeriveKey");
    GostDeriveParams deriveParams = {0, peerCert->pCertInfo->SubjectPublicKeyInfo.PublicKey.pbData + PeerKeyOffset,
                                     PeerKeyLength, ukm, sizeof ukm};
    CK_MECHANISM derive = {CKM_GOSTR3410_DERIVE, &deriveParams, sizeof deriveParams};
    CK_OBJECT_CLASS secretClass = CKO_SECRET_KEY;
    CK_KEY_TYPE gostKeyType = CKK_GOST28147;
    CK_ATTRIBUTE derivedTemplate[] = {
        attribute(CKA_CLASS, &secretClass, sizeof secretClass),
        attribute(CKA_KEY_TYPE, &gostKeyType, sizeof gostKeyType), attribute(CKA_TOKEN, &yes, sizeof yes),
        attribute(CKA_GOST28147_PARAMS, cipherParamSet, sizeof cipherParamSet), attribute(CKA_WRAP, &yes, sizeof yes)};
    CK_OBJECT_HANDLE derivedKey = 0;
    if (checked(session, m_pFunctionList->C_DeriveKey(session, &derive, privateKey, derivedTemplate, 5, &derivedKey))
        != CKR_OK)
        return failed("C_DeriveKey");

    CK_MECHANISM keyGen = {CKM_GOST28147_KEY_GEN, nullptr, 0};
    CK_ATTRIBUTE keyTemplate[] = {attribute(CKA_GOST28147_PARAMS, cipherParamSet, sizeof cipherParamSet),
                                  attribute(CKA_ENCRYPT, &yes, sizeof yes),
                                  attribute(CKA_EXTRACTABLE, &yes, sizeof yes)};
    CK_OBJECT_HANDLE sessionKey = 0;
    if (checked(session, m_pFunctionList->C_GenerateKey(session, &keyGen, keyTemplate, 3, &sessionKey)) != CKR_OK)
        return failed("C_GenerateKey");

    CK_MECHANISM wrap = {CKM_GOST28147_KEY_WRAP, ukm, sizeof ukm};
    // wrappedLength starts at the buffer's 36 bytes; the module sets it to the length actually
    // written.
    CK_BYTE wrapped[36];
    CK_ULONG wrappedLength = sizeof wrapped;
    if (checked(session, m_pFunctionList->C_WrapKey(session, &wrap, derivedKey, sessionKey, wrapped, &wrappedLength))
        != CKR_OK)
        return failed("C_GenerateKey");

    CK_MECHANISM encrypt = {CKM_GOST28147, iv, sizeof iv};
    if (checked(session, m_pFunctionList->C_EncryptInit(session, &encrypt, sessionKey)) != CKR_OK)
        return failed("C_EncryptInit");
    // Encrypts one 8-byte block of 0x31 bytes. The ciphertext is not checked or returned.
    CK_BYTE plain[8] = {0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31, 0x31};
    CK_BYTE cipher[8];
    CK_ULONG cipherLength = sizeof cipher;
    if (checked(session, m_pFunctionList->C_Encrypt(session, plain, sizeof plain, cipher, &cipherLength)) != CKR_OK)
        return failed("C_EncryptInit");
    return CKR_OK;
}
