#include "messagereader.h"

#include "messagefeed.h"

#include <QIODevice>

#include <cstring>

namespace {

// The position after the first armour BEGIN line ("-----" at the start of a line that holds "BEGIN") among the
// size bytes; -1 when there is none.
qint64 afterBeginLine(const char* text, qint64 size)
{
    for (qint64 line = 0; line < size;) {
        const char* end = static_cast<const char*>(std::memchr(text + line, '\n', static_cast<size_t>(size - line)));
        const qint64 next = end ? end - text + 1 : size;
        const QByteArray current = QByteArray::fromRawData(text + line, static_cast<int>(next - line));
        if (current.startsWith("-----") && current.contains("BEGIN"))
            return next;
        line = next;
    }
    return -1;
}

// True when the size bytes hold nothing but Base64 characters and blanks.
bool isBase64Text(const char* text, qint64 size)
{
    for (qint64 i = 0; i < size; ++i) {
        const char c = text[i];
        const bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+'
                            || c == '/' || c == '=' || c == '\r' || c == '\n' || c == ' ' || c == '\t';
        if (!base64)
            return false;
    }
    return true;
}

}  // namespace

MessageReader::MessageReader(QIODevice* in) : m_in(in) {}

void MessageReader::start(const char** text, qint64* size)
{
    const qint64 mark = sizeof Utf8ByteOrderMark - 1;
    if (!m_markSkipped && *size >= mark && std::memcmp(*text, Utf8ByteOrderMark, mark) == 0) {
        *text += mark;
        *size -= mark;
    }
    m_markSkipped = true;
    // The form is told by the first byte after the mark, which may come with the next read.
    if (*size <= 0)
        return;
    m_started = true;
    if (**text == 0x30) {
        m_form = MessageForm::Der;
        return;
    }
    // The text before an armour's BEGIN line is no part of the message; without one the whole text is Base64. Bytes
    // that are neither are read as DER, whose decoder says what is wrong with them.
    const qint64 body = afterBeginLine(*text, *size);
    if (body < 0 && !isBase64Text(*text, *size)) {
        m_form = MessageForm::Der;
        return;
    }
    m_form = body < 0 ? MessageForm::Base64 : MessageForm::Armored;
    if (body > 0) {
        *text += body;
        *size -= body;
    }
}

bool MessageReader::next(QByteArray* block)
{
    block->clear();
    while (block->isEmpty() && !m_ended) {
        if (m_raw.size() != messagefeed::ChunkSize)
            m_raw.resize(static_cast<int>(messagefeed::ChunkSize));
        const qint64 got = m_in->read(m_raw.data(), m_raw.size());
        if (got < 0)
            return false;
        const char* text = m_raw.constData();
        qint64 size = got;
        if (!m_started && size > 0)
            start(&text, &size);
        if (got == 0 || m_ended) {
            m_ended = true;
            if (m_form != MessageForm::Der)
                m_base64.finish(block);
            return true;
        }
        if (m_form == MessageForm::Der && text == m_raw.constData()) {
            // The block read is handed over as it is.
            block->swap(m_raw);
            block->resize(static_cast<int>(size));
            continue;
        }
        if (m_form == MessageForm::Der) {
            block->append(text, static_cast<int>(size));
            continue;
        }
        // An END line (or anything else with a dash) ends the Base64: what follows it is no part of the message.
        const char* dash = static_cast<const char*>(std::memchr(text, '-', static_cast<size_t>(size)));
        m_base64.decode(text, static_cast<int>(dash ? dash - text : size), block);
        if (dash) {
            m_base64.finish(block);
            m_ended = true;
        }
    }
    return true;
}
