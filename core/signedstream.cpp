#include "signedstream.h"

#include "capihandles.h"
#include "cryptpluginimpl_msgutil.h"
#include "messagefeed.h"
#include "messagewriter.h"

#include <QIODevice>
#include <QtDebug>

#include <cstring>
#include <thread>

namespace {

// Blocks in flight between two stages: enough to keep each busy while the next one catches up.
const int QueuedBlocks = 4;
// Reads made before the reader and writer threads are started: data of up to two blocks ends within them, the last
// read finding its end. Fewer than the queue holds, so that none of them waits.
const int ReadsFirst = 3;

}  // namespace

SignedStream::SignedStream(HCRYPTPROV prov, PCCERT_CONTEXT cert, const char* hashOid, SignedAttributes* attributes,
                           bool detached)
    : m_prov(prov), m_cert(cert), m_hashOid(hashOid), m_attributes(attributes), m_detached(detached),
      m_read(QueuedBlocks), m_written(QueuedBlocks)
{
}

BOOL SignedStream::onOutput(const void* self, BYTE* data, DWORD len, BOOL)
{
    SignedStream* stream = static_cast<SignedStream*>(const_cast<void*>(self));
    const QByteArray part(reinterpret_cast<const char*>(data), static_cast<int>(len));
    if (stream->m_direct) {
        if (stream->m_direct->write(part))
            return TRUE;
        stream->m_writeFailed = true;
    } else if (stream->m_written.push(part)) {
        return TRUE;
    }
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
}

// Queues the next block; false at the end of the data, when it cannot be read or when the queue was stopped. A
// block near the end of the announced size is only as large as the rest, and one byte more to see that end.
bool SignedStream::readBlock(QIODevice* data)
{
    const qint64 size = m_left >= 0 && m_left < messagefeed::ChunkSize ? m_left + 1 : messagefeed::ChunkSize;
    QByteArray block(static_cast<int>(size), Qt::Uninitialized);
    const qint64 got = data->read(block.data(), block.size());
    if (got < 0) {
        qCritical("Reading the data to sign failed: %s", qPrintable(data->errorString()));
        m_readFailed = true;
        return false;
    }
    if (got == 0)
        return false;
    m_left -= got;
    block.resize(static_cast<int>(got));
    return m_read.push(block);
}

void SignedStream::write(MessageWriter* writer, QIODevice* out)
{
    QByteArray part;
    while (m_written.pop(&part)) {
        if (!writer->write(part)) {
            m_writeFailed = true;
            break;
        }
    }
    endMessage(writer, out);
    // The signing side stops at its next output.
    if (m_writeFailed)
        m_written.stop();
}

void SignedStream::endMessage(MessageWriter* writer, QIODevice* out)
{
    // An abandoned message gets no end.
    if (!m_writeFailed && m_hashed && !writer->finish())
        m_writeFailed = true;
    if (m_writeFailed)
        qCritical("Writing the signature failed: %s", qPrintable(out->errorString()));
}

bool SignedStream::hash(qint64 size)
{
    CMSG_SIGNER_ENCODE_INFO signer;
    std::memset(&signer, 0, sizeof signer);
    signer.cbSize = sizeof signer;
    signer.pCertInfo = m_cert->pCertInfo;
    signer.hCryptProv = m_prov;
    signer.dwKeySpec = AT_KEYEXCHANGE;
    signer.HashAlgorithm.pszObjId = const_cast<LPSTR>(m_hashOid);
    signer.cAuthAttr = m_attributes->count();
    signer.rgAuthAttr = m_attributes->list();
    CERT_BLOB certificate = {m_cert->cbCertEncoded, m_cert->pbCertEncoded};
    CMSG_SIGNED_ENCODE_INFO info;
    std::memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.cSigners = 1;
    info.rgSigners = &signer;
    info.cCertEncoded = 1;
    info.rgCertEncoded = &certificate;
    CMSG_STREAM_INFO stream = {m_detached ? CMSG_INDEFINITE_LENGTH : msgutil::announcedLength(size),
                               &SignedStream::onOutput, this};
    MsgHandle msg(CryptMsgOpenToEncode(msgutil::Encoding, m_detached ? CMSG_DETACHED_FLAG : 0, CMSG_SIGNED, &info,
                                       nullptr, &stream));
    if (!msg) {
        qCritical("CryptMsgOpenToEncode failed. Last error = 0x%X", GetLastError());
        return false;
    }
    QByteArray block;
    qint64 given = 0;
    while (m_read.pop(&block)) {
        if (!CryptMsgUpdate(msg.get(), reinterpret_cast<const BYTE*>(block.constData()),
                            static_cast<DWORD>(block.size()), FALSE)) {
            qCritical("CryptMsgUpdate failed. Last error = 0x%X", GetLastError());
            return false;
        }
        given += block.size();
    }
    if (m_readFailed)
        return false;
    // A message of no announced length takes whatever comes: a file cut short while it is read signs nothing.
    if (!m_detached && given != size) {
        qCritical("The data to sign ended at %lld bytes of %lld", static_cast<long long>(given),
                  static_cast<long long>(size));
        return false;
    }
    if (!CryptMsgUpdate(msg.get(), nullptr, 0, TRUE)) {
        qCritical("CryptMsgUpdate failed. Last error = 0x%X", GetLastError());
        return false;
    }
    return true;
}

bool SignedStream::run(QIODevice* data, qint64 size, QIODevice* out, const QString& label)
{
    MessageWriter writer(out, label.isEmpty() ? MessageForm::Der : MessageForm::Armored, label);
    // The first blocks are read here: data that ends within them, as a small file does, is signed and written on
    // this thread, without two threads whose start and hand-overs would cost it more than its signing.
    m_left = size;
    bool more = true;
    for (int i = 0; more && i < ReadsFirst; ++i)
        more = readBlock(data);
    if (!more) {
        if (m_readFailed)
            return false;
        m_read.finish();
        m_direct = &writer;
        m_hashed = hash(size);
        endMessage(&writer, out);
        return m_hashed && !m_writeFailed;
    }
    std::thread reader([this, data] {
        while (readBlock(data)) {
        }
        m_read.finish();
    });
    std::thread writing([this, &writer, out] { write(&writer, out); });
    m_hashed = hash(size);
    if (m_hashed)
        m_written.finish();
    else
        m_written.stop();
    // A reader still waiting for room is let go.
    m_read.stop();
    reader.join();
    writing.join();
    return m_hashed && !m_readFailed && !m_writeFailed;
}
