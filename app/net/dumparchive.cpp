// A dump is taken only when it starts as a ZIP archive does (a local file header, or the end record of an empty one).
#include "dumparchive.h"

QByteArray dumpArchive(const SoapReply& reply)
{
    const auto decoded = QByteArray::fromBase64Encoding(reply.text(QStringLiteral("registerZipArchive")).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return QByteArray();
    const QByteArray& archive = decoded.decoded;
    if (!archive.startsWith(QByteArray("PK\x03\x04", 4)) && !archive.startsWith(QByteArray("PK\x05\x06", 4)))
        return QByteArray();
    return archive;
}
