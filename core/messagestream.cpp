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
// Blocks read before a reader thread is started (fewer than the queue holds, so that none of them waits).
const int BlocksReadFirst = 2;

}  // namespace

Fed feed(HCRYPTMSG msg, QIODevice* message, const std::function<bool()>& afterUpdate)
{
    BlockQueue blocks(QueuedBlocks);
    std::atomic<bool> readFailed{false};
    MessageReader source(message);
    // Queues the next block; false at the end of the message, when the device cannot be read or when the queue was
    // stopped.
    const auto readBlock = [&] {
        QByteArray block;
        if (!source.next(&block)) {
            readFailed = true;
            return false;
        }
        return !block.isEmpty() && blocks.push(block);
    };
    // The first blocks are read here: a message that ends within them, as a small file does, is taken without a
    // reader thread, whose start and hand-overs would cost it more than its reading.
    bool more = true;
    for (int i = 0; more && i < BlocksReadFirst; ++i)
        more = readBlock();
    std::thread reader;
    if (more) {
        reader = std::thread([&] {
            while (readBlock()) {
            }
            blocks.finish();
        });
    } else {
        blocks.finish();
    }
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
    if (reader.joinable())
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
