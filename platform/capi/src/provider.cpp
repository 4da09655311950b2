/*
 * Keeps, for each provider type, which cryptographic provider names are offered and which one is
 * the default, all in tab-separated text files. It exposes this through CryptEnumProvidersW,
 * CryptGetDefaultProviderW and CryptSetProviderExW. Every call reads the files again, so nothing
 * is cached between calls. The offered list comes from providers.conf in the machine scope, or
 * from three built-in entries when that file is missing. Each scope has its own defaults file, and
 * a default there counts only while its name is still offered.
 */
#include "capi_core.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace capi {

namespace {

// Appended to a scope's home folder, so the user scope and the machine scope each have their own
// defaults file.
const char kDefaultsFile[] = "/provider-defaults.conf";

// "type<TAB>name" lines; blank lines and lines starting with '#' are skipped.
std::vector<ProviderEntry> readProviderLines(const std::string& path, bool* exists)
{
    std::vector<ProviderEntry> entries;
    std::ifstream in(path);
    // Set before any line is read, so it tells only whether the file could be opened; a readable
    // empty file still counts as present.
    if (exists)
        *exists = in.is_open();
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        const size_t tab = line.find('\t');
        // A line with no tab, or with nothing after the tab, is skipped, so every kept entry has a
        // non-empty name.
        if (tab == std::string::npos || tab + 1 >= line.size())
            continue;
        char* end = nullptr;
        const unsigned long type = std::strtoul(line.c_str(), &end, 10);
        // strtoul must stop exactly at the tab: "75\tName" gives type 75, while "75x\tName" or
        // "\tName" stop elsewhere and are skipped, as is type 0.
        if (end != line.c_str() + tab || type == 0)
            continue;
        entries.push_back({static_cast<DWORD>(type), line.substr(tab + 1)});
    }
    return entries;
}

std::string defaultsPath(bool user)
{
    // scopeHome takes true for the machine scope, as openSystemStore passes machine, hence the
    // negation of user.
    return scopeHome(!user) + kDefaultsFile;
}

// Returns the first entry of the type in that scope's file, or an empty string when there is no
// such entry or no file.
std::string chosenDefault(DWORD type, bool user)
{
    for (const ProviderEntry& entry : readProviderLines(defaultsPath(user), nullptr)) {
        if (entry.type == type)
            return entry.name;
    }
    return std::string();
}

bool offered(const std::string& name, DWORD type)
{
    for (const ProviderEntry& entry : offeredProviders()) {
        if (entry.type == type && entry.name == name)
            return true;
    }
    return false;
}

// Writes the defaults file of a scope with the type's entry replaced (or removed when name is empty).
bool writeDefault(DWORD type, const std::string& name, bool user)
{
    std::ostringstream out;
    // Entries of every other type are kept in their order, and all old entries of this type are
    // dropped. The file therefore ends with at most one entry per type, with the new one last.
    for (const ProviderEntry& entry : readProviderLines(defaultsPath(user), nullptr)) {
        if (entry.type != type)
            out << entry.type << '\t' << entry.name << '\n';
    }
    if (!name.empty())
        out << type << '\t' << name << '\n';
    const std::string text = out.str();
    // The folder is created first, readable only by its owner in the user scope; the file is then
    // replaced atomically.
    return ensureFolder(scopeHome(!user), user ? 0700 : 0755)
           && writeFileAtomic(defaultsPath(user), std::vector<BYTE>(text.begin(), text.end()), 0644);
}

}  // namespace

std::vector<ProviderEntry> offeredProviders()
{
    bool exists = false;
    std::vector<ProviderEntry> entries = readProviderLines(scopeHome(true) + "/providers.conf", &exists);
    // An existing file replaces the built-ins entirely, even when it is empty; only a missing file
    // falls back to them.
    if (exists)
        return entries;
    return {{PROV_GOST_2001_DH, "GOST R 34.10-2001 Software Provider"},
            {PROV_GOST_2012_256, "GOST R 34.10-2012 Software Provider"},
            {PROV_GOST_2012_512, "GOST R 34.10-2012 Strong Software Provider"}};
}

std::string defaultProviderName(DWORD type, bool user)
{
    // A user lookup tries the user's choice, then the machine's, then the first offered provider
    // of the type. A machine lookup starts at the second step. A stored name that is no longer
    // offered is passed over.
    if (user) {
        const std::string name = chosenDefault(type, true);
        if (!name.empty() && offered(name, type))
            return name;
    }
    const std::string machineName = chosenDefault(type, false);
    if (!machineName.empty() && offered(machineName, type))
        return machineName;
    for (const ProviderEntry& entry : offeredProviders()) {
        if (entry.type == type)
            return entry.name;
    }
    return std::string();
}

}  // namespace capi

using namespace capi;

namespace {

BOOL wideOut(const std::string& utf8, LPWSTR buffer, DWORD* pcb)
{
    const std::u16string wide = toUtf16(utf8);
    // The byte count includes the terminating UTF-16 unit, so "abc" is passed as 8 bytes.
    return copyOut(wide.c_str(), (wide.size() + 1) * sizeof(char16_t), buffer, pcb);
}

}  // namespace

BOOL CryptEnumProvidersW(DWORD dwIndex, DWORD* pdwReserved, DWORD dwFlags, DWORD* pdwProvType, LPWSTR szProvName,
                         DWORD* pcbProvName)
{
    if (pdwReserved || dwFlags || !pcbProvName)
        return fail(ERROR_INVALID_PARAMETER);
    // The list is read again on each call, so indices stay consistent across an enumeration only
    // while providers.conf is unchanged. With the built-in list, index 3 fails with
    // ERROR_NO_MORE_ITEMS.
    const std::vector<ProviderEntry> providers = offeredProviders();
    if (dwIndex >= providers.size())
        return fail(ERROR_NO_MORE_ITEMS);
    if (pdwProvType)
        *pdwProvType = providers[dwIndex].type;
    return wideOut(providers[dwIndex].name, szProvName, pcbProvName);
}

BOOL CryptGetDefaultProviderW(DWORD dwProvType, DWORD* pdwReserved, DWORD dwFlags, LPWSTR pszProvName,
                              DWORD* pcbProvName)
{
    if (pdwReserved || !pcbProvName)
        return fail(ERROR_INVALID_PARAMETER);
    // Exactly one scope flag is accepted; zero flags, both flags or any other value is
    // NTE_BAD_FLAGS.
    if (dwFlags != CRYPT_USER_DEFAULT && dwFlags != CRYPT_MACHINE_DEFAULT)
        return fail(static_cast<DWORD>(NTE_BAD_FLAGS));
    const std::string name = defaultProviderName(dwProvType, dwFlags == CRYPT_USER_DEFAULT);
    if (name.empty())
        return fail(static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF));
    return wideOut(name, pszProvName, pcbProvName);
}

BOOL CryptSetProviderExW(LPCWSTR pszProvName, DWORD dwProvType, DWORD* pdwReserved, DWORD dwFlags)
{
    if (pdwReserved)
        return fail(ERROR_INVALID_PARAMETER);
    // scope keeps only the two scope bits, so both set or neither fails. Any bit other than those
    // and CRYPT_DELETE_DEFAULT fails too.
    const DWORD scope = dwFlags & (CRYPT_USER_DEFAULT | CRYPT_MACHINE_DEFAULT);
    if ((scope != CRYPT_USER_DEFAULT && scope != CRYPT_MACHINE_DEFAULT)
        || (dwFlags & ~(CRYPT_USER_DEFAULT | CRYPT_MACHINE_DEFAULT | CRYPT_DELETE_DEFAULT)))
        return fail(static_cast<DWORD>(NTE_BAD_FLAGS));
    const bool user = scope == CRYPT_USER_DEFAULT;
    std::string name;
    // With CRYPT_DELETE_DEFAULT the name is ignored and left empty, which makes writeDefault
    // remove the type's entry. Otherwise the name must be one that is offered for that type.
    if (!(dwFlags & CRYPT_DELETE_DEFAULT)) {
        if (!pszProvName)
            return fail(ERROR_INVALID_PARAMETER);
        name = toUtf8(pszProvName);
        if (!offered(name, dwProvType))
            return fail(static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF));
    }
    // Any failure to create the folder or to write the file is reported as ERROR_ACCESS_DENIED.
    if (!writeDefault(dwProvType, name, user))
        return fail(ERROR_ACCESS_DENIED);
    return TRUE;
}
