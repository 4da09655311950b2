// capitool providers: the installed providers, the user's default of each type marked.
#include "capi_internal.h"
#include "commands.h"
#include "tooloutput.h"

#include <cstdio>

// Walks the providers by index until the enumeration reports ERROR_NO_MORE_ITEMS, which ends the
// loop with exit code 0. It prints one "type<TAB>name" line per provider. Any other failure stops
// with code 1. Operands and --store are rejected, and other options are ignored.
int providersCommand(const Options& options)
{
    if (!options.arguments.empty() || !options.store.empty())
        return failWith("providers takes no arguments");
    for (DWORD index = 0;; ++index) {
        DWORD type = 0;
        DWORD size = 0;
        // The first call passes no buffer and only learns the name's size in bytes, terminator
        // included.
        if (!CryptEnumProvidersW(index, nullptr, 0, &type, nullptr, &size)) {
            if (GetLastError() == ERROR_NO_MORE_ITEMS)
                return 0;
            return failWith("cannot list the providers" + codeText(GetLastError()));
        }
        // The size is in bytes, so it is divided into a count of char16_t.
        std::u16string name(size / sizeof(char16_t), u'\0');
        if (!CryptEnumProvidersW(index, nullptr, 0, &type, &name[0], &size))
            return failWith("cannot list the providers" + codeText(GetLastError()));
        // Drops the terminator and anything after it, so the name compares equal to the default's
        // name.
        name.resize(name.find(u'\0'));
        // A fixed 512-character buffer. If the default's name does not fit, or the type has no
        // user default, isDefault is false and no mark is printed.
        std::u16string chosen(512, u'\0');
        DWORD chosenSize = static_cast<DWORD>(chosen.size() * sizeof(char16_t));
        const bool isDefault = CryptGetDefaultProviderW(type, nullptr, CRYPT_USER_DEFAULT, &chosen[0], &chosenSize)
                               && chosen.substr(0, chosen.find(u'\0')) == name;
        std::printf("%u\t%s%s\n", static_cast<unsigned>(type), capi::toUtf8(name.c_str()).c_str(),
                    isDefault ? " (default)" : "");
    }
}
