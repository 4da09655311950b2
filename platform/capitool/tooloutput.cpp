#include "tooloutput.h"

#include <cstdio>

int failWith(const std::string& message)
{
    std::fprintf(stderr, "capitool: %s\n", message.c_str());
    return 1;
}

std::string codeText(DWORD code)
{
    char text[32];
    std::snprintf(text, sizeof text, " (0x%X)", static_cast<unsigned>(code));
    return text;
}
