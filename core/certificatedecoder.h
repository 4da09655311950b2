// Certificate file bytes, as users and services hand them over (DER, bare Base64 or PEM text), decoded to a
// certificate.
#pragma once

#include "capihandles.h"

#include <QByteArray>

namespace certificatedecoder {

// Certificate bytes by their input forms: PEM text, bare Base64, else the bytes themselves as DER.
QByteArray der(const QByteArray& data);

// How many certificates the bytes hold: the certificate blocks of PEM text, else the DER certificates one after
// another (of the bytes or of their Base64). decode reads the first of them; a file that must name one certificate
// is refused when it holds more.
int certificateCount(const QByteArray& data);

// A new context of the certificate in the bytes (any of the forms above); empty when they hold none, with
// GetLastError telling why. Like CertCreateCertificateContext it reads the first DER element and leaves what follows.
CertContextHandle decode(const QByteArray& data);

}  // namespace certificatedecoder
