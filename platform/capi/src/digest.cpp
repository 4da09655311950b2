/*
 * Maps an algorithm OID string to an OpenSSL digest: GOST OIDs by digest name through the GOST
 * engine, any other OID through OpenSSL's object table.
 */
#include "capi_internal.h"

#include <openssl/objects.h>

#include <cstring>

namespace capi {

const EVP_MD* digestForOid(const char* oid)
{
    if (!oid)
        return nullptr;
    // The engine is set up before any lookup so that the GOST digest names below can resolve.
    ensureGostEngine();
    // Signature, hash and hash-with-signature OIDs each map to the digest they use; for example
    // szOID_CP_GOST_R3410_12_256 and szOID_CP_GOST_R3411_12_256 both give md_gost12_256.
    static const struct
    {
        const char* oid;
        const char* digest;
    } known[] = {
        {szOID_CP_GOST_R3410_12_256, "md_gost12_256"},
        {szOID_CP_GOST_R3410_12_512, "md_gost12_512"},
        {szOID_CP_GOST_R3410EL, "md_gost94"},
        {szOID_CP_GOST_R3411_12_256, "md_gost12_256"},
        {szOID_CP_GOST_R3411_12_512, "md_gost12_512"},
        {szOID_CP_GOST_R3411, "md_gost94"},
        {szOID_CP_GOST_R3411_12_256_R3410, "md_gost12_256"},
        {szOID_CP_GOST_R3411_12_512_R3410, "md_gost12_512"},
        {szOID_CP_GOST_R3411_R3410EL, "md_gost94"},
    };
    for (const auto& entry : known) {
        if (std::strcmp(entry.oid, oid) == 0)
            return EVP_get_digestbyname(entry.digest);
    }
    // With the flag 1 only numeric dotted text is accepted; unknown or malformed text gives null.
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
    if (!obj)
        return nullptr;
    const EVP_MD* md = EVP_get_digestbyobj(obj);
    ASN1_OBJECT_free(obj);
    return md;
}

}  // namespace capi
