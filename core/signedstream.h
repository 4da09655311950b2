// One signature made while the data streams through it: a reader thread reads the data in blocks, the calling
// thread hashes them into a message opened with CryptMsgOpenToEncode, and a writer thread writes the encoding the
// message hands out. Memory stays a few blocks whatever the size of the data.
#pragma once

#include "blockqueue.h"
#include "signedattributes.h"

#include <wincrypt.h>

#include <QString>

#include <atomic>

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
    void read(QIODevice* data);
    void write(QIODevice* out, const QString& label);
    bool hash(qint64 size);

    HCRYPTPROV m_prov;
    PCCERT_CONTEXT m_cert;
    const char* m_hashOid;
    SignedAttributes* m_attributes;
    bool m_detached;
    BlockQueue m_read;
    BlockQueue m_written;
    std::atomic<bool> m_readFailed{false};
    std::atomic<bool> m_writeFailed{false};
    std::atomic<bool> m_hashed{false};  // the whole message was made
};
