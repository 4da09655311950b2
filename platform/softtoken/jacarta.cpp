// JaCarta flavour of the software token: JC_GetFunctionList.
#include "extensionentries.h"
#include "tokenextensions.h"

#include <cstring>

namespace softtoken {
namespace {

// Traits that ExtensionEntries reads: the names put in trace lines and the choice of the
// multi-line information text.
struct Jacarta
{
    static constexpr const char* CertificateInfoCall = "JC_GetCertificateInfo";
    static constexpr const char* SignCall = "JC_PKCS7_Sign";
    static constexpr const char* FreeBufferCall = "JC_FreeBuffer";
    static constexpr bool JacartaText = true;
};
using Entries = ExtensionEntries<Jacarta>;

JC_FUNCTION_LIST makeList()
{
    JC_FUNCTION_LIST list;
    // Zeroing leaves every entry not set below null.
    std::memset(&list, 0, sizeof list);
    list.version = {2, 20};
    list.JC_PKCS7_Sign = Entries::sign;
    list.JC_GetCertificateInfo = Entries::certificateInfoText;
    list.JC_FreeBuffer = Entries::release;
    return list;
}

}  // namespace
}  // namespace softtoken

extern "C" __attribute__((visibility("default"))) CK_RV JC_GetFunctionList(JC_FUNCTION_LIST_PTR* list)
{
    // Built once, on the first call, and shared by every later call.
    static JC_FUNCTION_LIST extended = softtoken::makeList();
    return softtoken::handOutList(&extended, list);
}
