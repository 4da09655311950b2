// Helpers shared by the name functions (names_*.cpp).
#pragma once

#include "capi_internal.h"

#include <string>

namespace capi {

// The text of an attribute value: directory strings as their text, other values as "#" and their DER in hex.
std::u16string attributeText(const ASN1_STRING* value);
// The name as CertNameToStrW writes it for the string type and flags.
std::u16string nameToString(const X509_NAME* name, DWORD strType);
// Windows' name output: the count with the terminating zero; a null buffer or zero size asks for it; a short
// buffer gets the text cut to fit.
DWORD copyNameOut(const std::u16string& text, LPWSTR psz, DWORD csz);

}  // namespace capi
