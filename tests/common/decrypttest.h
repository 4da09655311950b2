// Decryption of an envelope through the CryptoAPI stand-in, as a caller does it: the sizing call, then the data call;
// and, to the same result, with the message given in pieces to a message opened with stream info.
#pragma once

#include <wincrypt.h>

#include <QByteArray>
#include <QVector>

namespace decrypttest {

const DWORD kMessageEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct Decrypted
{
    bool ok = false;
    DWORD error = 0;
    QByteArray plain;
};

inline CRYPT_DECRYPT_MESSAGE_PARA decryptPara(QVector<HCERTSTORE>* stores)
{
    CRYPT_DECRYPT_MESSAGE_PARA para = {};
    para.cbSize = sizeof para;
    para.dwMsgAndCertEncodingType = kMessageEncoding;
    para.cCertStore = static_cast<DWORD>(stores->size());
    para.rghCertStore = stores->data();
    return para;
}

inline Decrypted decryptWhole(const QByteArray& der, QVector<HCERTSTORE> stores)
{
    Decrypted result;
    CRYPT_DECRYPT_MESSAGE_PARA para = decryptPara(&stores);
    const BYTE* in = reinterpret_cast<const BYTE*>(der.constData());
    DWORD size = 0;
    if (!CryptDecryptMessage(&para, in, static_cast<DWORD>(der.size()), nullptr, &size, nullptr)) {
        result.error = GetLastError();
        return result;
    }
    result.plain.resize(static_cast<int>(size));
    PCCERT_CONTEXT used = nullptr;
    if (!CryptDecryptMessage(&para, in, static_cast<DWORD>(der.size()), reinterpret_cast<BYTE*>(result.plain.data()),
                             &size, &used)) {
        result.error = GetLastError();
        result.plain.clear();
        return result;
    }
    result.plain.resize(static_cast<int>(size));
    result.ok = used != nullptr;
    CertFreeCertificateContext(used);
    return result;
}

inline BOOL appendPlain(const void* out, BYTE* data, DWORD len, BOOL)
{
    static_cast<QByteArray*>(const_cast<void*>(out))->append(reinterpret_cast<const char*>(data), int(len));
    return TRUE;
}

// The message given in pieces of the size to a message opened with stream info, the content key unwrapped from the
// stores as soon as the recipients can be read.
inline Decrypted decryptInPieces(const QByteArray& der, QVector<HCERTSTORE> stores, int piece)
{
    Decrypted result;
    CRYPT_DECRYPT_MESSAGE_PARA para = decryptPara(&stores);
    QByteArray plain;
    CMSG_STREAM_INFO info = {CMSG_INDEFINITE_LENGTH, &appendPlain, &plain};
    HCRYPTMSG msg = CryptMsgOpenToDecode(kMessageEncoding, 0, CMSG_ENVELOPED, 0, nullptr, &info);
    bool keyed = false;
    bool ok = msg != nullptr;
    for (int at = 0; ok && at < der.size(); at += piece) {
        ok = CryptMsgUpdate(msg, reinterpret_cast<const BYTE*>(der.constData()) + at,
                            static_cast<DWORD>(qMin(piece, der.size() - at)), FALSE);
        DWORD count = 0;
        DWORD size = sizeof count;
        if (ok && !keyed && CryptMsgGetParam(msg, CMSG_CMS_RECIPIENT_COUNT_PARAM, 0, &count, &size)) {
            keyed = true;
            ok = CryptMsgControl(msg, 0, CMSG_CTRL_DECRYPT_WITH_STORES, &para);
        }
    }
    ok = ok && CryptMsgUpdate(msg, nullptr, 0, TRUE) && keyed;
    result.error = ok ? 0 : GetLastError();
    CryptMsgClose(msg);
    result.ok = ok;
    if (ok)
        result.plain = plain;
    return result;
}

// Decrypted whole; decrypted in pieces as well, which must come to the same (a different result fails with error
// 0xFFFFFFFF).
inline Decrypted decryptWith(const QByteArray& der, QVector<HCERTSTORE> stores)
{
    Decrypted result = decryptWhole(der, stores);
    const Decrypted inPieces = decryptInPieces(der, stores, 1000);
    if (inPieces.ok != result.ok || inPieces.plain != result.plain) {
        result.ok = false;
        result.error = 0xFFFFFFFF;
        result.plain.clear();
    }
    return result;
}

}  // namespace decrypttest
