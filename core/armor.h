// The three forms in which signed and encrypted messages come and go: DER, bare Base64 and armoured Base64.
#pragma once

#include <QByteArray>

enum class MessageForm
{
    Der,
    Base64,
    Armored
};

// Base64 of the bytes in lines of 64 characters joined by CR LF (no line break after the last line).
QByteArray base64Lines(const QByteArray& data);
// The same lines appended to what the buffer holds, joined by lineEnd.
void appendBase64Lines(QByteArray* out, const QByteArray& data, const QByteArray& lineEnd = "\r\n");

// Base64 decoding that skips every character outside the alphabet (padding included) and never fails.
QByteArray decodeBase64Lenient(const QByteArray& text);

// The DER of a signed message given in any form, and the form found.
QByteArray readSignedMessage(const QByteArray& input, MessageForm* form);

// A changed signed message in the form its input had ("PKCS7 SIGNED" armour for armoured input).
QByteArray writeSignedMessage(const QByteArray& der, MessageForm form);

// The DER of an armoured (or bare Base64) encrypted message that did not decrypt as DER: our own armour, or the
// PEM armour of openssl ("-----BEGIN CMS-----", "-----BEGIN PKCS7-----").
QByteArray readEncryptedMessage(const QByteArray& input);

// Where the eContent octets of a signed message in definite-length DER lie: false for other input (BER, no
// eContent, not a SignedData), so that a large content can be copied out of the message's DER exactly once.
bool encapsulatedContentRange(const QByteArray& der, int* offset, int* length);
