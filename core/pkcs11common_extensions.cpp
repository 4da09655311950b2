// PKCS#7 signing and certificate information texts through the maker's extension list.
#include "pkcs11common.h"

// Needs the maker's extension list and a name listed by an earlier enumerateCertificates. The
// module allocates the signature buffer, so its bytes are copied into output before the buffer
// goes back through the extension list's free call. On failure the old contents of output stay as
// they were.
CK_RV PKCS11common::pkcs7Sign(std::wstring certName, std::vector<char> data, std::vector<char>& output, bool detached)
{
    if (!hasExtensions())
        return CKR_FUNCTION_FAILED;
    CertLocation location{};
    CK_SESSION_HANDLE session = 0;
    CK_RV rv = certificateSession(certName, location, session);
    if (rv != CKR_OK)
        return rv;
    CK_BYTE_PTR signature = nullptr;
    CK_ULONG length = 0;
    // The flags argument is PKCS7_DETACHED_SIGNATURE only when detached is set, and 0 otherwise.
    rv = checked(session,
                 m_extensions.pkcs7Sign(session, reinterpret_cast<CK_BYTE_PTR>(data.data()), data.size(), location.cert,
                                        &signature, &length, 0, nullptr, 0, detached ? PKCS7_DETACHED_SIGNATURE : 0));
    if (rv != CKR_OK) {
        qCritical("C_EX_PKCS7Sign failed");
        return rv;
    }
    output.assign(signature, signature + length);
    m_extensions.freeBuffer(signature);
    return CKR_OK;
}

// Returns empty on any failure, including a missing extension list. The module's text is decoded
// by the maker's decodedInfoText before its buffer is freed.
std::wstring PKCS11common::certificateInfoText(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE cert)
{
    if (!hasExtensions())
        return std::wstring();
    CK_CHAR_PTR text = nullptr;
    CK_ULONG length = 0;
    const CK_RV rv = checked(session, m_extensions.certificateInfoText(session, cert, &text, &length));
    if (rv != CKR_OK) {
        qCritical("C_EX_GetCertificateInfoText failed");
        return std::wstring();
    }
    const std::wstring result = decodedInfoText(reinterpret_cast<const char*>(text), length);
    m_extensions.freeBuffer(text);
    return result;
}
