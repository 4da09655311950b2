// Helpers of the signing tests: personal certificates imported with capitool, openssl as the peer that checks
// what we sign, and a small DER walker of the tests' own to look at SignerInfos byte for byte.
#pragma once

#include "dertest.h"
#include "testutil.h"

#include <wincrypt.h>

#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

namespace signtest {

// Imports the PKI certificate and key with capitool and returns its context from the MY store (caller frees).
inline PCCERT_CONTEXT importedCert(const QString& name)
{
    if (!testutil::importPersonal(name))
        return nullptr;
    const QByteArray der = testutil::readFile(testutil::pki(name + ".cer"));
    HCERTSTORE store = CertOpenSystemStoreW(0, u"MY");
    if (!store)
        return nullptr;
    PCCERT_CONTEXT found = nullptr;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c; c = CertEnumCertificatesInStore(store, c)) {
        if (QByteArray(reinterpret_cast<const char*>(c->pbCertEncoded), static_cast<int>(c->cbCertEncoded)) == der) {
            found = CertDuplicateCertificateContext(c);
            CertFreeCertificateContext(c);
            break;
        }
    }
    CertCloseStore(store, 0);
    return found;
}

// openssl cms -verify of a DER message against the test root (with the content when given).
inline testutil::ProcessResult verify(const QTemporaryDir& dir, const QByteArray& message,
                                      const QByteArray& content = QByteArray())
{
    testutil::writeFile(dir.filePath("msg.der"), message);
    QStringList args = {"cms",
                        "-verify",
                        "-binary",
                        "-inform",
                        "DER",
                        "-in",
                        dir.filePath("msg.der"),
                        "-CAfile",
                        testutil::pki("root.pem"),
                        "-purpose",
                        "any"};
    if (!content.isNull()) {
        testutil::writeFile(dir.filePath("content.bin"), content);
        args << "-content" << dir.filePath("content.bin");
    }
    return testutil::openssl(args);
}

// openssl's print of the message.
inline QString print(const QTemporaryDir& dir, const QByteArray& message)
{
    testutil::writeFile(dir.filePath("print.der"), message);
    return QString::fromUtf8(
        testutil::openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", dir.filePath("print.der")}).out);
}

// The signed attribute OIDs of every signer, from openssl's print, in print order.
inline QList<QStringList> signedAttrOids(const QString& printed)
{
    QList<QStringList> out;
    const QStringList lines = printed.split('\n');
    bool inAttrs = false;
    const QRegularExpression object("object: .*\\(([0-9.]+)\\)$");
    for (const QString& line : lines) {
        const QString t = line.trimmed();
        if (t == "signedAttrs:") {
            inAttrs = true;
            out << QStringList();
        } else if (t.startsWith("signatureAlgorithm:")) {
            inAttrs = false;
        } else if (inAttrs) {
            const QRegularExpressionMatch m = object.match(t);
            if (m.hasMatch())
                out.last() << m.captured(1);
        }
    }
    return out;
}

using namespace dertest;

// The content octets of the first field of a SEQUENCE with the tag (the signature value: 0x04).
inline QByteArray fieldContent(const QByteArray& der, int tag)
{
    Tlv top;
    if (!readTlv(der, 0, &top))
        return QByteArray();
    for (const Tlv& t : children(der, top)) {
        if (t.tag == tag)
            return der.mid(t.start + t.header, t.len);
    }
    return QByteArray();
}

// The countersignature SignerInfos held by a SignerInfo's unsigned attribute 1.2.840.113549.1.9.6.
inline QList<QByteArray> countersignatures(const QByteArray& signerInfo)
{
    static const QByteArray oid = QByteArray::fromHex("06092a864886f70d010906");
    QList<QByteArray> out;
    Tlv top;
    if (!readTlv(signerInfo, 0, &top))
        return out;
    const QList<Tlv> fields = children(signerInfo, top);
    if (fields.isEmpty() || fields.last().tag != 0xA1)
        return out;
    for (const Tlv& attr : children(signerInfo, fields.last())) {
        const QList<Tlv> parts = children(signerInfo, attr);
        if (parts.size() == 2 && bytes(signerInfo, parts[0]) == oid) {
            for (const Tlv& v : children(signerInfo, parts[1]))
                out << bytes(signerInfo, v);
        }
    }
    return out;
}

}  // namespace signtest
