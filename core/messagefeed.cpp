// Signed messages opened for verification, their content given in blocks from a device or from the DER.
#include "messagefeed.h"

#include "armor.h"
#include "capihandles.h"
#include "cryptpluginimpl_msgutil.h"

#include <QIODevice>
#include <QtDebug>

#include <memory>

namespace messagefeed {

namespace {

bool update(HCRYPTMSG msg, const char* data, qint64 size, bool final)
{
    if (CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(data), static_cast<DWORD>(size), final ? TRUE : FALSE))
        return true;
    qCritical("CryptMsgUpdate failed. Last error = 0x%X", GetLastError());
    return false;
}

// Bytes in memory given the same way as a device's: blocks, then the empty final update.
bool feedBytes(HCRYPTMSG msg, const char* data, qint64 size)
{
    for (qint64 at = 0; at < size; at += ChunkSize) {
        if (!update(msg, data + at, qMin(ChunkSize, size - at), false))
            return false;
    }
    return update(msg, nullptr, 0, true);
}

}  // namespace

bool feedContent(HCRYPTMSG msg, QIODevice* data)
{
    // A small file needs no block of the full size (a folder run verifies many of them).
    const qint64 expected = data->isSequential() ? ChunkSize : data->size() - data->pos();
    const qint64 blockSize = expected > 0 && expected < ChunkSize ? expected : ChunkSize;
    const std::unique_ptr<char[]> block(new char[static_cast<size_t>(blockSize)]);
    for (;;) {
        const qint64 got = data->read(block.get(), blockSize);
        if (got < 0) {
            qCritical("Reading the signed data failed: %s", qPrintable(data->errorString()));
            return false;
        }
        if (got == 0)
            return update(msg, nullptr, 0, true);
        if (!update(msg, block.get(), got, false))
            return false;
    }
}

HCRYPTMSG openForVerify(const QByteArray& der, QIODevice* data, ContentPlace* place)
{
    *place = ContentPlace();
    const bool inPlace = !data && encapsulatedContentRange(der, &place->offset, &place->length);
    MsgHandle msg(
        CryptMsgOpenToDecode(msgutil::Encoding, data || inPlace ? CMSG_DETACHED_FLAG : 0, 0, 0, nullptr, nullptr));
    if (!msg) {
        qCritical("CryptMsgOpenToDecode failed. Last error = 0x%X", GetLastError());
        return nullptr;
    }
    // A content given beside an attached message replaces the one it holds, which is left out of the message.
    const QByteArray opened = inPlace || data ? msgutil::withoutContent(der) : der;
    if (!update(msg.get(), opened.constData(), opened.size(), true))
        return nullptr;
    if (data && !feedContent(msg.get(), data))
        return nullptr;
    if (inPlace && !feedBytes(msg.get(), der.constData() + place->offset, place->length))
        return nullptr;
    return msg.release();
}

}  // namespace messagefeed
