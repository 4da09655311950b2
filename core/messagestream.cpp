#include "messagestream.h"

#include "blockqueue.h"
#include "messagereader.h"

#include <QIODevice>
#include <QtDebug>

#include <atomic>
#include <thread>

namespace messagestream {

namespace {

// Blocks read ahead of the message: enough to keep reading and decoding going while a block is hashed.
const int QueuedBlocks = 4;

}  // namespace

Fed feed(HCRYPTMSG msg, QIODevice* message, const std::function<bool()>& afterUpdate)
{
    BlockQueue blocks(QueuedBlocks);
    std::atomic<bool> readFailed{false};
    std::thread reader([&] {
        MessageReader source(message);
        QByteArray block;
        for (;;) {
            if (!source.next(&block)) {
                readFailed = true;
                break;
            }
            if (block.isEmpty())
                break;
            if (!blocks.push(block))
                return;
        }
        blocks.finish();
    });
    bool taken = true;
    QByteArray block;
    while (taken && blocks.pop(&block)) {
        taken = CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(block.constData()), static_cast<DWORD>(block.size()),
                               FALSE);
        if (!taken)
            qCritical("CryptMsgUpdate failed. Last error = 0x%X", GetLastError());
        else if (afterUpdate)
            taken = afterUpdate();
    }
    // A reader still waiting for room is let go.
    blocks.stop();
    reader.join();
    if (readFailed) {
        qCritical("Reading the message failed: %s", qPrintable(message->errorString()));
        return Fed::ReadFailed;
    }
    if (!taken)
        return Fed::Refused;
    if (!CryptMsgUpdate(msg, nullptr, 0, TRUE)) {
        qCritical("CryptMsgUpdate failed. Last error = 0x%X", GetLastError());
        return Fed::Refused;
    }
    return Fed::Whole;
}

}  // namespace messagestream
