// CryptSignAndEncryptMessage: an attached SignedData of the data, enveloped for the recipients.
#include "envelope_internal.h"
#include "envelope_writer.h"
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
    // Every call signs anew: the signature's size, like the envelope's, does not depend on its random values.
    std::vector<BYTE> signedDer;
    if (!msgSignToDer(pSignPara, false, {{pbToBeSignedAndEncrypted, cbToBeSignedAndEncrypted}}, &signedDer))
        return FALSE;
    EnvelopeWriter writer;
    if (!writer.prepare(pEncryptPara, cRecipientCert, rgpRecipientCert, signedDer.data(), signedDer.size(),
                        NID_pkcs7_signed))
        return FALSE;
    return writer.writeTo(pbSignedAndEncryptedBlob, pcbSignedAndEncryptedBlob);
}
