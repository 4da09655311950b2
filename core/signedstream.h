// One signature made while the data streams through it into a message opened with CryptMsgOpenToEncode. Data that
// ends within its first blocks, as a small file does, is read, signed and written on the calling thread. Longer data
// is read by a reader thread while the calling thread hashes it, and a writer thread writes the encoding the message
// hands out. Memory stays a few blocks whatever the size of the data.
#pragma once

#include "blockqueue.h"
#include "signedattributes.h"

#include <wincrypt.h>

#include <QString>

#include <atomic>

class MessageWriter;
class QIODevice;

class SignedStream
{
public:
    // The signer's key provider and certificate, its hash algorithm OID and the signed attributes (which must
    // outlive the object); detached leaves the data out of the message.
    SignedStream(HCRYPTPROV prov, PCCERT_CONTEXT cert, const char* hashOid, SignedAttributes* attributes,
                 bool detached);

    // Signs size bytes read from data, writing the message to out (DER, or armoured under the label when it is
    // not empty). False, logged, when reading, signing or writing fails.
    bool run(QIODevice* data, qint64 size, QIODevice* out, const QString& label);

private:
    static BOOL onOutput(const void* self, BYTE* data, DWORD len, BOOL final);
    bool readBlock(QIODevice* data);
    void write(MessageWriter* writer, QIODevice* out);
    // Ends the message once it was hashed and written whole; logs a failed write.
    void endMessage(MessageWriter* writer, QIODevice* out);
    bool hash(qint64 size);

    HCRYPTPROV m_prov;
    PCCERT_CONTEXT m_cert;
    const char* m_hashOid;
    SignedAttributes* m_attributes;
    bool m_detached;
    BlockQueue m_read;
    qint64 m_left = 0;  // of the announced size, not yet read (by one thread at a time)
    BlockQueue m_written;
    // Set while the encoding is written on the calling thread rather than handed to the writer thread.
    MessageWriter* m_direct = nullptr;
    std::atomic<bool> m_readFailed{false};
    std::atomic<bool> m_writeFailed{false};
    std::atomic<bool> m_hashed{false};  // the whole message was made
};
