// Rutoken flavour of the software token: C_EX_GetFunctionListExtended.
#include "softtoken.h"
#include "tokenextensions.h"

#include <cstring>

namespace softtoken {
namespace {

using Lock = std::lock_guard<std::mutex>;

CK_RV getTokenInfoExtended(CK_SLOT_ID slot, TOKEN_INFO_EXTENDED *info)
{
    Lock lock(module().mutex);
    const std::string call = "C_EX_GetTokenInfoExtended slot=" + std::to_string(slot);
    if (!module().initialized)
        return trace(call, CKR_CRYPTOKI_NOT_INITIALIZED);
    if (!info || info->ulSizeofThisStructure != TOKEN_INFO_EXTENDED_SIZE)
        return trace(call, CKR_ARGUMENTS_BAD);
    if (!insertion(slot))
        return trace(call, CKR_TOKEN_NOT_PRESENT);
    TokenConfig config;
    if (!readConfig(slot, config))
        return trace(call, CKR_DEVICE_ERROR);
    std::memset(info, 0, sizeof *info);
    info->ulSizeofThisStructure = TOKEN_INFO_EXTENDED_SIZE;
    info->ulTokenType = config.type;
    info->ulTokenClass = config.tokenClass;
    return trace(call, CKR_OK);
}

CK_RV getCertificateInfoText(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE cert, CK_CHAR_PTR *info,
                             CK_ULONG_PTR length)
{
    Lock lock(module().mutex);
    return trace("C_EX_GetCertificateInfoText session=" + std::to_string(session) + " object=" +
                     std::to_string(cert),
                 certificateInfo(session, cert, false, info, length));
}

CK_RV sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_OBJECT_HANDLE cert,
           CK_BYTE_PTR *signature, CK_ULONG_PTR signatureLength, CK_OBJECT_HANDLE key,
           CK_OBJECT_HANDLE_PTR certificates, CK_ULONG certificateCount, CK_ULONG flags)
{
    Lock lock(module().mutex);
    return trace("C_EX_PKCS7Sign session=" + std::to_string(session) + " length=" + std::to_string(length) +
                     " object=" + std::to_string(cert) + " flags=" + hex(flags),
                 pkcs7Sign(session, data, length, cert, signature, signatureLength, key, certificates,
                           certificateCount, flags));
}

CK_RV release(CK_BYTE_PTR buffer)
{
    Lock lock(module().mutex);
    return trace("C_EX_FreeBuffer", freeBuffer(buffer));
}

CK_FUNCTION_LIST_EXTENDED makeList()
{
    CK_FUNCTION_LIST_EXTENDED list;
    std::memset(&list, 0, sizeof list);
    list.version = {2, 20};
    list.C_EX_GetTokenInfoExtended = getTokenInfoExtended;
    list.C_EX_GetCertificateInfoText = getCertificateInfoText;
    list.C_EX_PKCS7Sign = sign;
    list.C_EX_FreeBuffer = release;
    return list;
}

}  // namespace
}  // namespace softtoken

extern "C" __attribute__((visibility("default"))) CK_RV C_EX_GetFunctionListExtended(
    CK_FUNCTION_LIST_EXTENDED_PTR *list)
{
    static CK_FUNCTION_LIST_EXTENDED extended = softtoken::makeList();
    if (!list)
        return CKR_ARGUMENTS_BAD;
    *list = &extended;
    return CKR_OK;
}
