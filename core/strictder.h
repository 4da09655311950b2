// Canonical DER: the one encoding of a value that a strict decoder takes.
#pragma once

#include <QByteArray>

// True when `der` is exactly one element in canonical DER: definite lengths in their shortest form, constructed
// contents made of whole elements (a SET's in ascending order), no constructed form of a universal string type,
// and the primitive values of the universal types in their one valid form (BOOLEAN, INTEGER, ENUMERATED, BIT
// STRING, NULL, OBJECT IDENTIFIER, UTCTime, GeneralizedTime and the string types).
bool isStrictDer(const QByteArray& der);
