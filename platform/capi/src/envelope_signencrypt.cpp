// CryptSignAndEncryptMessage: an attached SignedData of the data, enveloped for the recipients.
#include "envelope_internal.h"
#include "msg_internal.h"

BOOL CryptSignAndEncryptMessage(PCRYPT_SIGN_MESSAGE_PARA pSignPara, PCRYPT_ENCRYPT_MESSAGE_PARA pEncryptPara,
                                DWORD cRecipientCert, PCCERT_CONTEXT rgpRecipientCert[],
                                const BYTE* pbToBeSignedAndEncrypted, DWORD cbToBeSignedAndEncrypted,
                                BYTE* pbSignedAndEncryptedBlob, DWORD* pcbSignedAndEncryptedBlob)
{
    using namespace capi;
    if (!pSignPara || !pEncryptPara || !pcbSignedAndEncryptedBlob || cRecipientCert == 0 || !rgpRecipientCert
        || (!pbToBeSignedAndEncrypted && cbToBeSignedAndEncrypted > 0))
        return fail(E_INVALIDARG);
    std::vector<BYTE> signedDer;
    if (!msgSignToDer(pSignPara, false, {{pbToBeSignedAndEncrypted, cbToBeSignedAndEncrypted}}, &signedDer))
        return FALSE;
    // A new encryption key is drawn every time, but its size does not depend on it: each call encrypts anew and
    // the sizing call's size holds for the data call.
    std::vector<BYTE> envelope;
    if (!envelopeEncrypt(pEncryptPara, cRecipientCert, rgpRecipientCert, signedDer.data(), signedDer.size(),
                         NID_pkcs7_signed, &envelope))
        return FALSE;
    return msgCopyOut(envelope.data(), envelope.size(), pbSignedAndEncryptedBlob, pcbSignedAndEncryptedBlob);
}
