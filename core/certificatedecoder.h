// Certificate file bytes, as users and services hand them over (DER, bare Base64 or PEM text), decoded to a
// certificate.
#pragma once

#include "capihandles.h"

#include <QByteArray>

namespace certificatedecoder {

// Certificate bytes by their input forms: PEM text, bare Base64, else the bytes themselves as DER.
QByteArray der(const QByteArray& data);

// A new context of the certificate in the bytes (any of the forms above); empty when they hold none, with
// GetLastError telling why. Like CertCreateCertificateContext it reads the first DER element and leaves what follows.
CertContextHandle decode(const QByteArray& data);

}  // namespace certificatedecoder
