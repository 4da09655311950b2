// Decoding of a time value (UTCTime or GeneralizedTime, as in the signing-time attribute) into a FILETIME.
#include "decode_layout.h"
#include "osslfree.h"

#include <openssl/asn1.h>

#include <ctime>
#include <memory>

namespace capi {

BOOL decodeTime(const BYTE* der, DWORD len, void* pv, DWORD* pcb)
{
    const unsigned char* p = der;
    std::unique_ptr<ASN1_TIME, OsslFree> time(d2i_ASN1_TIME(nullptr, &p, len));
    struct tm tm = {};
    // Bytes left after the time element fail with the same error as a bad tag.
    if (!time || p != der + len || !ASN1_TIME_to_tm(time.get(), &tm))
        return fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    // timegm reads tm as UTC; FILETIME counts 100 ns ticks from 1601, so Unix time 0 gives
    // 11644473600 * 10000000 = 116444736000000000 ticks.
    const int64_t unixSeconds = static_cast<int64_t>(timegm(&tm));
    const uint64_t ticks = static_cast<uint64_t>(unixSeconds + 11644473600LL) * 10000000ULL;
    return finishDecode(
        [ticks](FlatLayout& out) {
            auto* ft = out.reserve<FILETIME>();
            // The 64-bit tick count is split into its low and high 32-bit halves.
            ft->dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
            ft->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
        },
        pv, pcb);
}

}  // namespace capi
