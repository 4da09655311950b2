// Shape checks of the algorithm parameters a sender puts in an EnvelopedData, made before OpenSSL hands them to the
// GOST engine, which reads them without checking lengths and crashes on malformed ones.
#include "envelope_internal.h"
#include "msg_der.h"

#include <cstring>

namespace capi {

namespace {

using der::Item;

// Content octets of the object identifiers checked here.
const BYTE kGost28147[] = {0x2a, 0x85, 0x03, 0x02, 0x02, 0x15};
// Magma and Kuznyechik in CTR-ACPKM mode (with or without OMAC): prefix, then 1 or 2 (cipher), then 1 or 2 (mode).
const BYTE kGost3412Prefix[] = {0x2a, 0x85, 0x03, 0x07, 0x01, 0x01, 0x05};
const BYTE kGost2001Key[] = {0x2a, 0x85, 0x03, 0x02, 0x02, 0x13};
const BYTE kGost2012Key256[] = {0x2a, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x01};
const BYTE kGost2012Key512[] = {0x2a, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x02};
// 28147-89 parameter sets: test, CryptoPro A to D, TC26 Z.
const BYTE kCryptoProSetPrefix[] = {0x2a, 0x85, 0x03, 0x02, 0x02, 0x1f};
const BYTE kTc26SetZ[] = {0x2a, 0x85, 0x03, 0x07, 0x01, 0x02, 0x05, 0x01, 0x01};

template <size_t N>
bool isOid(const BYTE* data, const Item& item, const BYTE (&oid)[N])
{
    return item.tag == 0x06 && item.len == N && std::memcmp(data + item.contentStart(), oid, N) == 0;
}

bool isOctets(const Item& item, size_t len)
{
    return item.tag == 0x04 && item.len == len;
}

bool isKnown28147Set(const BYTE* data, const Item& item)
{
    if (isOid(data, item, kTc26SetZ))
        return true;
    const size_t prefix = sizeof kCryptoProSetPrefix;
    return item.tag == 0x06 && item.len == prefix + 1
           && std::memcmp(data + item.contentStart(), kCryptoProSetPrefix, prefix) == 0
           && data[item.contentStart() + prefix] <= 4;
}

bool childrenOf(const BYTE* data, const Item& parent, std::vector<Item>* out)
{
    return (parent.tag & 0x20) && der::children(data, parent, out);
}

// Gost28147-89-Parameters: SEQUENCE { iv OCTET STRING (8), encryptionParamSet OBJECT IDENTIFIER }.
bool sound28147Parameters(const BYTE* data, const std::vector<Item>& algorithm)
{
    std::vector<Item> fields;
    return algorithm.size() == 2 && algorithm[1].tag == 0x30 && childrenOf(data, algorithm[1], &fields)
           && fields.size() == 2 && isOctets(fields[0], 8) && isKnown28147Set(data, fields[1]);
}

// 0 when the algorithm is not a 34.12-2015 cipher in CTR-ACPKM mode; else the UKM length of its parameters, half a
// block and 8 bytes: 12 for Magma, 16 for Kuznyechik.
size_t gost3412UkmLength(const BYTE* data, const Item& oid)
{
    const size_t prefix = sizeof kGost3412Prefix;
    if (oid.tag != 0x06 || oid.len != prefix + 2 || std::memcmp(data + oid.contentStart(), kGost3412Prefix, prefix))
        return 0;
    const BYTE cipher = data[oid.contentStart() + prefix];
    const BYTE mode = data[oid.contentStart() + prefix + 1];
    if ((mode != 1 && mode != 2) || (cipher != 1 && cipher != 2))
        return 0;
    return cipher == 1 ? 12 : 16;
}

// GostR3412-15-Encryption-Parameters: SEQUENCE { ukm OCTET STRING }.
bool sound3412Parameters(const BYTE* data, const std::vector<Item>& algorithm, size_t ukmLength)
{
    std::vector<Item> fields;
    return algorithm.size() == 2 && algorithm[1].tag == 0x30 && childrenOf(data, algorithm[1], &fields)
           && fields.size() == 1 && isOctets(fields[0], ukmLength);
}

// GostR3410-KeyTransport for a 28147-89 content key: SEQUENCE { SEQUENCE { encryptedKey OCTET STRING (32),
// macKey OCTET STRING (4) }, [0] { encryptionParamSet OBJECT IDENTIFIER, [0] ephemeralPublicKey OPTIONAL,
// ukm OCTET STRING (8) } OPTIONAL }.
bool soundKeyTransport(const BYTE* outer, const Item& encryptedKey)
{
    if (encryptedKey.tag != 0x04)
        return false;
    const BYTE* data = outer + encryptedKey.contentStart();
    Item transport;
    std::vector<Item> parts, key, params;
    if (!der::parse(data, encryptedKey.len, 0, &transport) || transport.end() != encryptedKey.len
        || transport.tag != 0x30 || !childrenOf(data, transport, &parts) || parts.empty() || parts.size() > 2)
        return false;
    if (parts[0].tag != 0x30 || !childrenOf(data, parts[0], &key) || key.size() != 2 || !isOctets(key[0], 32)
        || !isOctets(key[1], 4))
        return false;
    if (parts.size() == 1)
        return true;
    if (parts[1].tag != 0xA0 || !childrenOf(data, parts[1], &params) || params.size() < 2 || params.size() > 3)
        return false;
    const bool withKey = params.size() == 3;
    return params[0].tag == 0x06 && (!withKey || params[1].tag == 0xA0) && isOctets(params.back(), 8);
}

bool isGostKeyAlgorithm(const BYTE* data, const Item& algorithm)
{
    std::vector<Item> fields;
    return algorithm.tag == 0x30 && childrenOf(data, algorithm, &fields) && !fields.empty()
           && (isOid(data, fields[0], kGost2001Key) || isOid(data, fields[0], kGost2012Key256)
               || isOid(data, fields[0], kGost2012Key512));
}

// Every key-transport recipient with a GOST key carries a well-formed key transport.
bool soundRecipients(const BYTE* data, const Item& recipients)
{
    std::vector<Item> infos, fields;
    if (!childrenOf(data, recipients, &infos))
        return false;
    for (const Item& info : infos) {
        // KeyTransRecipientInfo is the only untagged choice: version, rid, keyEncryptionAlgorithm, encryptedKey.
        if (info.tag != 0x30)
            continue;
        if (!childrenOf(data, info, &fields) || fields.size() != 4)
            return false;
        if (isGostKeyAlgorithm(data, fields[2]) && !soundKeyTransport(data, fields[3]))
            return false;
    }
    return true;
}

// ContentInfo { contentType, [0] EnvelopedData { version, [0] originatorInfo OPTIONAL, recipientInfos,
// encryptedContentInfo { contentType, contentEncryptionAlgorithm, [0] encryptedContent OPTIONAL }, ... } }.
bool soundDefinite(const BYTE* data, size_t len)
{
    Item ci;
    std::vector<Item> top, wrapped, env, eci, algorithm;
    if (!der::parse(data, len, 0, &ci) || !childrenOf(data, ci, &top) || top.size() != 2
        || !childrenOf(data, top[1], &wrapped) || wrapped.size() != 1 || !childrenOf(data, wrapped[0], &env))
        return false;
    size_t r = 1;
    while (r < env.size() && env[r].tag != 0x31)
        ++r;
    if (r + 1 >= env.size() || !childrenOf(data, env[r + 1], &eci) || eci.size() < 2
        || !childrenOf(data, eci[1], &algorithm) || algorithm.empty())
        return false;
    if (const size_t ukmLength = gost3412UkmLength(data, algorithm[0]))
        return sound3412Parameters(data, algorithm, ukmLength);
    if (!isOid(data, algorithm[0], kGost28147))
        return true;
    return sound28147Parameters(data, algorithm) && soundRecipients(data, env[r]);
}

}  // namespace

bool envelopeParametersSound(const BYTE* data, size_t len)
{
    if (soundDefinite(data, len))
        return true;
    // A BER message (indefinite lengths, constructed strings) is checked in its definite form.
    der::Bytes definite;
    return der::toDefiniteLength(data, len, &definite) && soundDefinite(definite.data(), definite.size());
}

}  // namespace capi
