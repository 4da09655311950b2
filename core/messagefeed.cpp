#include "messagefeed.h"

#include "armor.h"
#include "capihandles.h"
#include "cryptpluginimpl_msgutil.h"

#include <QBuffer>
#include <QtDebug>

#include <vector>

namespace messagefeed {

namespace {

bool update(HCRYPTMSG msg, const char* data, qint64 size, bool final)
{
    if (CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(data), static_cast<DWORD>(size), final ? TRUE : FALSE))
        return true;
    qCritical("CryptMsgUpdate failed. Last error = 0x%X", GetLastError());
    return false;
}

}  // namespace

bool feedContent(HCRYPTMSG msg, QIODevice* data)
{
    std::vector<char> block(static_cast<size_t>(ChunkSize));
    for (;;) {
        const qint64 got = data->read(block.data(), ChunkSize);
        if (got < 0) {
            qCritical("Reading the signed data failed: %s", qPrintable(data->errorString()));
            return false;
        }
        if (got == 0)
            return update(msg, nullptr, 0, true);
        if (!update(msg, block.data(), got, false))
            return false;
    }
}

HCRYPTMSG openForVerify(const QByteArray& der, QIODevice* data, ContentPlace* place)
{
    *place = ContentPlace();
    QByteArray opened = der;
    QBuffer inPlace;
    if (!data && encapsulatedContentRange(der, &place->offset, &place->length)) {
        opened = msgutil::withoutContent(der);
        inPlace.setData(QByteArray::fromRawData(der.constData() + place->offset, place->length));
        inPlace.open(QIODevice::ReadOnly);
        data = &inPlace;
    }
    MsgHandle msg(CryptMsgOpenToDecode(msgutil::Encoding, data ? CMSG_DETACHED_FLAG : 0, 0, 0, nullptr, nullptr));
    if (!msg) {
        qCritical("CryptMsgOpenToDecode failed. Last error = 0x%X", GetLastError());
        return nullptr;
    }
    if (!update(msg.get(), opened.constData(), opened.size(), true) || (data && !feedContent(msg.get(), data)))
        return nullptr;
    return msg.release();
}

}  // namespace messagefeed
