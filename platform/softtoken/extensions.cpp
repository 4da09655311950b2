// Bodies of the makers' extension entries shared by both flavours of the software token.
#include "softtoken.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

namespace softtoken {

// Copies the result into a malloc block with one trailing zero, so text can also be read as a C
// string; the reported length excludes that zero. The caller hands the block back through
// freeBuffer.
static CK_RV newBuffer(const void* data, size_t size, CK_BYTE_PTR* buffer, CK_ULONG_PTR length)
{
    auto* copy = static_cast<CK_BYTE_PTR>(std::malloc(size + 1));
    if (!copy)
        return CKR_HOST_MEMORY;
    std::memcpy(copy, data, size);
    copy[size] = 0;
    *buffer = copy;
    *length = size;
    return CKR_OK;
}

CK_RV pkcs7Sign(CK_SESSION_HANDLE handle, CK_BYTE_PTR data, CK_ULONG length, CK_OBJECT_HANDLE cert,
                CK_BYTE_PTR* signature, CK_ULONG_PTR signatureLength, CK_OBJECT_HANDLE key,
                CK_OBJECT_HANDLE_PTR certificates, CK_ULONG certificateCount, CK_ULONG flags)
{
    Session* session = nullptr;
    const CK_RV rv = checkSession(handle, session);
    if (rv != CKR_OK)
        return rv;
    // key, certificates and certificateCount must all be zero. Only bit 0 of flags, which asks for
    // a detached signature, may be set.
    if ((!data && length) || !signature || !signatureLength || key || certificates || certificateCount
        || (flags & ~CK_ULONG(1)))
        return CKR_ARGUMENTS_BAD;
    if (!isLoggedIn(session->slot))
        return CKR_USER_NOT_LOGGED_IN;
    // The private key is found by matching its id with the certificate's. Exactly one match is
    // required, and a second match fails rather than picking either key.
    const std::optional<TokenObject> certObject = sessionObject(*session, cert);
    if (!certObject || certObject->objectClass != CKO_CERTIFICATE)
        return CKR_OBJECT_HANDLE_INVALID;
    const TokenObject* keyObject = nullptr;
    // keyObject points into all, so all must stay alive until the key's file is read.
    const std::vector<TokenObject> all = objects(session->slot);
    for (const TokenObject& object : all)
        if (object.objectClass == CKO_PRIVATE_KEY && object.id == certObject->id) {
            if (keyObject)
                return CKR_KEY_HANDLE_INVALID;
            keyObject = &object;
        }
    if (!keyObject)
        return CKR_KEY_HANDLE_INVALID;
    Bytes certDer, keyPem, result;
    if (!readFile(certObject->path, certDer) || !readFile(keyObject->path, keyPem))
        return CKR_DEVICE_ERROR;
    const CK_RV signRv = cmsSign(certDer, keyPem, data, length, flags & 1, result);
    // Wipes the key's PEM text before its buffer is freed, whether or not signing succeeded.
    OPENSSL_cleanse(keyPem.data(), keyPem.size());
    if (signRv != CKR_OK)
        return signRv;
    return newBuffer(result.data(), result.size(), signature, signatureLength);
}

// Unlike signing, describing a certificate needs no login.
CK_RV certificateInfo(CK_SESSION_HANDLE handle, CK_OBJECT_HANDLE cert, bool jacarta, CK_CHAR_PTR* info,
                      CK_ULONG_PTR infoLength)
{
    Session* session = nullptr;
    const CK_RV rv = checkSession(handle, session);
    if (rv != CKR_OK)
        return rv;
    if (!info || !infoLength)
        return CKR_ARGUMENTS_BAD;
    const std::optional<TokenObject> object = sessionObject(*session, cert);
    if (!object || object->objectClass != CKO_CERTIFICATE)
        return CKR_OBJECT_HANDLE_INVALID;
    Bytes der;
    if (!readFile(object->path, der))
        return CKR_DEVICE_ERROR;
    std::string text;
    if (!(jacarta ? jacartaInfoText(der, text) : rutokenInfoText(der, text)))
        return CKR_ATTRIBUTE_VALUE_INVALID;
    return newBuffer(text.data(), text.size(), info, infoLength);
}

CK_RV freeBuffer(CK_BYTE_PTR buffer)
{
    // free does nothing for a null pointer.
    std::free(buffer);
    return CKR_OK;
}

}  // namespace softtoken
