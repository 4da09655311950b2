// A SignedData in definite-length DER on a device that seeks, read without the content it holds: its head up to the
// content and its certificates and signers after it, the content itself skipped on the device. What verification
// against a content given apart needs of a message however large, in the memory of its signers.
#pragma once

#include <QByteArray>

class QIODevice;

namespace messageshell {

enum class Read
{
    Whole,  // *shell holds the message without its content
    Other,  // the message is not in that form: the device is back at its position, to be read another way
    Failed  // the device could not be read (its error says why)
};

// The message from the device's position, as DER without its encapsulated content (the content's type kept), into
// *shell. Other when the device does not seek or the message is not a SignedData whose content is one
// definite-length OCTET STRING (armour, Base64, BER with indefinite lengths, a message without content).
Read readWithoutContent(QIODevice* message, QByteArray* shell);

}  // namespace messageshell
