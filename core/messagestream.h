// A message read from a device (in any form, see MessageReader) into a message opened to decode with stream info:
// one thread reads and decodes the blocks while the calling thread hands them to the message, so that verifying or
// decrypting a large file runs in a few blocks of memory.
#pragma once

#include <wincrypt.h>

#include <functional>

class QIODevice;

namespace messagestream {

enum class Fed
{
    Whole,       // every block was taken and the final update succeeded
    ReadFailed,  // the device could not be read (logged "Reading the message failed: <reason>")
    Refused      // an update failed or afterUpdate said stop (the update logged "CryptMsgUpdate failed. ...")
};

// Feeds msg the message the device holds, from its position to its end. afterUpdate, when given, is called after
// every update but the final one; false from it stops the feeding.
Fed feed(HCRYPTMSG msg, QIODevice* message, const std::function<bool()>& afterUpdate = {});

}  // namespace messagestream
