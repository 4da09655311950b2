#include "messageshell.h"

#include "cryptpluginimpl_msgutil.h"
#include "derreader.h"

#include <QIODevice>

#include <cstring>

namespace messageshell {

namespace {

// The bytes read to find the content: the elements before it are small (a few OIDs and the digest algorithms).
constexpr qint64 HeadSize = qint64(64) << 10;
// The certificates, revocation lists and signers after the content are read whole up to this size.
constexpr qint64 RestLimit = qint64(256) << 20;
// Zeros after the head, so that reading the length octets of an element that starts near its end stays in it.
constexpr int HeadPadding = 16;

const char SignedDataOid[] = "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02";

// The bytes from offset to end of the device's message that starts at base.
bool readRange(QIODevice* message, qint64 base, qint64 offset, qint64 end, QByteArray* out)
{
    out->resize(int(end - offset));
    return message->seek(base + offset) && message->read(out->data(), out->size()) == out->size();
}

Read other(QIODevice* message, qint64 base)
{
    return message->seek(base) ? Read::Other : Read::Failed;
}

}  // namespace

Read readWithoutContent(QIODevice* message, QByteArray* shell)
{
    if (message->isSequential())
        return Read::Other;
    const qint64 base = message->pos();
    const qint64 total = message->size() - base;
    QByteArray head(int(qMin(HeadSize, total)), '\0');
    if (message->read(head.data(), head.size()) != head.size())
        return Read::Failed;
    if (head.size() < 2 || head.at(0) != 0x30)
        return other(message, base);
    const int headSize = head.size();
    head.append(HeadPadding, '\0');
    const auto* bytes = reinterpret_cast<const uint8_t*>(head.constData());
    // An element whose header lies in the head and whose content ends within `limit`; `whole`: its content too.
    const auto element = [&](size_t pos, size_t limit, uint8_t tag, bool whole, DerElement* out) {
        return pos < size_t(headSize) && readDerElement(bytes, limit, pos, out, false, 8) && out->tag == tag
               && out->contentStart() <= size_t(headSize) && (!whole || out->end() <= size_t(headSize));
    };
    DerElement info, type, wrapper, signedData, version, digests, encap, contentType, explicitContent, octets;
    const bool found =
        element(0, size_t(total), 0x30, false, &info) && element(info.contentStart(), info.end(), 0x06, true, &type)
        && type.end() - type.start == sizeof SignedDataOid - 1
        && std::memcmp(bytes + type.start, SignedDataOid, sizeof SignedDataOid - 1) == 0
        && element(type.end(), info.end(), 0xA0, false, &wrapper) && wrapper.end() == info.end()
        && element(wrapper.contentStart(), wrapper.end(), 0x30, false, &signedData) && signedData.end() == info.end()
        && element(signedData.contentStart(), signedData.end(), 0x02, true, &version)
        && element(version.end(), signedData.end(), 0x31, true, &digests)
        && element(digests.end(), signedData.end(), 0x30, false, &encap)
        && element(encap.contentStart(), encap.end(), 0x06, true, &contentType)
        && element(contentType.end(), encap.end(), 0xA0, false, &explicitContent)
        && explicitContent.end() == encap.end()
        && element(explicitContent.contentStart(), explicitContent.end(), 0x04, false, &octets)
        && octets.end() == encap.end() && qint64(signedData.end() - encap.end()) <= RestLimit;
    if (!found)
        return other(message, base);
    QByteArray rest;
    if (!readRange(message, base, qint64(encap.end()), qint64(signedData.end()), &rest))
        return Read::Failed;
    const auto part = [&](const DerElement& e) { return head.mid(int(e.start), int(e.end() - e.start)); };
    using msgutil::rewrap;
    *shell = rewrap(
        0x30, part(type)
                  + rewrap(0xA0, rewrap(0x30, part(version) + part(digests) + rewrap(0x30, part(contentType)) + rest)));
    return Read::Whole;
}

}  // namespace messageshell
