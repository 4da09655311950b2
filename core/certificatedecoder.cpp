#include "certificatedecoder.h"

#include "base64stream.h"

namespace certificatedecoder {

QByteArray der(const QByteArray& bytes)
{
    // Text saved by an editor may start with a byte-order mark.
    const QByteArray data = withoutByteOrderMark(bytes);
    for (DWORD form : {DWORD(CRYPT_STRING_BASE64HEADER), DWORD(CRYPT_STRING_BASE64)}) {
        DWORD size = 0;
        if (!CryptStringToBinaryA(data.constData(), DWORD(data.size()), form, nullptr, &size, nullptr, nullptr))
            continue;
        QByteArray decoded(int(size), '\0');
        if (CryptStringToBinaryA(data.constData(), DWORD(data.size()), form, reinterpret_cast<BYTE*>(decoded.data()),
                                 &size, nullptr, nullptr)) {
            decoded.resize(int(size));
            return decoded;
        }
    }
    return bytes;
}

CertContextHandle decode(const QByteArray& data)
{
    const QByteArray bytes = der(data);
    return CertContextHandle(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                          reinterpret_cast<const BYTE*>(bytes.constData()),
                                                          DWORD(bytes.size())));
}

}  // namespace certificatedecoder
