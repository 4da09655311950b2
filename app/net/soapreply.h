// A parsed service reply: elements looked up by their tag name as written, counted only when unique.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

class SoapReply
{
public:
    // Parses the reply without namespace processing. A document type declaration, an entity reference other
    // than the predefined ones, or any syntax error makes the reply invalid.
    explicit SoapReply(const QByteArray& body);

    bool isValid() const { return m_valid; }
    // Whether the document is a SOAP envelope (its root element is "Envelope" in any namespace prefix): a web page
    // that happens to be well-formed XML is not.
    bool isEnvelope() const;
    // Whether exactly one element has this tag name (a prefixed "ns2:result" is not "result").
    bool has(const QString& name) const;
    // The text content of the unique element of this name; empty when it is missing or not unique.
    QString text(const QString& name) const;
    // A time element (milliseconds since 1970-01-01 UTC) as local time "yyyy-MM-dd hh:mm:ss"; empty when the
    // element is missing, not unique or not a number.
    QString localTimeText(const QString& name) const;
    // A flag element: true unless it is missing, not unique, empty, "0" or "false" (any letter case).
    bool flag(const QString& name) const;

private:
    struct Range
    {
        int begin = 0;
        int end = 0;
    };

    bool m_valid = false;
    QString m_root;
    // Every character of the document's text, in document order; an element's text content is a range of it.
    QString m_characters;
    QHash<QString, QVector<Range>> m_elements;
};
