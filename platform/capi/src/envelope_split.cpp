// Splits an EnvelopedData into the message without its encrypted content and the content's place in the input,
// so that decrypting a large message does not copy the content.
#include "envelope_internal.h"

namespace capi {

namespace {

struct Tlv
{
    BYTE tag = 0;
    size_t start = 0;   // offset of the tag
    size_t header = 0;  // tag and length octets
    size_t length = 0;  // content octets
    size_t end() const { return start + header + length; }
};

// One definite-length element at off, inside [off, limit).
bool readTlv(const BYTE* der, size_t off, size_t limit, Tlv* tlv)
{
    if (off + 2 > limit)
        return false;
    tlv->tag = der[off];
    if ((tlv->tag & 0x1F) == 0x1F)
        return false;
    size_t pos = off + 1;
    size_t length = der[pos++];
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        if (count == 0 || count > sizeof(size_t) - 1 || pos + count > limit)
            return false;
        length = 0;
        for (size_t i = 0; i < count; ++i)
            length = (length << 8) | der[pos++];
    }
    if (length > limit - pos)
        return false;
    tlv->start = off;
    tlv->header = pos - off;
    tlv->length = length;
    return true;
}

void appendHeader(std::vector<BYTE>* out, BYTE tag, size_t length)
{
    out->push_back(tag);
    if (length < 0x80) {
        out->push_back(static_cast<BYTE>(length));
        return;
    }
    BYTE bytes[sizeof(size_t)];
    int count = 0;
    for (size_t v = length; v; v >>= 8)
        bytes[count++] = static_cast<BYTE>(v & 0xFF);
    out->push_back(static_cast<BYTE>(0x80 | count));
    while (count)
        out->push_back(bytes[--count]);
}

std::vector<BYTE> wrap(BYTE tag, const std::vector<BYTE>& body)
{
    std::vector<BYTE> out;
    appendHeader(&out, tag, body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

bool locate(const BYTE* der, size_t len, Tlv* ci, Tlv* ctOid, Tlv* explicit0, Tlv* env, Tlv* eci, Tlv* eciType,
            Tlv* eciAlg, Tlv* content)
{
    if (!readTlv(der, 0, len, ci) || ci->tag != 0x30 || ci->end() != len)
        return false;
    if (!readTlv(der, ci->start + ci->header, len, ctOid) || ctOid->tag != 0x06)
        return false;
    if (!readTlv(der, ctOid->end(), ci->end(), explicit0) || explicit0->tag != 0xA0 || explicit0->end() != ci->end())
        return false;
    if (!readTlv(der, explicit0->start + explicit0->header, explicit0->end(), env) || env->tag != 0x30
        || env->end() != explicit0->end())
        return false;
    // version, [0] originatorInfo, recipientInfos, then encryptedContentInfo.
    size_t off = env->start + env->header;
    Tlv item;
    bool sawRecipients = false;
    while (off < env->end()) {
        if (!readTlv(der, off, env->end(), &item))
            return false;
        if (sawRecipients)
            break;
        sawRecipients = item.tag == 0x31;
        off = item.end();
    }
    if (!sawRecipients || off >= env->end() || item.tag != 0x30)
        return false;
    *eci = item;
    if (!readTlv(der, eci->start + eci->header, eci->end(), eciType) || eciType->tag != 0x06)
        return false;
    if (!readTlv(der, eciType->end(), eci->end(), eciAlg) || eciAlg->tag != 0x30)
        return false;
    return readTlv(der, eciAlg->end(), eci->end(), content) && content->tag == 0x80 && content->end() == eci->end();
}

}  // namespace

bool splitEnvelope(const BYTE* der, size_t len, EnvelopeParts* parts)
{
    Tlv ci, ctOid, explicit0, env, eci, eciType, eciAlg, content;
    if (!locate(der, len, &ci, &ctOid, &explicit0, &env, &eci, &eciType, &eciAlg, &content)) {
        parts->shell.assign(der, der + len);
        parts->content = nullptr;
        parts->contentLen = 0;
        return false;
    }
    const std::vector<BYTE> eciBody(der + eciType.start, der + eciAlg.end());
    std::vector<BYTE> envBody(der + env.start + env.header, der + eci.start);
    const std::vector<BYTE> newEci = wrap(0x30, eciBody);
    envBody.insert(envBody.end(), newEci.begin(), newEci.end());
    envBody.insert(envBody.end(), der + eci.end(), der + env.end());
    std::vector<BYTE> ciBody(der + ctOid.start, der + ctOid.end());
    const std::vector<BYTE> newExplicit = wrap(0xA0, wrap(0x30, envBody));
    ciBody.insert(ciBody.end(), newExplicit.begin(), newExplicit.end());
    parts->shell = wrap(0x30, ciBody);
    parts->content = der + content.start + content.header;
    parts->contentLen = content.length;
    return true;
}

}  // namespace capi
