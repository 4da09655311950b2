// A small DER walker over the shared element reader: to look at SignerInfos and other fields of a message byte
// for byte.
#pragma once

#include "derreader.h"

#include <QByteArray>
#include <QList>

namespace dertest {

struct Tlv
{
    int tag = 0;
    int start = 0;
    int header = 0;
    int len = 0;
    int end() const { return start + header + len; }
};

inline bool readTlv(const QByteArray& d, int pos, Tlv* t)
{
    DerElement element;
    if (pos < 0
        || !readDerElement(reinterpret_cast<const uint8_t*>(d.constData()), size_t(d.size()), size_t(pos), &element))
        return false;
    t->tag = element.tag;
    t->start = pos;
    t->header = int(element.header);
    t->len = int(element.length);
    return true;
}

// The elements that make up the content of a constructed element.
inline QList<Tlv> children(const QByteArray& d, const Tlv& parent)
{
    QList<Tlv> out;
    for (int pos = parent.start + parent.header; pos < parent.end();) {
        Tlv t;
        if (!readTlv(d, pos, &t))
            break;
        out << t;
        pos = t.end();
    }
    return out;
}

// The whole element.
inline QByteArray bytes(const QByteArray& d, const Tlv& t)
{
    return d.mid(t.start, t.end() - t.start);
}

// The DER of every SignerInfo of a SignedData message, in message order; empty when it is no such message.
inline QList<QByteArray> signerInfos(const QByteArray& msg)
{
    QList<QByteArray> out;
    Tlv ci;
    if (!readTlv(msg, 0, &ci) || children(msg, ci).size() != 2)
        return out;
    const QList<Tlv> wrapped = children(msg, children(msg, ci).at(1));
    if (wrapped.isEmpty())
        return out;
    const QList<Tlv> fields = children(msg, wrapped.at(0));
    if (fields.isEmpty())
        return out;
    for (const Tlv& t : children(msg, fields.last()))
        out << bytes(msg, t);
    return out;
}

}  // namespace dertest
