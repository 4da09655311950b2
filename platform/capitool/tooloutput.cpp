/*
 * Builds capitool's failure messages. failWith prints them and yields exit code 1, while codeText
 * and reasonText make the suffixes appended to them.
 */
#include "tooloutput.h"

#include "wincrypt.h"

#include <cstdio>

int failWith(const std::string& message)
{
    std::fprintf(stderr, "capitool: %s\n", message.c_str());
    return 1;
}

std::string codeText(DWORD code)
{
    char text[32];
    // Uppercase hex without padding: 5 gives " (0x5)".
    std::snprintf(text, sizeof text, " (0x%X)", static_cast<unsigned>(code));
    return text;
}

std::string reasonText(DWORD code)
{
    // Any code other than the two handled below falls back to these words.
    std::string words = "cannot change its files";
    if (code == ERROR_ACCESS_DENIED)
        words = "permission denied";
    else if (code == static_cast<DWORD>(CRYPT_E_NOT_FOUND))
        words = "not found";
    return ": " + words + codeText(code);
}
