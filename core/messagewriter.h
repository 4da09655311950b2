// A message written to a device as its DER comes in parts: as DER; as the bare Base64 of CryptBinaryToString
// (lines of 64 characters, each ended by CR LF); or in the armour of CryptPlugin::armor ("----- BEGIN <label> -----",
// Base64 lines of 64 characters joined by CR LF, "----- END <label> -----").
#pragma once

#include "armor.h"

#include <QByteArray>
#include <QString>

class QIODevice;

class MessageWriter
{
public:
    // The label is that of the armour.
    MessageWriter(QIODevice* out, MessageForm form, const QString& label = QString());

    // The next part of the DER; false when the device refuses it.
    bool write(const QByteArray& der);
    // The end of the message (the rest of the last line and the end line); false when the device refuses it.
    bool finish();

private:
    bool put(const QByteArray& text);
    // Base64 lines of the whole 48-byte groups of the pending bytes.
    bool putLines(bool last);

    QIODevice* m_out;
    MessageForm m_form;
    QByteArray m_label;
    QByteArray m_pending;  // DER bytes not yet encoded (fewer than one line's worth after each write)
    bool m_started = false;
    bool m_firstLine = true;
};
