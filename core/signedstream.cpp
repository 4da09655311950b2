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
    if (stream->m_written.push(QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(len))))
        return TRUE;
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
}

void SignedStream::read(QIODevice* data)
{
    for (;;) {
        QByteArray block(static_cast<int>(messagefeed::ChunkSize), Qt::Uninitialized);
        const qint64 got = data->read(block.data(), block.size());
        if (got < 0) {
            qCritical("Reading the data to sign failed: %s", qPrintable(data->errorString()));
            m_readFailed = true;
            break;
        }
        if (got == 0)
            break;
        block.resize(static_cast<int>(got));
        if (!m_read.push(block))
            return;
    }
    m_read.finish();
}

void SignedStream::write(QIODevice* out, const QString& label)
{
    MessageWriter writer(out, label.isEmpty() ? MessageForm::Der : MessageForm::Armored, label);
    QByteArray part;
    while (m_written.pop(&part)) {
        if (!writer.write(part)) {
            m_writeFailed = true;
            break;
        }
    }
    // An abandoned message gets no end.
    if (!m_writeFailed && m_hashed && !writer.finish())
        m_writeFailed = true;
    if (m_writeFailed) {
        qCritical("Writing the signature failed: %s", qPrintable(out->errorString()));
        // The signing side stops at its next output.
        m_written.stop();
    }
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
    std::thread reader([this, data] { read(data); });
    std::thread writer([this, out, &label] { write(out, label); });
    m_hashed = hash(size);
    if (m_hashed)
        m_written.finish();
    else
        m_written.stop();
    // A reader still waiting for room is let go.
    m_read.stop();
    reader.join();
    writer.join();
    return m_hashed && !m_readFailed && !m_writeFailed;
}
