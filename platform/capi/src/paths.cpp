/*
 * Resolves where the library keeps its data, from environment variables with fixed fallbacks.
 * Provides file helpers: recursive folder creation, whole-file reads, and writes that replace a
 * file in one rename so readers see either the old or the new content. Folder listing filters by
 * suffix and orders results by modification time. Small SHA-1 and hex helpers sit alongside for
 * naming files by digest.
 */
#include "capi_core.h"

#include <openssl/sha.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace capi {

// Machine scope uses CAPI_MACHINE_HOME, else /var/lib/capi. User scope tries CAPI_HOME, then
// XDG_DATA_HOME/capi, then HOME/.local/share/capi. Empty variables count as unset, and with HOME
// unset the result is "/.local/share/capi".
std::string scopeHome(bool machine)
{
    if (machine) {
        const char* home = std::getenv("CAPI_MACHINE_HOME");
        return home && *home ? home : "/var/lib/capi";
    }
    const char* home = std::getenv("CAPI_HOME");
    if (home && *home)
        return home;
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data)
        return std::string(data) + "/capi";
    const char* user = std::getenv("HOME");
    return std::string(user ? user : "") + "/.local/share/capi";
}

bool ensureFolder(const std::string& path, unsigned mode)
{
    if (path.empty())
        return false;
    struct stat st;
    // An existing path succeeds only if it is a directory; a regular file of that name fails.
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const size_t slash = path.find_last_of('/');
    // Creates parents first. The slash > 0 test stops at the root, so "/a" does not recurse into
    // "".
    if (slash != std::string::npos && slash > 0 && !ensureFolder(path.substr(0, slash), mode))
        return false;
    // EEXIST is accepted because another process may create the folder between the stat and the
    // mkdir.
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        return false;
    // Applies the mode explicitly, since mkdir's mode is reduced by the umask.
    chmod(path.c_str(), mode);
    return true;
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool readFileBytes(const std::string& path, std::vector<BYTE>* out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    // The output is cleared only after the open succeeds, so a missing file leaves the vector as
    // it was.
    out->clear();
    BYTE buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out->insert(out->end(), buffer, buffer + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool writeFileAtomic(const std::string& path, const std::vector<BYTE>& data, unsigned mode)
{
    std::string temp = path + ".XXXXXX";
    // mkstemp replaces the XXXXXX in place, creating a unique file in the same folder, so the
    // rename stays within one filesystem.
    const int fd = mkstemp(&temp[0]);
    if (fd < 0)
        return false;
    // Held until the file is renamed: a temporary file that nobody holds is one a killed writer left.
    bool ok = flock(fd, LOCK_EX) == 0 && fchmod(fd, mode) == 0;
    size_t done = 0;
    while (ok && done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A zero-byte write counts as failure, so the loop cannot spin forever.
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // Data is flushed to disk before the rename, so the new name never points at a partly written
    // file.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok)
        ok = std::rename(temp.c_str(), path.c_str()) == 0;
    // Any failure removes the temporary file and leaves the target untouched.
    if (!ok)
        unlink(temp.c_str());
    return ok;
}

DIR* openFolder(const std::string& folder)
{
    // O_DIRECTORY refuses non-directories. Once fdopendir succeeds the descriptor belongs to the
    // DIR and is closed by closedir.
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* dir = fdopendir(fd);
    if (!dir)
        close(fd);
    return dir;
}

std::vector<std::string> listFolder(const std::string& folder, const std::string& suffix)
{
    struct Item
    {
        std::string name;
        struct timespec mtime;
    };
    std::vector<Item> items;
    DIR* dir = openFolder(folder);
    if (!dir)
        return {};
    while (struct dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // A name must be strictly longer than the suffix, so a file named just ".cer" is skipped.
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        struct stat st;
        if (stat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        items.push_back({name, st.st_mtim});
    }
    closedir(dir);
    // Oldest first, comparing seconds, then nanoseconds, then name, so equal times still give a
    // stable order. Returned names are bare, without the folder.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.mtime.tv_sec != b.mtime.tv_sec)
            return a.mtime.tv_sec < b.mtime.tv_sec;
        if (a.mtime.tv_nsec != b.mtime.tv_nsec)
            return a.mtime.tv_nsec < b.mtime.tv_nsec;
        return a.name < b.name;
    });
    std::vector<std::string> names;
    for (const Item& item : items)
        names.push_back(item.name);
    return names;
}

std::vector<BYTE> sha1Of(const BYTE* data, size_t len)
{
    std::vector<BYTE> digest(SHA_DIGEST_LENGTH);
    SHA1(data, len, digest.data());
    return digest;
}

std::string toHex(const BYTE* data, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(len * 2);
    for (size_t i = 0; i < len; ++i) {
        // Lowercase, two characters per byte: {0x0A, 0xFF} gives "0aff".
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 15];
    }
    return hex;
}

}  // namespace capi
