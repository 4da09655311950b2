// Shape checks of a key-agreement recipient, made before the GOST engine runs the agreement: the engine reads the
// user keying material and the key-wrap parameters without looking whether they are there or long enough.
#include "envelope_internal.h"
#include "msg_der.h"

#include <openssl/objects.h>

#include <memory>
#include <vector>

namespace capi {

namespace {

// The user keying material of a GOST key agreement: 32 bytes, the last 8 of them the key wrap's start value.
const int kUkmLength = 32;

// The key-wrap parameters: SEQUENCE { keyAgreement OBJECT IDENTIFIER, ... }, the agreement being one of the
// GOST R 34.10-2012 agreements.
bool soundWrapParameters(const ASN1_TYPE* parameter)
{
    if (!parameter || parameter->type != V_ASN1_SEQUENCE || !parameter->value.sequence)
        return false;
    const BYTE* data = ASN1_STRING_get0_data(parameter->value.sequence);
    const size_t len = static_cast<size_t>(ASN1_STRING_length(parameter->value.sequence));
    der::Item sequence;
    std::vector<der::Item> fields;
    if (!der::parse(data, len, 0, &sequence) || sequence.end() != len || sequence.tag != 0x30
        || !der::children(data, sequence, &fields) || fields.empty() || fields[0].tag != 0x06)
        return false;
    const BYTE* oid = data + fields[0].start;
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> agreement(
        d2i_ASN1_OBJECT(nullptr, &oid, static_cast<long>(fields[0].end() - fields[0].start)), &ASN1_OBJECT_free);
    const int nid = agreement ? OBJ_obj2nid(agreement.get()) : NID_undef;
    return nid == NID_id_tc26_agreement_gost_3410_2012_256 || nid == NID_id_tc26_agreement_gost_3410_2012_512;
}

}  // namespace

DWORD agreementFault(CMS_RecipientInfo* info)
{
    X509_ALGOR* wrap = nullptr;
    ASN1_OCTET_STRING* ukm = nullptr;
    if (!CMS_RecipientInfo_kari_get0_alg(info, &wrap, &ukm) || !wrap || !wrap->algorithm)
        return static_cast<DWORD>(CRYPT_E_ASN1_BADTAG);
    const int nid = OBJ_obj2nid(wrap->algorithm);
    if (nid != NID_kuznyechik_kexp15 && nid != NID_magma_kexp15)
        return static_cast<DWORD>(CRYPT_E_UNKNOWN_ALGO);
    if (!soundWrapParameters(wrap->parameter) || !ukm || ASN1_STRING_length(ukm) != kUkmLength)
        return static_cast<DWORD>(CRYPT_E_ASN1_BADTAG);
    return 0;
}

}  // namespace capi
