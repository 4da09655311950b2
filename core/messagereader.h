// A signed or encrypted message read from a device as DER in blocks, whatever its form: DER as it is; the armour
// of this program, openssl's PEM armour or bare Base64 decoded as it is read (a leading byte-order mark skipped).
// Memory stays one block whatever the size of the message.
#pragma once

#include "armor.h"
#include "base64stream.h"

#include <QByteArray>

class QIODevice;

class MessageReader
{
public:
    explicit MessageReader(QIODevice* in);

    // The next DER bytes, or none at the end of the message. False when the device cannot be read.
    bool next(QByteArray* block);
    // The form found (after the first block).
    MessageForm form() const { return m_form; }

private:
    void start(const char** text, qint64* size);

    QIODevice* m_in;
    QByteArray m_raw;
    Base64Stream m_base64;
    MessageForm m_form = MessageForm::Der;
    bool m_markSkipped = false;
    bool m_started = false;
    bool m_ended = false;
};
