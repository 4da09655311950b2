// Splits an EnvelopedData into the message without its encrypted content and the content's place in the input,
// so that decrypting a large message does not copy the content.
#include "envelope_internal.h"
#include "msg_der.h"

namespace capi {

namespace {

using der::Item;

// Walks the ContentInfo, its [0], the EnvelopedData and its encryptedContentInfo, filling one Item
// for each. Each outer element must end exactly where its parent does, so any trailing bytes make
// the whole walk fail.
bool locate(const BYTE* data, size_t len, Item* ci, Item* ctOid, Item* explicit0, Item* env, Item* eci, Item* eciType,
            Item* eciAlg, Item* content)
{
    if (!der::parse(data, len, 0, ci) || ci->tag != 0x30 || ci->end() != len)
        return false;
    if (!der::parse(data, len, ci->start + ci->headerLen, ctOid) || ctOid->tag != 0x06)
        return false;
    if (!der::parse(data, ci->end(), ctOid->end(), explicit0) || explicit0->tag != 0xA0
        || explicit0->end() != ci->end())
        return false;
    if (!der::parse(data, explicit0->end(), explicit0->start + explicit0->headerLen, env) || env->tag != 0x30
        || env->end() != explicit0->end())
        return false;
    // version, [0] originatorInfo, recipientInfos, then encryptedContentInfo.
    size_t off = env->start + env->headerLen;
    Item item;
    bool sawRecipients = false;
    // Each pass reads one field. Once the previous field was the recipientInfos SET (0x31), the
    // loop stops with the next field in item and off still at that field's start.
    while (off < env->end()) {
        if (!der::parse(data, env->end(), off, &item))
            return false;
        if (sawRecipients)
            break;
        sawRecipients = item.tag == 0x31;
        off = item.end();
    }
    // Running out of fields before one follows the SET, or finding that the field is not a
    // SEQUENCE, rejects the message.
    if (!sawRecipients || off >= env->end() || item.tag != 0x30)
        return false;
    *eci = item;
    if (!der::parse(data, eci->end(), eci->start + eci->headerLen, eciType) || eciType->tag != 0x06)
        return false;
    if (!der::parse(data, eci->end(), eciType->end(), eciAlg) || eciAlg->tag != 0x30)
        return false;
    // Only a primitive [0] content (0x80) that is the last field of the encryptedContentInfo is
    // accepted. An absent or constructed content, or anything after it, fails.
    return der::parse(data, eci->end(), eciAlg->end(), content) && content->tag == 0x80 && content->end() == eci->end();
}

}  // namespace

bool splitEnvelope(const BYTE* data, size_t len, EnvelopeParts* parts)
{
    Item ci, ctOid, explicit0, env, eci, eciType, eciAlg, content;
    // When the layout is not recognised, the caller still gets the whole input as the shell, with
    // no content and false.
    if (!locate(data, len, &ci, &ctOid, &explicit0, &env, &eci, &eciType, &eciAlg, &content)) {
        parts->shell.assign(data, data + len);
        parts->content = nullptr;
        parts->contentLen = 0;
        return false;
    }
    // The encryptedContentInfo is rebuilt from its type and algorithm alone. The EnvelopedData
    // keeps every field before and after it byte for byte. Each enclosing SEQUENCE and [0] is
    // wrapped again, so its length shrinks by what was dropped.
    const std::vector<BYTE> eciBody(data + eciType.start, data + eciAlg.end());
    std::vector<BYTE> envBody(data + env.start + env.headerLen, data + eci.start);
    const std::vector<BYTE> newEci = der::wrap(0x30, eciBody);
    envBody.insert(envBody.end(), newEci.begin(), newEci.end());
    envBody.insert(envBody.end(), data + eci.end(), data + env.end());
    std::vector<BYTE> ciBody(data + ctOid.start, data + ctOid.end());
    const std::vector<BYTE> newExplicit = der::wrap(0xA0, der::wrap(0x30, envBody));
    ciBody.insert(ciBody.end(), newExplicit.begin(), newExplicit.end());
    parts->shell = der::wrap(0x30, ciBody);
    // The content points into data, past its tag and length, so data must outlive parts.
    parts->content = data + content.start + content.headerLen;
    parts->contentLen = content.len;
    return true;
}

}  // namespace capi
