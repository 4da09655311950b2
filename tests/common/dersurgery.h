// DER surgery for tests that play a hostile sender: find an element by its path of child indexes, replace it, and
// re-encode the lengths of every element around it.
#pragma once

#include "dertest.h"

#include <QByteArray>
#include <QList>

namespace dertest {

// One element with its definite length in the shortest form.
inline QByteArray encode(int tag, const QByteArray& content)
{
    QByteArray out(1, char(tag));
    const int len = content.size();
    if (len < 0x80) {
        out += char(len);
    } else {
        QByteArray digits;
        for (int rest = len; rest; rest >>= 8)
            digits.prepend(char(rest & 0xFF));
        out += char(0x80 | digits.size());
        out += digits;
    }
    return out + content;
}

// The element reached from the outermost one by the child indexes of `path`; tag 0 when there is none.
inline Tlv elementAt(const QByteArray& d, const QList<int>& path)
{
    Tlv t;
    if (!readTlv(d, 0, &t))
        return Tlv();
    for (int index : path) {
        const QList<Tlv> kids = children(d, t);
        if (index < 0 || index >= kids.size())
            return Tlv();
        t = kids.at(index);
    }
    return t;
}

// The message with the element at `path` replaced by `replacement` (any bytes, even none) and the lengths of its
// enclosing elements fixed. Tags of one byte only, as in every CMS message here.
inline QByteArray replaceAt(const QByteArray& d, const QList<int>& path, const QByteArray& replacement, int start = 0)
{
    Tlv t;
    if (!readTlv(d, start, &t))
        return d;
    if (path.isEmpty())
        return replacement;
    const QList<Tlv> kids = children(d, t);
    QByteArray content;
    for (int i = 0; i < kids.size(); ++i)
        content += i == path.first() ? replaceAt(d, path.mid(1), replacement, kids.at(i).start) : bytes(d, kids.at(i));
    return encode(t.tag, content);
}

// The certificate with one bit (the top bit of the last byte) of an extension's value changed, its lengths as they
// were: an issuer's signature no longer covers it. The extension is named by the content of its object identifier
// ("\x55\x1D\x0F" for key usage); a certificate without it comes back unchanged.
inline QByteArray withExtensionBitChanged(QByteArray cert, const QByteArray& oid)
{
    for (const Tlv& field : children(cert, elementAt(cert, {0}))) {
        if (field.tag != 0xA3)
            continue;
        for (const Tlv& extension : children(cert, children(cert, field).value(0))) {
            const QList<Tlv> parts = children(cert, extension);
            if (parts.size() < 2 || cert.mid(parts.first().start + parts.first().header, parts.first().len) != oid)
                continue;
            if (parts.last().len > 0)
                cert[parts.last().end() - 1] = char(cert.at(parts.last().end() - 1) ^ 0x80);
        }
    }
    return cert;
}

// Where the tag of every element of the element `at` lies: its own first, then those inside its constructed
// elements, in encoded order.
inline QList<int> tagPositions(const QByteArray& d, const Tlv& at)
{
    QList<int> out{at.start};
    if (at.tag & 0x20) {
        for (const Tlv& child : children(d, at))
            out << tagPositions(d, child);
    }
    return out;
}

// The first countersignature of the first signer of a SignedData message: the SignerInfo that is the first value
// of the signer's unsigned attribute 1.2.840.113549.1.9.6. Tag 0 when there is none.
inline Tlv firstCountersignature(const QByteArray& msg)
{
    static const QByteArray counterSign = QByteArray::fromHex("2a864886f70d010906");
    const int signerInfosIndex = children(msg, elementAt(msg, {1, 0})).size() - 1;
    const Tlv signer = elementAt(msg, {1, 0, signerInfosIndex, 0});
    const QList<Tlv> fields = children(msg, signer);
    if (fields.isEmpty() || fields.last().tag != 0xA1)
        return Tlv();
    for (const Tlv& attribute : children(msg, fields.last())) {
        const QList<Tlv> parts = children(msg, attribute);
        if (parts.size() == 2 && msg.mid(parts[0].start + parts[0].header, parts[0].len) == counterSign)
            return children(msg, parts[1]).value(0);
    }
    return Tlv();
}

// The message with the tag at `pos` changed to another one and every length as it was: an OCTET STRING in place of
// anything else, a UTF8String in place of an OCTET STRING.
inline QByteArray withTagChanged(QByteArray msg, int pos)
{
    msg[pos] = char(msg.at(pos) == 0x04 ? 0x0C : 0x04);
    return msg;
}

}  // namespace dertest
