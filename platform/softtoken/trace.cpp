// Call trace of the software token: one line per call, appended to $SOFTTOKEN_TRACE.
#include "softtoken.h"

#include <cstdio>
#include <cstdlib>

namespace softtoken {

std::string hex(CK_ULONG value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

CK_RV trace(const std::string& call, CK_RV rv)
{
    const char* path = std::getenv("SOFTTOKEN_TRACE");
    if (!path || !*path)
        return rv;
    if (FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s -> %s\n", call.c_str(), hex(rv).c_str());
        std::fclose(file);
    }
    return rv;
}

}  // namespace softtoken
