// Entry-name encodings: UTF-8 validation and the DOS Cyrillic code page 866.
#pragma once

#include <string>

namespace zipkit {

bool isValidUtf8(const std::string& bytes);
// Each byte as its code page 866 character, written as UTF-8.
std::string cp866ToUtf8(const std::string& bytes);

}  // namespace zipkit
