// CryptMsgGetParam: the recipients of an EnvelopedData of every kind (CMSG_CMS_RECIPIENT_COUNT_PARAM,
// CMSG_CMS_RECIPIENT_INFO_PARAM), key transport and key agreement.
#include "decode_layout.h"
#include "msg_der.h"
#include "msg_param_internal.h"

#include <algorithm>

namespace capi {

namespace {

// Here the index counts recipients of every kind. When it is out of range, the error is recorded
// and null is returned, and callers then return FALSE without setting another error.
CMS_RecipientInfo* recipientAt(CryptMsg* msg, DWORD index)
{
    STACK_OF(CMS_RecipientInfo)* infos = CMS_get0_RecipientInfos(msg->cms);
    if (index >= static_cast<DWORD>(sk_CMS_RecipientInfo_num(infos))) {
        fail(static_cast<DWORD>(CRYPT_E_INVALID_INDEX));
        return nullptr;
    }
    return sk_CMS_RecipientInfo_value(infos, static_cast<int>(index));
}

// A certificate identifier: issuer and serial number (the serial's DER content, least significant byte first), or
// a subject key identifier. Its bytes are taken at once, so that both layout passes see the same values.
struct CertId
{
    // This stays 0 until set succeeds, and afterwards it holds the CERT_ID choice that layout
    // writes.
    DWORD choice = 0;
    std::vector<BYTE> issuer;
    // This holds the reversed serial content when choice is issuer and serial, and the raw key
    // identifier bytes otherwise.
    std::vector<BYTE> serialOrKeyId;

    // Issuer and serial are preferred when both are present; otherwise the key identifier is used.
    // It fails when neither is given or when the issuer or serial cannot be encoded.
    bool set(const X509_NAME* issuerName, const ASN1_INTEGER* serial, const ASN1_OCTET_STRING* keyId)
    {
        if (issuerName && serial) {
            choice = CERT_ID_ISSUER_SERIAL_NUMBER;
            issuer = derOf(issuerName, i2d_X509_NAME);
            const std::vector<BYTE> serialDer = derOf(serial, i2d_ASN1_INTEGER);
            der::Item item;
            // der::parse reads the INTEGER's tag and length at offset 0, so contentStart points
            // past them. For example, DER 02 02 01 23 gives content 01 23, which is stored
            // reversed as 23 01.
            if (issuer.empty() || !der::parse(serialDer.data(), serialDer.size(), 0, &item))
                return false;
            serialOrKeyId.assign(serialDer.begin() + static_cast<long>(item.contentStart()), serialDer.end());
            std::reverse(serialOrKeyId.begin(), serialOrKeyId.end());
            return true;
        }
        if (!keyId)
            return false;
        choice = CERT_ID_KEY_IDENTIFIER;
        serialOrKeyId.assign(ASN1_STRING_get0_data(keyId), ASN1_STRING_get0_data(keyId) + ASN1_STRING_length(keyId));
        return true;
    }

    // Called inside each layout pass, it writes only bytes captured by set, so the sizing pass and
    // the filling pass produce the same layout.
    void layout(FlatLayout& out, CERT_ID* id) const
    {
        id->dwIdChoice = choice;
        if (choice == CERT_ID_ISSUER_SERIAL_NUMBER) {
            out.blob(serialOrKeyId, &id->IssuerSerialNumber.SerialNumber);
            out.blob(issuer, &id->IssuerSerialNumber.Issuer);
        } else {
            out.blob(serialOrKeyId, &id->KeyId);
        }
    }
};

// The OID is always laid out. Parameters are laid out only when present, re-encoded as a complete
// DER value with their own tag and length through a temporary ASN1_TYPE.
void layoutAlgorithm(FlatLayout& out, const X509_ALGOR* algorithm, CRYPT_ALGORITHM_IDENTIFIER* to)
{
    const ASN1_OBJECT* oid = nullptr;
    int paramType = V_ASN1_UNDEF;
    const void* param = nullptr;
    X509_ALGOR_get0(&oid, &paramType, &param, algorithm);
    to->pszObjId = out.oid(oid);
    // When parameters are absent, Parameters is not written.
    if (paramType == V_ASN1_UNDEF)
        return;
    ASN1_TYPE* any = ASN1_TYPE_new();
    // If the temporary cannot be made or filled, Parameters is skipped without error.
    // ASN1_TYPE_free accepts null, so the free below is always reached.
    if (any && ASN1_TYPE_set1(any, paramType, param))
        out.blob(derOf(any, i2d_ASN1_TYPE), &to->Parameters);
    ASN1_TYPE_free(any);
}

BOOL keyTransInfo(CMS_RecipientInfo* info, void* pv, DWORD* pcb)
{
    ASN1_OCTET_STRING* keyId = nullptr;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    X509_ALGOR* algorithm = nullptr;
    CertId id;
    // Every lookup happens before finishDecode, so the layout lambda, which runs once per layout
    // pass, only copies values that are already fetched. Any missing piece fails with
    // CRYPT_E_RECIPIENT_NOT_FOUND.
    if (!CMS_RecipientInfo_ktri_get0_signer_id(info, &keyId, &issuer, &serial) || !id.set(issuer, serial, keyId)
        || !CMS_RecipientInfo_ktri_get0_algs(info, nullptr, nullptr, &algorithm) || !algorithm)
        return fail(CRYPT_E_RECIPIENT_NOT_FOUND);
    return finishDecode(
        [&](FlatLayout& out) {
            CMSG_CMS_RECIPIENT_INFO* cms = out.reserve<CMSG_CMS_RECIPIENT_INFO>();
            cms->dwRecipientChoice = CMSG_KEY_TRANS_RECIPIENT;
            cms->pKeyTrans = out.reserve<CMSG_KEY_TRANS_RECIPIENT_INFO>();
            // This follows the CMS version rule: 0 when the recipient is named by issuer and
            // serial, and 2 when it is named by a key identifier.
            cms->pKeyTrans->dwVersion = id.choice == CERT_ID_ISSUER_SERIAL_NUMBER ? 0 : 2;
            id.layout(out, &cms->pKeyTrans->RecipientId);
            layoutAlgorithm(out, algorithm, &cms->pKeyTrans->KeyEncryptionAlgorithm);
        },
        pv, pcb);
}

BOOL keyAgreeInfo(CMS_RecipientInfo* info, void* pv, DWORD* pcb)
{
    X509_ALGOR* originatorAlgorithm = nullptr;
    ASN1_BIT_STRING* originatorKey = nullptr;
    ASN1_OCTET_STRING* originatorKeyId = nullptr;
    X509_NAME* originatorIssuer = nullptr;
    ASN1_INTEGER* originatorSerial = nullptr;
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* ukm = nullptr;
    // CMS_RecipientInfo_kari_get0_orig_id fills whichever originator form the message carries: a
    // public key with its algorithm, a key identifier, or an issuer and serial.
    if (!CMS_RecipientInfo_kari_get0_orig_id(info, &originatorAlgorithm, &originatorKey, &originatorKeyId,
                                             &originatorIssuer, &originatorSerial)
        || !CMS_RecipientInfo_kari_get0_alg(info, &algorithm, &ukm) || !algorithm)
        return fail(CRYPT_E_RECIPIENT_NOT_FOUND);
    CertId originator;
    // A CertId is needed only when the originator is not given as a public key.
    if (!originatorKey && !originator.set(originatorIssuer, originatorSerial, originatorKeyId))
        return fail(CRYPT_E_RECIPIENT_NOT_FOUND);
    // One identifier is captured for each RecipientEncryptedKey, in encoded order, before any
    // layout happens.
    std::vector<CertId> recipients;
    STACK_OF(CMS_RecipientEncryptedKey)* keys = CMS_RecipientInfo_kari_get0_reks(info);
    for (int k = 0; k < sk_CMS_RecipientEncryptedKey_num(keys); ++k) {
        ASN1_OCTET_STRING* keyId = nullptr;
        X509_NAME* issuer = nullptr;
        ASN1_INTEGER* serial = nullptr;
        // The entry is added first and then filled in place. A failure on any key fails the whole
        // call.
        recipients.emplace_back();
        if (!CMS_RecipientEncryptedKey_get0_id(sk_CMS_RecipientEncryptedKey_value(keys, k), &keyId, nullptr, nullptr,
                                               &issuer, &serial)
            || !recipients.back().set(issuer, serial, keyId))
            return fail(CRYPT_E_RECIPIENT_NOT_FOUND);
    }
    return finishDecode(
        [&](FlatLayout& out) {
            CMSG_CMS_RECIPIENT_INFO* cms = out.reserve<CMSG_CMS_RECIPIENT_INFO>();
            cms->dwRecipientChoice = CMSG_KEY_AGREE_RECIPIENT;
            CMSG_KEY_AGREE_RECIPIENT_INFO* agree = cms->pKeyAgree = out.reserve<CMSG_KEY_AGREE_RECIPIENT_INFO>();
            // Version 3 is written for every key-agreement recipient.
            agree->dwVersion = 3;
            if (originatorKey) {
                agree->dwOriginatorChoice = CMSG_KEY_AGREE_ORIGINATOR_PUBLIC_KEY;
                CERT_PUBLIC_KEY_INFO* key = &agree->OriginatorPublicKeyInfo;
                layoutAlgorithm(out, originatorAlgorithm, &key->Algorithm);
                CRYPT_DATA_BLOB bits = {};
                // The BIT STRING's bytes go through a local data blob and are then moved into
                // PublicKey; only its cbData and pbData are set here.
                out.blob(ASN1_STRING_get0_data(originatorKey), static_cast<size_t>(ASN1_STRING_length(originatorKey)),
                         &bits);
                key->PublicKey.cbData = bits.cbData;
                key->PublicKey.pbData = bits.pbData;
            } else {
                agree->dwOriginatorChoice = CMSG_KEY_AGREE_ORIGINATOR_CERT;
                originator.layout(out, &agree->OriginatorCertId);
            }
            // User keying material is optional and is laid out only when present.
            if (ukm)
                out.blob(ASN1_STRING_get0_data(ukm), static_cast<size_t>(ASN1_STRING_length(ukm)),
                         &agree->UserKeyingMaterial);
            layoutAlgorithm(out, algorithm, &agree->KeyEncryptionAlgorithm);
            agree->cRecipientEncryptedKeys = static_cast<DWORD>(recipients.size());
            // The pointer array is reserved first, then one entry is reserved for each key and its
            // RecipientId is filled from the captured CertId.
            agree->rgpRecipientEncryptedKeys = out.reserve<PCMSG_RECIPIENT_ENCRYPTED_KEY_INFO>(recipients.size());
            for (size_t k = 0; k < recipients.size(); ++k) {
                agree->rgpRecipientEncryptedKeys[k] = out.reserve<CMSG_RECIPIENT_ENCRYPTED_KEY_INFO>();
                recipients[k].layout(out, &agree->rgpRecipientEncryptedKeys[k]->RecipientId);
            }
        },
        pv, pcb);
}

}  // namespace

BOOL msgCmsRecipientCount(CryptMsg* msg, void* pv, DWORD* pcb)
{
    if (msg->msgType != CMSG_ENVELOPED)
        return fail(CRYPT_E_INVALID_MSG_TYPE);
    // This counts every recipient kind, unlike CMSG_RECIPIENT_COUNT_PARAM, which counts key
    // transport only.
    const DWORD count = static_cast<DWORD>(sk_CMS_RecipientInfo_num(CMS_get0_RecipientInfos(msg->cms)));
    return msgCopyOut(&count, sizeof count, pv, pcb);
}

BOOL msgCmsRecipientInfo(CryptMsg* msg, DWORD index, void* pv, DWORD* pcb)
{
    if (msg->msgType != CMSG_ENVELOPED)
        return fail(CRYPT_E_INVALID_MSG_TYPE);
    CMS_RecipientInfo* info = recipientAt(msg, index);
    if (!info)
        return FALSE;
    switch (CMS_RecipientInfo_type(info)) {
    case CMS_RECIPINFO_TRANS:
        return keyTransInfo(info, pv, pcb);
    case CMS_RECIPINFO_AGREE:
        return keyAgreeInfo(info, pv, pcb);
    // Recipient kinds other than key transport and key agreement fail with CRYPT_E_UNKNOWN_ALGO.
    default:
        return fail(static_cast<DWORD>(CRYPT_E_UNKNOWN_ALGO));
    }
}

}  // namespace capi
