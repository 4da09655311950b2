// JaCarta flavour of the software token: JC_GetFunctionList.
#include "softtoken.h"
#include "tokenextensions.h"

#include <cstring>

namespace softtoken {
namespace {

using Lock = std::lock_guard<std::mutex>;

CK_RV getCertificateInfo(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE cert, CK_CHAR_PTR *info, CK_ULONG_PTR length)
{
    Lock lock(module().mutex);
    return trace("JC_GetCertificateInfo session=" + std::to_string(session) + " object=" + std::to_string(cert),
                 certificateInfo(session, cert, true, info, length));
}

CK_RV sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_OBJECT_HANDLE cert,
           CK_BYTE_PTR *signature, CK_ULONG_PTR signatureLength, CK_OBJECT_HANDLE key,
           CK_OBJECT_HANDLE_PTR certificates, CK_ULONG certificateCount, CK_ULONG flags)
{
    Lock lock(module().mutex);
    return trace("JC_PKCS7_Sign session=" + std::to_string(session) + " length=" + std::to_string(length) +
                     " object=" + std::to_string(cert) + " flags=" + hex(flags),
                 pkcs7Sign(session, data, length, cert, signature, signatureLength, key, certificates,
                           certificateCount, flags));
}

CK_RV release(CK_BYTE_PTR buffer)
{
    Lock lock(module().mutex);
    return trace("JC_FreeBuffer", freeBuffer(buffer));
}

JC_FUNCTION_LIST makeList()
{
    JC_FUNCTION_LIST list;
    std::memset(&list, 0, sizeof list);
    list.version = {2, 20};
    list.JC_PKCS7_Sign = sign;
    list.JC_GetCertificateInfo = getCertificateInfo;
    list.JC_FreeBuffer = release;
    return list;
}

}  // namespace
}  // namespace softtoken

extern "C" __attribute__((visibility("default"))) CK_RV JC_GetFunctionList(JC_FUNCTION_LIST_PTR *list)
{
    static JC_FUNCTION_LIST extended = softtoken::makeList();
    if (!list)
        return CKR_ARGUMENTS_BAD;
    *list = &extended;
    return CKR_OK;
}
