// The attribute keys of X.500 name strings (CertStrToNameW, CertNameToStrW) and the value types they get.
#pragma once

#include "capi_internal.h"

#include <string>

namespace capi {

// The OID of a key ("CN", "st", "OID.1.2.3", "1.2.3"); empty when the key is not known or not a valid OID.
std::string x500KeyOid(const std::u16string& key);
// The key written for an OID ("CN", "S", ...), or "OID." followed by the dotted OID when it has none.
std::u16string x500KeyOfOid(const std::string& oid);

}  // namespace capi
