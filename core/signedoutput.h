// A changed signed message written back in the form its input came in, so that the program that wrote the input
// can read the result: DER, bare Base64, our own armour, or the PEM armour of openssl.
#pragma once

#include "armor.h"

#include <QByteArray>

// The DER of the changed message in the form of the input that readSignedMessage read as `form`. Input in openssl's
// PEM armour ("-----BEGIN CMS-----" or "-----BEGIN PKCS7-----") comes back in that armour with the same label:
// Base64 in lines of 64 characters, each line ended as the input's BEGIN line was ("\n" as openssl writes, or
// CR LF). A byte-order mark in front of a text input is kept in front of the output.
QByteArray writeSignedLikeInput(const QByteArray& input, const QByteArray& der, MessageForm form);
