// Decryption of an envelope through the CryptoAPI stand-in, as a caller does it: the sizing call, then the data call.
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

inline Decrypted decryptWith(const QByteArray& der, QVector<HCERTSTORE> stores)
{
    Decrypted result;
    CRYPT_DECRYPT_MESSAGE_PARA para = {};
    para.cbSize = sizeof para;
    para.dwMsgAndCertEncodingType = kMessageEncoding;
    para.cCertStore = static_cast<DWORD>(stores.size());
    para.rghCertStore = stores.data();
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

}  // namespace decrypttest
