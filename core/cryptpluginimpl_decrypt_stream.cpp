// Decryption of a message read in blocks: the plaintext leaves as it is decrypted, to an output that its caller
// keeps only when the whole message has decrypted and checked out.
#include "cryptpluginimpl.h"

#include "capihandles.h"
#include "cryptpluginimpl_msgutil.h"
#include "messagestream.h"

#include <QIODevice>
#include <QtDebug>

using namespace msgutil;

namespace {

BOOL writePlain(const void* out, BYTE* data, DWORD len, BOOL)
{
    auto* device = static_cast<QIODevice*>(const_cast<void*>(out));
    if (len == 0 || device->write(reinterpret_cast<const char*>(data), len) == static_cast<qint64>(len))
        return TRUE;
    qCritical("Writing the decrypted data failed: %s", qPrintable(device->errorString()));
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
}

}  // namespace

bool CryptPluginImpl::decryptStream(QIODevice* message, QIODevice* out, QList<CERT_INFO>* recipients)
{
    CMSG_STREAM_INFO stream = {CMSG_INDEFINITE_LENGTH, &writePlain, out};
    MsgHandle msg(CryptMsgOpenToDecode(Encoding, 0, CMSG_ENVELOPED, 0, nullptr, &stream));
    if (!msg) {
        qCritical("CryptMsgOpenToDecode failed. Last error = 0x%X", GetLastError());
        return false;
    }
    QVector<HCERTSTORE> stores = decryptionStores();
    bool keyed = false;
    DWORD failure = 0;
    // The content key is unwrapped as soon as the recipients have been read, before the content they precede.
    const auto unwrapOnce = [&]() {
        DWORD count = 0;
        DWORD size = sizeof count;
        if (keyed || !CryptMsgGetParam(msg.get(), CMSG_CMS_RECIPIENT_COUNT_PARAM, 0, &count, &size))
            return true;
        keyed = true;
        CRYPT_DECRYPT_MESSAGE_PARA para = {};
        para.cbSize = sizeof para;
        para.dwMsgAndCertEncodingType = Encoding;
        para.cCertStore = static_cast<DWORD>(stores.size());
        para.rghCertStore = stores.data();
        if (CryptMsgControl(msg.get(), 0, CMSG_CTRL_DECRYPT_WITH_STORES, &para))
            return true;
        failure = GetLastError();
        qCritical("CryptMsgControl failed. Error = 0x%X", failure);
        return false;
    };
    const messagestream::Fed fed = messagestream::feed(msg.get(), message, unwrapOnce);
    if (!failure && fed != messagestream::Fed::Whole)
        failure = GetLastError();
    // The recipients are named from what was read of the message, also when it did not decrypt.
    QByteArray listing;
    if (readParam(msg.get(), CMSG_ENCODED_MESSAGE, 0, &listing))
        appendRecipients(listing, recipients);
    if (fed == messagestream::Fed::Whole && !keyed) {
        qCritical("The message holds no recipients to decrypt for");
        failure = static_cast<DWORD>(CRYPT_E_RECIPIENT_NOT_FOUND);
    }
    if (fed == messagestream::Fed::Whole && keyed)
        return true;
    m_lastError = decryptionFailure(failure, listing);
    return false;
}
