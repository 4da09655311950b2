#include "strictder.h"

#include "dertlv.h"

#include <QString>

namespace {

// Deeper nesting than any certificate has is not taken.
constexpr int MaxDepth = 32;

// The length octets are the shortest that hold the length.
bool shortestLength(const DerTlv& tlv)
{
    int octets = 0;
    for (int length = tlv.length; length > 0; length >>= 8)
        ++octets;
    return tlv.header == (tlv.length < 0x80 ? 2 : 2 + octets);
}

bool digits(const QByteArray& text, int from, int count)
{
    for (int i = from; i < from + count; ++i) {
        if (text.at(i) < '0' || text.at(i) > '9')
            return false;
    }
    return true;
}

int number(const QByteArray& text, int from, int count)
{
    return text.mid(from, count).toInt();
}

// YYMMDDHHMMSSZ (UTCTime) or YYYYMMDDHHMMSSZ (GeneralizedTime), as DER writes them.
bool strictTime(const QByteArray& value, int yearDigits)
{
    const int size = yearDigits + 11;
    if (value.size() != size || value.at(size - 1) != 'Z' || !digits(value, 0, size - 1))
        return false;
    const int month = number(value, yearDigits, 2);
    const int day = number(value, yearDigits + 2, 2);
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && number(value, yearDigits + 4, 2) <= 23
           && number(value, yearDigits + 6, 2) <= 59 && number(value, yearDigits + 8, 2) <= 59;
}

bool printable(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
           || QByteArray(" '()+,-./:=?").contains(c);
}

// The content of a primitive element of a universal type in its one DER form.
bool strictPrimitive(uchar tag, const QByteArray& value)
{
    switch (tag) {
    case 0x01:  // BOOLEAN
        return value.size() == 1 && (uchar(value.at(0)) == 0x00 || uchar(value.at(0)) == 0xFF);
    case 0x02:  // INTEGER
    case 0x0A:  // ENUMERATED
        return !value.isEmpty()
               && (value.size() == 1
                   || !((value.at(0) == 0 && uchar(value.at(1)) < 0x80)
                        || (uchar(value.at(0)) == 0xFF && uchar(value.at(1)) >= 0x80)));
    case 0x03: {  // BIT STRING: the unused bits of the last octet are zero
        if (value.isEmpty() || uchar(value.at(0)) > 7 || (value.size() == 1 && value.at(0) != 0))
            return false;
        const int unused = value.at(0);
        return value.size() == 1 || (uchar(value.at(value.size() - 1)) & ((1 << unused) - 1)) == 0;
    }
    case 0x05:  // NULL
        return value.isEmpty();
    case 0x06:  // OBJECT IDENTIFIER: each arc in its shortest form, the last one complete
        if (value.isEmpty() || (uchar(value.at(value.size() - 1)) & 0x80))
            return false;
        for (int i = 0; i < value.size(); ++i) {
            if (uchar(value.at(i)) == 0x80 && (i == 0 || !(uchar(value.at(i - 1)) & 0x80)))
                return false;
        }
        return true;
    case 0x0C:  // UTF8String
        return QString::fromUtf8(value).toUtf8() == value;
    case 0x12:  // NumericString
        for (char c : value) {
            if (c != ' ' && (c < '0' || c > '9'))
                return false;
        }
        return true;
    case 0x13:  // PrintableString
        for (char c : value) {
            if (!printable(c))
                return false;
        }
        return true;
    case 0x16:  // IA5String
        for (char c : value) {
            if (uchar(c) >= 0x80)
                return false;
        }
        return true;
    case 0x17:  // UTCTime
        return strictTime(value, 2);
    case 0x18:  // GeneralizedTime
        return strictTime(value, 4);
    case 0x1E:  // BMPString
        return value.size() % 2 == 0;
    case 0x04:  // OCTET STRING
    case 0x14:  // TeletexString
    case 0x1A:  // VisibleString
    case 0x1C:  // UniversalString
        return true;
    default:
        // SEQUENCE and SET only in their constructed form; no other universal type is taken.
        return false;
    }
}

bool strictElement(const QByteArray& der, const DerTlv& tlv, int depth)
{
    if (depth > MaxDepth || !shortestLength(tlv))
        return false;
    const bool universal = (tlv.tag & 0xC0) == 0;
    if (!(tlv.tag & 0x20))
        return !universal || strictPrimitive(tlv.tag & 0x1F, der.mid(tlv.content(), tlv.length));
    // Of the universal types only SEQUENCE and SET are constructed in DER.
    if (universal && tlv.tag != 0x30 && tlv.tag != 0x31)
        return false;
    QByteArray previous;
    for (int pos = tlv.content(); pos < tlv.end();) {
        DerTlv child;
        if (!readDerTlv(der, pos, tlv.end(), &child) || !strictElement(der, child, depth + 1))
            return false;
        const QByteArray encoding = der.mid(child.start, child.end() - child.start);
        if (tlv.tag == 0x31 && pos > tlv.content() && encoding < previous)
            return false;
        previous = encoding;
        pos = child.end();
    }
    return true;
}

}  // namespace

bool isStrictDer(const QByteArray& der)
{
    DerTlv tlv;
    return readDerTlv(der, 0, der.size(), &tlv) && tlv.end() == der.size() && strictElement(der, tlv, 0);
}
