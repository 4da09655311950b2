// The registry dump carried by a getResult reply.
#pragma once

#include "soapreply.h"

#include <QByteArray>

// The bytes of the reply's registerZipArchive (Base64); empty when the element is missing, is not Base64 or does not
// hold a ZIP archive, so that nothing else is ever saved as a dump.
QByteArray dumpArchive(const SoapReply& reply);
