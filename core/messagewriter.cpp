/*
 * Encodes DER arriving in parts as raw DER, bare Base64 or armour, keeping bytes not yet encoded
 * in m_pending so that every Base64 line but the last covers exactly 48 bytes. write puts the
 * BEGIN line before the first part; finish flushes the remainder and, for armour, the END line.
 */
#include "messagewriter.h"

#include <QIODevice>

namespace {

// The bytes one line of 64 Base64 characters holds.
const int LineBytes = 48;

}  // namespace

MessageWriter::MessageWriter(QIODevice* out, MessageForm form, const QString& label)
    : m_out(out), m_form(form), m_label(label.toUtf8())
{
}

bool MessageWriter::put(const QByteArray& text)
{
    return m_out->write(text) == text.size();
}

bool MessageWriter::putLines(bool last)
{
    // Before the last call only whole 48-byte groups are encoded: with 100 bytes pending, 96
    // become two lines and 4 wait.
    const int whole = last ? m_pending.size() : m_pending.size() / LineBytes * LineBytes;
    if (whole == 0)
        return true;
    const QByteArray text = QByteArray::fromRawData(m_pending.constData(), whole).toBase64();
    QByteArray lines;
    lines.reserve(text.size() + text.size() / 32 + 2);
    for (int pos = 0; pos < text.size(); pos += 64) {
        // Armour puts CR LF before each line but the first, so its last line is ended by the END
        // line's leading CR LF; bare Base64 ends every line itself.
        if (!m_firstLine && m_form == MessageForm::Armored)
            lines.append("\r\n", 2);
        m_firstLine = false;
        lines.append(text.constData() + pos, qMin(64, text.size() - pos));
        if (m_form == MessageForm::Base64)
            lines.append("\r\n", 2);
    }
    m_pending.remove(0, whole);
    return put(lines);
}

bool MessageWriter::write(const QByteArray& der)
{
    if (m_form == MessageForm::Der)
        return put(der);
    if (!m_started && m_form == MessageForm::Armored) {
        m_started = true;
        if (!put("----- BEGIN " + m_label + " -----\r\n"))
            return false;
    }
    m_pending.append(der);
    return putLines(false);
}

bool MessageWriter::finish()
{
    if (m_form == MessageForm::Der)
        return true;
    if (!putLines(true))
        return false;
    return m_form != MessageForm::Armored || put("\r\n----- END " + m_label + " -----\r\n");
}
