// CryptPluginImpl: envelopes for registry recipients or chosen certificates, also signed and compressed ones.
#include "cryptpluginimpl.h"

#include "capierrortext.h"
#include "cryptpluginimpl_msgutil.h"
#include "gzip.h"
#include "messagefeed.h"
#include "messagewriter.h"
#include "utils.h"

#include <QDateTime>
#include <QIODevice>
#include <QObject>
#include <QtDebug>

#include <vector>

using namespace msgutil;

namespace {

// The algorithm pointer borrows the bytes of algorithm, which must outlive every use of the
// returned structure; callers pass the member m_encryptAlgorithm.
CRYPT_ENCRYPT_MESSAGE_PARA encryptPara(HCRYPTPROV prov, const QByteArray& algorithm)
{
    CRYPT_ENCRYPT_MESSAGE_PARA para = {};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = Encoding;
    para.hCryptProv = prov;
    para.ContentEncryptionAlgorithm.pszObjId = const_cast<char*>(algorithm.constData());
    return para;
}

const BYTE* bytes(const QByteArray& data)
{
    return reinterpret_cast<const BYTE*>(data.constData());
}

DWORD size(const QByteArray& data)
{
    return static_cast<DWORD>(data.size());
}

// A contiguous array, because the CryptoAPI calls take a pointer and a count.
std::vector<PCCERT_CONTEXT> certArray(const QList<PCCERT_CONTEXT>& certs)
{
    return std::vector<PCCERT_CONTEXT>(certs.begin(), certs.end());
}

// The stream output of an envelope: its parts go to the writer as they are made.
BOOL writeEnvelope(const void* writer, BYTE* data, DWORD len, BOOL)
{
    // A false return from the writer stops encoding, with ERROR_WRITE_FAULT as the last error.
    MessageWriter* out = static_cast<MessageWriter*>(const_cast<void*>(writer));
    // fromRawData wraps the callback's bytes without copying them.
    if (out->write(QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(len))))
        return TRUE;
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
}

}  // namespace

// Only receivers of type 8 or 9 are picked, matched by their id written as decimal text: id 42
// matches "42" but not "042". The result follows the iteration order of m_receivers.
QList<PCCERT_CONTEXT> CryptPluginImpl::receiversById(const QStringList& ids) const
{
    QList<PCCERT_CONTEXT> certs;
    for (auto it = m_receivers.constBegin(); it != m_receivers.constEnd(); ++it) {
        const ReceiverCertificate* receiver = it.key();
        if ((receiver->type == 8 || receiver->type == 9) && ids.contains(QString::number(receiver->id)))
            certs << it.value();
    }
    return certs;
}

// Picks every certificate whose receiver has exactly this type and this receiverId.
QList<PCCERT_CONTEXT> CryptPluginImpl::receiversByGroup(int type, const QString& receiverId) const
{
    QList<PCCERT_CONTEXT> certs;
    for (auto it = m_receivers.constBegin(); it != m_receivers.constEnd(); ++it) {
        if (it.key()->type == type && it.key()->receiverId == receiverId)
            certs << it.value();
    }
    return certs;
}

// Returns empty on failure, with m_lastError holding the decimal error code.
QByteArray CryptPluginImpl::encryptToDer(const QByteArray& data, const QList<PCCERT_CONTEXT>& list)
{
    std::vector<PCCERT_CONTEXT> certs = certArray(list);
    CRYPT_ENCRYPT_MESSAGE_PARA para = encryptPara(m_hProv, m_encryptAlgorithm);
    DWORD needed = 0;
    if (!CryptEncryptMessage(&para, static_cast<DWORD>(certs.size()), certs.data(), bytes(data), size(data), nullptr,
                             &needed)) {
        const DWORD error = GetLastError();
        m_lastError = QObject::tr("Ошибка шифрования документа. %1").arg(error);
        qCritical("First call of CryptEncryptMessage failed. Error = 0x%X", error);
        return QByteArray();
    }
    // On ERROR_MORE_DATA the failed call leaves the size it needs in needed, and the next attempt
    // allocates that much. If sizing says 5000 and the data call then asks for 5200, the second
    // attempt gets a 5200-byte buffer. At most three data calls are made.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Every data call is offered the buffer's real size: a size no QByteArray holds (2 GiB and more) leaves the
        // buffer empty, and the call then fails instead of writing past it.
        QByteArray out(static_cast<int>(needed), '\0');
        needed = static_cast<DWORD>(out.size());
        if (CryptEncryptMessage(&para, static_cast<DWORD>(certs.size()), certs.data(), bytes(data), size(data),
                                reinterpret_cast<BYTE*>(out.data()), &needed)) {
            // Trims the bytes that the sizing estimate over-reserved.
            out.resize(static_cast<int>(needed));
            return out;
        }
        const DWORD error = GetLastError();
        m_lastError = QObject::tr("Ошибка шифрования документа. %1").arg(error);
        qCritical("Second call of CryptEncryptMessage failed. Error = 0x%X", error);
        if (error != ERROR_MORE_DATA)
            break;
    }
    return QByteArray();
}

// With der the binary envelope is returned; otherwise it is Base64 text with no header lines.
QByteArray CryptPluginImpl::encryptForCerts(const QByteArray& data, const QList<PCCERT_CONTEXT>& certs, bool der)
{
    const QByteArray encrypted = encryptToDer(data, certs);
    if (encrypted.isEmpty() || der)
        return encrypted;
    DWORD chars = 0;
    // Sizing call; chars includes room for a terminating null.
    if (!CryptBinaryToStringA(bytes(encrypted), size(encrypted), CRYPT_STRING_BASE64, nullptr, &chars)) {
        qCritical("First call of CryptBinaryToString failed. Error = 0x%X", GetLastError());
        return QByteArray();
    }
    QByteArray text(static_cast<int>(chars), '\0');
    if (!CryptBinaryToStringA(bytes(encrypted), size(encrypted), CRYPT_STRING_BASE64, text.data(), &chars)) {
        qCritical("Second call of CryptBinaryToString failed. Error = 0x%X", GetLastError());
        return QByteArray();
    }
    // Cuts the text at its terminating null, so the result holds only the Base64 characters.
    text.resize(static_cast<int>(qstrnlen(text.constData(), static_cast<uint>(text.size()))));
    return text;
}

// size goes to announcedLength for the stream and is checked against the bytes actually read.
// MessageWriter writes the envelope to out as DER or Base64.
bool CryptPluginImpl::encryptStream(QIODevice* data, qint64 size, QIODevice* out, const QList<PCCERT_CONTEXT>& certs,
                                    bool der)
{
    if (size < 0) {
        qCritical("The size of the data to encrypt is not known");
        return false;
    }
    // The recipients are borrowed pCertInfo pointers, so certs must stay alive until encoding
    // ends.
    std::vector<PCERT_INFO> recipients;
    for (PCCERT_CONTEXT cert : certs)
        recipients.push_back(cert->pCertInfo);
    CMSG_ENVELOPED_ENCODE_INFO info = {};
    info.cbSize = sizeof info;
    info.hCryptProv = m_hProv;
    info.ContentEncryptionAlgorithm.pszObjId = const_cast<char*>(m_encryptAlgorithm.constData());
    info.cRecipients = static_cast<DWORD>(recipients.size());
    info.rgpRecipients = recipients.data();
    MessageWriter writer(out, der ? MessageForm::Der : MessageForm::Base64);
    CMSG_STREAM_INFO stream = {announcedLength(size), &writeEnvelope, &writer};
    // When opening fails nothing has been written, and m_lastError holds the decimal code.
    MsgHandle msg(CryptMsgOpenToEncode(Encoding, 0, CMSG_ENVELOPED, &info, nullptr, &stream));
    if (!msg) {
        const DWORD error = GetLastError();
        m_lastError = QObject::tr("Ошибка шифрования документа. %1").arg(error);
        qCritical("CryptMsgOpenToEncode failed. Error = 0x%X", error);
        return false;
    }
    // Blocks of messagefeed::ChunkSize bytes, left uninitialised because each read overwrites
    // them.
    QByteArray block(static_cast<int>(messagefeed::ChunkSize), Qt::Uninitialized);
    // Each block is fed as soon as it is read; a read of zero bytes makes the final update, with
    // TRUE, and ends the loop.
    for (qint64 given = 0;;) {
        const qint64 got = data->read(block.data(), block.size());
        if (got < 0) {
            qCritical("Reading the data to encrypt failed: %s", qPrintable(data->errorString()));
            return false;
        }
        given += got;
        // An envelope of no announced length takes whatever comes: data cut short while it is read is refused.
        if (got == 0 && given != size) {
            qCritical("The data to encrypt ended at %lld bytes of %lld", static_cast<long long>(given),
                      static_cast<long long>(size));
            return false;
        }
        // A failing update, including the writer refusing bytes, ends the stream at once.
        if (!CryptMsgUpdate(msg.get(), reinterpret_cast<const BYTE*>(block.constData()), static_cast<DWORD>(got),
                            got == 0 ? TRUE : FALSE)) {
            qCritical("CryptMsgUpdate failed. Error = 0x%X", GetLastError());
            return false;
        }
        if (got == 0)
            break;
    }
    // finish completes the output after the last update; a failure there is reported with out's
    // error text.
    if (writer.finish())
        return true;
    qCritical("Writing the envelope failed: %s", qPrintable(out->errorString()));
    return false;
}

// Unlike encryptToDer, one data call is made, sized by the sizing call, and there is no retry.
QByteArray CryptPluginImpl::encrypt(const QByteArray& data, const QStringList& ids)
{
    return explained(QObject::tr("Ошибка шифрования документа"), [&]() {
        std::vector<PCCERT_CONTEXT> certs = certArray(receiversById(ids));
        // No matching receiver: returns empty with CRYPT_E_RECIPIENT_NOT_FOUND as the last error,
        // the same code encryptStreamFor reports in this case.
        if (certs.empty()) {
            SetLastError(DWORD(CRYPT_E_RECIPIENT_NOT_FOUND));
            return QByteArray();
        }
        CRYPT_ENCRYPT_MESSAGE_PARA para = encryptPara(m_hProv, m_encryptAlgorithm);
        DWORD needed = 0;
        if (!CryptEncryptMessage(&para, static_cast<DWORD>(certs.size()), certs.data(), bytes(data), size(data),
                                 nullptr, &needed)) {
            qCritical("First call to CryptEncryptMessage failed. Error = 0x%X", GetLastError());
            return QByteArray();
        }
        QByteArray out(static_cast<int>(needed), '\0');
        // needed is reset to the buffer's real size, so the data call is never told of more room
        // than exists.
        needed = static_cast<DWORD>(out.size());
        if (!CryptEncryptMessage(&para, static_cast<DWORD>(certs.size()), certs.data(), bytes(data), size(data),
                                 reinterpret_cast<BYTE*>(out.data()), &needed)) {
            qCritical("Second call to CryptEncryptMessage failed. Error = 0x%X", GetLastError());
            return QByteArray();
        }
        out.resize(static_cast<int>(needed));
        return out;
    });
}

// Streams a DER envelope for the receivers listed by id. m_lastError gets the heading, followed by
// the error text when a code is known.
bool CryptPluginImpl::encryptStreamFor(QIODevice* data, qint64 size, QIODevice* out, const QStringList& ids)
{
    const QString what = QObject::tr("Ошибка шифрования документа");
    const QList<PCCERT_CONTEXT> certs = receiversById(ids);
    if (certs.isEmpty()) {
        m_lastError = QObject::tr("%1: %2").arg(what, capiErrorText(DWORD(CRYPT_E_RECIPIENT_NOT_FOUND)));
        return false;
    }
    // Clearing the last error makes failures that set no code, such as a short read, stand out:
    // they leave ERROR_SUCCESS, and the bare heading becomes m_lastError in place of any text
    // encryptStream set.
    SetLastError(ERROR_SUCCESS);
    if (encryptStream(data, size, out, certs, true))
        return true;
    const DWORD code = GetLastError();
    m_lastError = code == ERROR_SUCCESS ? what : QObject::tr("%1: %2").arg(what, capiErrorText(code));
    return false;
}

// m_lastError names the receiver type and id when no certificate matches; otherwise encryptToDer
// sets it on failure.
QByteArray CryptPluginImpl::encryptForReceiver(const QByteArray& data, int type, const QString& receiverId)
{
    const QList<PCCERT_CONTEXT> certs = receiversByGroup(type, receiverId);
    if (certs.isEmpty()) {
        m_lastError = QObject::tr("Ошибка шифрования: не найден сертификат получателя %1 с идентификатором %2")
                          .arg(receiverTypeName(type), receiverId);
        return QByteArray();
    }
    return encryptToDer(data, certs);
}

// Signs with m_signerCert and encrypts for the receiver group in one call, giving a DER message;
// it is refused unless the object is initialised and has a signer.
QByteArray CryptPluginImpl::signAndEncrypt(const QByteArray& data, int type, const QString& receiverId)
{
    if (!m_fInit || !m_signerCert) {
        qCritical("m_fInit == false");
        return QByteArray();
    }
    CRYPT_SIGN_MESSAGE_PARA sign;
    // fillSignPara is given the address of signer, so this local must live through both calls
    // below.
    PCCERT_CONTEXT signer = m_signerCert;
    fillSignPara(&sign, &signer);
    CRYPT_ENCRYPT_MESSAGE_PARA para = encryptPara(m_hProv, m_encryptAlgorithm);
    std::vector<PCCERT_CONTEXT> certs = certArray(receiversByGroup(type, receiverId));
    // With no certificates the result is empty and m_lastError is left as it was.
    if (certs.empty())
        return QByteArray();
    DWORD needed = 0;
    if (!CryptSignAndEncryptMessage(&sign, &para, static_cast<DWORD>(certs.size()), certs.data(), bytes(data),
                                    size(data), nullptr, &needed)) {
        qCritical("CryptSignAndEncryptMessage failed. Last error = 0x%X", GetLastError());
        return QByteArray();
    }
    QByteArray out(static_cast<int>(needed), '\0');
    needed = static_cast<DWORD>(out.size());
    if (!CryptSignAndEncryptMessage(&sign, &para, static_cast<DWORD>(certs.size()), certs.data(), bytes(data),
                                    size(data), reinterpret_cast<BYTE*>(out.data()), &needed)) {
        qCritical("CryptSignAndEncryptMessage failed. Last error = 0x%X", GetLastError());
        return QByteArray();
    }
    out.resize(static_cast<int>(needed));
    return out;
}

// Signs with m_personalCert and a signing-time attribute, gzips the signed message, then encrypts
// that for the receiver group using m_hPersonalProv. Any failure gives an empty array.
QByteArray CryptPluginImpl::signGzipEncrypt(const QByteArray& data, int type, const QString& receiverId)
{
    return explained(QObject::tr("Ошибка подписи и шифрования документа"), [&]() {
        QByteArray timeValue = signingTimeNow();
        if (timeValue.isEmpty())
            return QByteArray();
        // The blob and the attribute point into timeValue, which stays alive until the signing
        // calls end.
        CRYPT_ATTR_BLOB timeBlob = {static_cast<DWORD>(timeValue.size()), reinterpret_cast<BYTE*>(timeValue.data())};
        CRYPT_ATTRIBUTE timeAttr = {const_cast<char*>(szOID_RSA_signingTime), 1, &timeBlob};

        CRYPT_SIGN_MESSAGE_PARA sign;
        PCCERT_CONTEXT signer = m_personalCert;
        fillSignPara(&sign, &signer);
        sign.cAuthAttr = 1;
        sign.rgAuthAttr = &timeAttr;
        // One block holding all of data; the FALSE below keeps the content inside the signed
        // message instead of detaching it.
        const BYTE* blocks[] = {bytes(data)};
        DWORD blockSizes[] = {size(data)};
        DWORD signedSize = 0;
        if (!CryptSignMessage(&sign, FALSE, 1, blocks, blockSizes, nullptr, &signedSize)) {
            qCritical("CryptSignMessage 1 failed. LastError = 0x%X", GetLastError());
            return QByteArray();
        }
        qDebug("%ld bytes needed for the encoded BLOB.", static_cast<long>(signedSize));
        QByteArray signedData(static_cast<int>(signedSize), '\0');
        signedSize = static_cast<DWORD>(signedData.size());
        if (!CryptSignMessage(&sign, FALSE, 1, blocks, blockSizes, reinterpret_cast<BYTE*>(signedData.data()),
                              &signedSize)) {
            qCritical("CryptSignMessage 2 failed. LastError = 0x%X", GetLastError());
            return QByteArray();
        }
        signedData.resize(static_cast<int>(signedSize));
        qDebug("The message was signed successfully.");

        qDebug("Size before zip = %d", signedData.size());
        const QByteArray zipped = gzipCompress(signedData, -1);
        qDebug("Size after  zip = %d", zipped.size());
        // Only the compressed message is encrypted: the signed one need not stay beside the envelope.
        signedData.clear();

        qDebug("LIST CERT TO CRYPT");
        std::vector<PCCERT_CONTEXT> certs = certArray(receiversByGroup(type, receiverId));
        // Logs receiverId once per certificate.
        for (size_t i = 0; i < certs.size(); ++i)
            qDebug("receiver = %s", qUtf8Printable(receiverId));
        if (certs.empty()) {
            qCritical("Empty list CERT TO CRYPT.");
            return QByteArray();
        }

        // The personal provider, not m_hProv, performs this encryption.
        CRYPT_ENCRYPT_MESSAGE_PARA para = encryptPara(m_hPersonalProv, m_encryptAlgorithm);
        DWORD needed = 0;
        if (!CryptEncryptMessage(&para, static_cast<DWORD>(certs.size()), certs.data(), bytes(zipped), size(zipped),
                                 nullptr, &needed)) {
            qCritical("CryptEncryptMessage 1 failed. LastError = 0x%X", GetLastError());
            return QByteArray();
        }
        qDebug("%ld bytes needed for the crypted BLOB.", static_cast<long>(needed));
        QByteArray out(static_cast<int>(needed), '\0');
        needed = static_cast<DWORD>(out.size());
        if (!CryptEncryptMessage(&para, static_cast<DWORD>(certs.size()), certs.data(), bytes(zipped), size(zipped),
                                 reinterpret_cast<BYTE*>(out.data()), &needed)) {
            qCritical("CryptEncryptMessage 2 failed. LastError = 0x%X", GetLastError());
            return QByteArray();
        }
        out.resize(static_cast<int>(needed));
        qDebug("The message was crypted successfully.");
        return out;
    });
}
