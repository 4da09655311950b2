/*
 * Turns certificate bytes in PEM, bare Base64 or DER form into DER, counts the certificates they
 * hold, and makes a context of the first one. der is the common step: decode always goes through
 * it, and certificateCount uses it when the bytes hold no PEM marker.
 */
#include "certificatedecoder.h"

#include "base64stream.h"
#include "dertlv.h"

#include <QRegularExpression>

namespace certificatedecoder {

QByteArray der(const QByteArray& bytes)
{
    // Text saved by an editor may start with a byte-order mark.
    const QByteArray data = withoutByteOrderMark(bytes);
    // The header form is tried before bare Base64. When neither decodes, the original input is
    // returned as DER, byte-order mark included.
    for (DWORD form : {DWORD(CRYPT_STRING_BASE64HEADER), DWORD(CRYPT_STRING_BASE64)}) {
        DWORD size = 0;
        // The first call only sizes the buffer; a failure here means the text is not in this form.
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

int certificateCount(const QByteArray& data)
{
    // Only certificate blocks are counted, so a PEM file with one certificate block and one key
    // block gives 1.
    if (data.contains("-----BEGIN ")) {
        static const QRegularExpression block(QStringLiteral("^-----BEGIN (X509 |TRUSTED )?CERTIFICATE-----"),
                                              QRegularExpression::MultilineOption);
        int count = 0;
        for (auto found = block.globalMatch(QString::fromLatin1(data)); found.hasNext(); found.next())
            ++count;
        return count;
    }
    const QByteArray bytes = der(data);
    int count = 0;
    DerTlv element;
    // Counts SEQUENCE elements laid end to end and stops at the first one that is unreadable or
    // has another tag: two certificates followed by junk give 2.
    for (int at = 0; at < bytes.size() && readDerTlv(bytes, at, bytes.size(), &element) && element.tag == 0x30;
         at = element.end())
        ++count;
    return count;
}

CertContextHandle decode(const QByteArray& data)
{
    const QByteArray bytes = der(data);
    return CertContextHandle(CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                          reinterpret_cast<const BYTE*>(bytes.constData()),
                                                          DWORD(bytes.size())));
}

}  // namespace certificatedecoder
