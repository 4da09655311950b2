// Opening a signed message for verification with its content fed in chunks: neither a detached file nor an
// attached content is held a second time by the message.
#pragma once

#include <wincrypt.h>

#include <QByteArray>
#include <QtGlobal>

class QIODevice;

namespace messagefeed {

// The size of the blocks a content is read and hashed in.
constexpr qint64 ChunkSize = qint64(1) << 20;

// Where the attached content of a message opened by openForVerify lies in its DER (offset -1 when it was not
// found there: BER, or no content).
struct ContentPlace
{
    int offset = -1;
    int length = 0;
};

// The message decoded for verification:
// - with data: opened detached, its content read from the device in blocks (an attached content the message holds
//   is left out: the data given is what is checked);
// - an attached content in definite-length DER: the message without that content is opened detached and the
//   content's octets are fed from der in blocks, so the message holds no copy; *place tells where they lie;
// - otherwise (BER from a streaming encoder, no content at all): the whole message, as given.
// Null on failure, logged "CryptMsgOpenToDecode failed. Last error = 0x%X", "CryptMsgUpdate failed. Last
// error = 0x%X" or, when the device cannot be read, "Reading the signed data failed: <reason>".
HCRYPTMSG openForVerify(const QByteArray& der, QIODevice* data, ContentPlace* place);

// What the device holds, from its current position to its end, given to a message decoded as detached: blocks as
// non-final updates, then the empty final one. False, logged as openForVerify logs, when reading or an update fails.
bool feedContent(HCRYPTMSG msg, QIODevice* data);

}  // namespace messagefeed
