// The makers' extension entries as each flavour exports them: under the module lock, traced with the maker's call
// names. Maker gives those names (CertificateInfoCall, SignCall, FreeBufferCall) and whether the information text is
// worded as JaCarta's (JacartaText).
#pragma once

#include "softtoken.h"

#include <mutex>
#include <string>

namespace softtoken {

template <typename Maker>
struct ExtensionEntries
{
    static CK_RV certificateInfoText(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE cert, CK_CHAR_PTR* info,
                                     CK_ULONG_PTR length)
    {
        std::lock_guard<std::mutex> lock(module().mutex);
        return trace(std::string(Maker::CertificateInfoCall) + " session=" + std::to_string(session)
                         + " object=" + std::to_string(cert),
                     certificateInfo(session, cert, Maker::JacartaText, info, length));
    }

    static CK_RV sign(CK_SESSION_HANDLE session, CK_BYTE_PTR data, CK_ULONG length, CK_OBJECT_HANDLE cert,
                      CK_BYTE_PTR* signature, CK_ULONG_PTR signatureLength, CK_OBJECT_HANDLE key,
                      CK_OBJECT_HANDLE_PTR certificates, CK_ULONG certificateCount, CK_ULONG flags)
    {
        std::lock_guard<std::mutex> lock(module().mutex);
        return trace(std::string(Maker::SignCall) + " session=" + std::to_string(session) + " length="
                         + std::to_string(length) + " object=" + std::to_string(cert) + " flags=" + hex(flags),
                     pkcs7Sign(session, data, length, cert, signature, signatureLength, key, certificates,
                               certificateCount, flags));
    }

    static CK_RV release(CK_BYTE_PTR buffer)
    {
        std::lock_guard<std::mutex> lock(module().mutex);
        return trace(Maker::FreeBufferCall, freeBuffer(buffer));
    }
};

}  // namespace softtoken
