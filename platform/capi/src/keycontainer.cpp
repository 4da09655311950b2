#include "capi_core.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

namespace capi {

namespace {

const char kKeySuffix[] = ".key";

std::string keysFolder(bool machine)
{
    return scopeHome(machine) + "/keys";
}

// The machine containers of a user who may not write the machine folder (on a default install it belongs to root
// and nothing makes it): a folder of the user's own, looked in after the machine folder.
std::string usersMachineKeysFolder()
{
    return scopeHome(false) + "/machine-keys";
}

// The folder a new container of the scope goes to: the machine folder when this process may write it.
std::string newContainerFolder(bool machine)
{
    const std::string folder = keysFolder(machine);
    if (!machine || (ensureFolder(folder, 0700) && access(folder.c_str(), W_OK | X_OK) == 0))
        return folder;
    return usersMachineKeysFolder();
}

// The container's file where it is; empty when there is none.
std::string existingContainerPath(const std::string& name, bool machine)
{
    for (const std::string& folder : containerFolders(machine)) {
        const std::string path = folder + "/" + name + kKeySuffix;
        if (fileExists(path))
            return path;
    }
    return std::string();
}

std::string folderOf(const std::string& path)
{
    return path.substr(0, path.find_last_of('/'));
}

}  // namespace

std::vector<std::string> containerFolders(bool machine)
{
    if (!machine)
        return {keysFolder(false)};
    return {keysFolder(true), usersMachineKeysFolder()};
}

bool validContainerName(const std::string& name)
{
    return !name.empty() && name.size() <= 200 && name[0] != '.' && name.find('/') == std::string::npos
           && name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string containerPath(const std::string& name, bool machine)
{
    const std::string existing = existingContainerPath(name, machine);
    return existing.empty() ? newContainerFolder(machine) + "/" + name + kKeySuffix : existing;
}

bool containerExists(const std::string& name, bool machine)
{
    return validContainerName(name) && !existingContainerPath(name, machine).empty();
}

std::vector<std::string> listContainers(bool machine)
{
    std::vector<std::string> names;
    for (const std::string& folder : containerFolders(machine)) {
        for (const std::string& file : listFolder(folder, kKeySuffix)) {
            const std::string name = file.substr(0, file.size() - (sizeof kKeySuffix - 1));
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        }
    }
    return names;
}

bool createContainer(const std::string& name, bool machine)
{
    const std::string path = containerPath(name, machine);
    return ensureFolder(folderOf(path), 0700) && writeFileAtomic(path, std::vector<BYTE>(), 0600);
}

bool deleteContainer(const std::string& name, bool machine)
{
    const std::string path = existingContainerPath(name, machine);
    return !path.empty() && std::remove(path.c_str()) == 0;
}

namespace {

// Decoding a GOST key costs far more than reading its file, and signing a folder reads the same key once per
// file: the last decoded key of each container file is kept and reused while the file holds the same bytes.
struct DecodedKey
{
    DecodedKey() = default;
    DecodedKey(const DecodedKey&) = delete;
    DecodedKey& operator=(const DecodedKey&) = delete;
    ~DecodedKey() { EVP_PKEY_free(key); }

    std::vector<BYTE> pem;
    EVP_PKEY* key = nullptr;
};

std::mutex s_keyCacheMutex;

// Made on first use, after the engine is loaded, so it is destroyed before OpenSSL cleans up at exit.
std::map<std::string, DecodedKey>& keyCache()
{
    static std::map<std::string, DecodedKey> cache;
    return cache;
}

}  // namespace

EVP_PKEY* readContainerKey(const std::string& name, bool machine)
{
    ensureGostEngine();
    const std::string path = existingContainerPath(name, machine);
    std::vector<BYTE> pem;
    if (!readFileBytes(path, &pem) || pem.empty())
        return nullptr;
    std::lock_guard<std::mutex> lock(s_keyCacheMutex);
    DecodedKey& cached = keyCache()[path];
    if (cached.key && cached.pem == pem) {
        EVP_PKEY_up_ref(cached.key);
        return cached.key;
    }
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ERR_clear_error();
    if (!key)
        return nullptr;
    EVP_PKEY_free(cached.key);
    EVP_PKEY_up_ref(key);
    cached.key = key;
    cached.pem = std::move(pem);
    return key;
}

namespace {

bool writeAll(int fd, const std::vector<BYTE>& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return fsync(fd) == 0;
}

// Writes a key file into the keys folder as a file without a name (owner-only from its creation), which gets its
// name only once it is whole: a process killed on the way leaves no copy of the key behind. A new container takes
// its name directly and fails when the name exists; a replaced one is named beside it and renamed over it. Where the
// file system has no unnamed files, the named temporary file of writeFileAtomic is used.
bool writeKeyFile(const std::string& folder, const std::string& path, const std::vector<BYTE>& pem, bool replace)
{
    const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return false;
        if (!replace && fileExists(path)) {
            errno = EEXIST;
            return false;
        }
        return writeFileAtomic(path, pem, 0600);
    }
    // Locked before it has any name, so that a temporary name it gets is never taken for one a killed writer left.
    bool ok = flock(fd, LOCK_EX) == 0 && writeAll(fd, pem);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (ok && !replace) {
        ok = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
    } else if (ok) {
        std::string temp;
        bool linked = false;
        for (int attempt = 0; attempt < 100 && !linked; ++attempt) {
            temp = path + ".new" + std::to_string(getpid()) + "-" + std::to_string(attempt);
            linked = linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0;
            if (!linked && errno != EEXIST)
                break;
        }
        ok = linked && std::rename(temp.c_str(), path.c_str()) == 0;
        if (linked && !ok)
            unlink(temp.c_str());
    }
    const int error = errno;
    close(fd);
    errno = error;
    return ok;
}

}  // namespace

bool writeContainerKey(const std::string& name, bool machine, EVP_PKEY* key)
{
    return writeContainerKeyFile(name, machine, key, true);
}

bool writeContainerKeyFile(const std::string& name, bool machine, EVP_PKEY* key, bool replace)
{
    BIO* bio = BIO_new(BIO_s_mem());
    bool ok = PEM_write_bio_PKCS8PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    BUF_MEM* mem = nullptr;
    BIO_get_mem_ptr(bio, &mem);
    std::vector<BYTE> pem;
    if (ok && mem)
        pem.assign(mem->data, mem->data + mem->length);
    BIO_free(bio);
    ERR_clear_error();
    const std::string path = containerPath(name, machine);
    return ok && !pem.empty() && ensureFolder(folderOf(path), 0700) && writeKeyFile(folderOf(path), path, pem, replace);
}

BOOL importContainerKey(const std::string& container, bool machine, EVP_PKEY* key)
{
    if (!key || !validContainerName(container))
        return fail(static_cast<DWORD>(NTE_BAD_KEYSET_PARAM));
    if (containerExists(container, machine))
        return fail(static_cast<DWORD>(NTE_EXISTS));
    errno = 0;
    if (!writeContainerKeyFile(container, machine, key, false))
        return fail(static_cast<DWORD>(errno == EEXIST ? NTE_EXISTS : NTE_FAIL));
    return TRUE;
}

}  // namespace capi
