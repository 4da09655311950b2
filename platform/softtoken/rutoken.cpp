// Rutoken flavour of the software token: C_EX_GetFunctionListExtended.
#include "extensionentries.h"
#include "tokenextensions.h"

#include <cstring>

namespace softtoken {
namespace {

using Lock = std::lock_guard<std::mutex>;

// Holds the module mutex for the whole call and returns every result through trace, so each
// outcome is logged as "C_EX_GetTokenInfoExtended slot=<n> -> 0x<rv>". The checks run in this
// order: the module is initialized, the caller set ulSizeofThisStructure to exactly
// TOKEN_INFO_EXTENDED_SIZE, the token is present, and its config can be read.
CK_RV getTokenInfoExtended(CK_SLOT_ID slot, TOKEN_INFO_EXTENDED* info)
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
    // Zeroing first leaves every field except size, type and class at zero. The size field must
    // then be written back because memset cleared it.
    std::memset(info, 0, sizeof *info);
    info->ulSizeofThisStructure = TOKEN_INFO_EXTENDED_SIZE;
    info->ulTokenType = config.type;
    info->ulTokenClass = config.tokenClass;
    return trace(call, CKR_OK);
}

struct Rutoken
{
    static constexpr const char* CertificateInfoCall = "C_EX_GetCertificateInfoText";
    static constexpr const char* SignCall = "C_EX_PKCS7Sign";
    static constexpr const char* FreeBufferCall = "C_EX_FreeBuffer";
    static constexpr bool JacartaText = false;
};
using Entries = ExtensionEntries<Rutoken>;

CK_FUNCTION_LIST_EXTENDED makeList()
{
    CK_FUNCTION_LIST_EXTENDED list;
    // The list is zeroed first, so any entry that is not assigned below stays a null pointer.
    std::memset(&list, 0, sizeof list);
    list.version = {2, 20};
    list.C_EX_GetTokenInfoExtended = getTokenInfoExtended;
    list.C_EX_GetCertificateInfoText = Entries::certificateInfoText;
    list.C_EX_PKCS7Sign = Entries::sign;
    list.C_EX_FreeBuffer = Entries::release;
    return list;
}

}  // namespace
}  // namespace softtoken

extern "C" __attribute__((visibility("default"))) CK_RV C_EX_GetFunctionListExtended(
    CK_FUNCTION_LIST_EXTENDED_PTR* list)
{
    // The list is built once, on the first call, and each later call hands out the address of that
    // same object. handOutList answers CKR_ARGUMENTS_BAD when the output pointer is null.
    static CK_FUNCTION_LIST_EXTENDED extended = softtoken::makeList();
    return softtoken::handOutList(&extended, list);
}
