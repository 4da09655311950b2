// CryptEncryptMessage: CMS EnvelopedData with one key-transport recipient per certificate.
#include "envelope_internal.h"
#include "envelope_writer.h"

namespace capi {

bool isGostRecipient(X509* cert)
{
    EVP_PKEY* key = cert ? X509_get0_pubkey(cert) : nullptr;
    if (!key)
        return false;
    const int id = EVP_PKEY_get_base_id(key);
    return id == NID_id_GostR3410_2001 || id == NID_id_GostR3410_2012_256 || id == NID_id_GostR3410_2012_512;
}

}  // namespace capi

// Every call draws a new content key, and the size does not depend on it: the sizing call prepares the message
// without encrypting, and the data call encrypts straight into the caller's buffer.
BOOL CryptEncryptMessage(PCRYPT_ENCRYPT_MESSAGE_PARA pEncryptPara, DWORD cRecipientCert,
                         PCCERT_CONTEXT rgpRecipientCert[], const BYTE* pbToBeEncrypted, DWORD cbToBeEncrypted,
                         BYTE* pbEncryptedBlob, DWORD* pcbEncryptedBlob)
{
    using namespace capi;
    if (!pEncryptPara || !pcbEncryptedBlob || cRecipientCert == 0 || !rgpRecipientCert)
        return fail(E_INVALIDARG);
    for (DWORD i = 0; i < cRecipientCert; ++i)
        if (!rgpRecipientCert[i])
            return fail(E_INVALIDARG);
    if (!pbToBeEncrypted && cbToBeEncrypted > 0)
        return fail(E_INVALIDARG);

    EnvelopeWriter writer;
    if (!writer.prepare(pEncryptPara, cRecipientCert, rgpRecipientCert, pbToBeEncrypted, cbToBeEncrypted,
                        NID_pkcs7_data))
        return FALSE;
    return writer.writeTo(pbEncryptedBlob, pcbEncryptedBlob);
}
