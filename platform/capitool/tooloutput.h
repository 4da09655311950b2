// Messages of capitool: results on stdout, failures on stderr.
#pragma once

#include "windows.h"

#include <string>

// Prints "capitool: <message>" on stderr and returns the failure exit code 1.
int failWith(const std::string& message);
// " (0x80092004)": a Windows error code for a message.
std::string codeText(DWORD code);
// ": permission denied (0x5)": why a change of a store failed, in words, then its code.
std::string reasonText(DWORD code);
