// Reply parsing over QXmlStreamReader: no DTD, no entity expansion, unique unprefixed look-ups.
#include "soapreply.h"

#include <QDateTime>
#include <QXmlStreamReader>

// Each element's text content is kept as a half-open range of offsets into m_characters, the whole
// document's text, so a parent's range also covers its children's text. For example,
// "<a>x<b>y</b></a>" gives b the range 1..2 ("y") and a the range 0..2 ("xy").
SoapReply::SoapReply(const QByteArray& body)
{
    QXmlStreamReader reader(body);
    // With namespace processing off, qualifiedName() keeps the prefix as written, so look-ups must
    // use the exact tag name.
    reader.setNamespaceProcessing(false);
    // The stack of open elements, each paired with the text offset where its content starts.
    QVector<QPair<QString, int>> open;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            // Returning here leaves m_valid false, so isValid() reports the reply as invalid.
            return;
        case QXmlStreamReader::StartElement:
            if (m_root.isEmpty())
                m_root = reader.qualifiedName().toString();
            open.append(qMakePair(reader.qualifiedName().toString(), m_characters.size()));
            break;
        case QXmlStreamReader::EndElement: {
            // The innermost open element closes here, and its range ends at the current text
            // length.
            const QPair<QString, int> element = open.takeLast();
            m_elements[element.first].append(Range{element.second, m_characters.size()});
            break;
        }
        case QXmlStreamReader::Characters:
            m_characters += reader.text();
            break;
        default:
            break;
        }
    }
    // A reply is valid only if it parsed without error, closed every element and held at least one
    // element.
    m_valid = !reader.hasError() && open.isEmpty() && !m_elements.isEmpty();
    if (!m_valid) {
        m_elements.clear();
        m_characters.clear();
        m_root.clear();
    }
}

bool SoapReply::isEnvelope() const
{
    // The root matches with or without a prefix, for example "soap:Envelope".
    return m_valid && (m_root == QLatin1String("Envelope") || m_root.endsWith(QLatin1String(":Envelope")));
}

bool SoapReply::has(const QString& name) const
{
    const auto it = m_elements.constFind(name);
    // A name that occurs twice counts as missing.
    return it != m_elements.constEnd() && it->size() == 1;
}

QString SoapReply::text(const QString& name) const
{
    if (!has(name))
        return QString();
    const Range range = m_elements.value(name).first();
    return m_characters.mid(range.begin, range.end - range.begin);
}

QString SoapReply::localTimeText(const QString& name) const
{
    bool ok = false;
    // Surrounding whitespace is trimmed before the number is parsed, so " 42 " is read as 42.
    const qint64 ms = text(name).trimmed().toLongLong(&ok);
    if (!ok)
        return QString();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

bool SoapReply::flag(const QString& name) const
{
    const QString value = text(name).trimmed();
    // "False", "0" and "" give false, while "no" or "2" give true.
    return !value.isEmpty() && value != QLatin1String("0")
           && value.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}
