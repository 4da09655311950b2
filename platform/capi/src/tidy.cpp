// What a killed writer left behind: temporary files of atomic writes (store files, key files) and the key containers
// of imports that ended before their certificate was in a store. Each writer holds a lock on its temporary file and
// its import mark while it works, so only what no live process holds is removed.
#include "capi_core.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>

namespace capi {

namespace {

// A temporary file is taken for left behind only when it is also this old: a writer locks its file right after
// making it, and this covers the moment in between.
const time_t kStaleSeconds = 2;
const char kUserMark[] = ".user";
const char kMachineMark[] = ".machine";

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "<file>.XXXXXX" of writeFileAtomic and "<file>.new<pid>-<n>" of a replaced key, for the files of stores and key
// folders.
bool isTemporaryName(const std::string& name)
{
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    const std::string stem = name.substr(0, dot), tail = name.substr(dot + 1);
    if (!endsWith(stem, ".cer") && !endsWith(stem, ".props") && !endsWith(stem, ".crl") && !endsWith(stem, ".key"))
        return false;
    bool alnum = tail.size() == 6;
    for (char c : tail)
        alnum = alnum && std::isalnum(static_cast<unsigned char>(c));
    const bool replaced = tail.compare(0, 3, "new") == 0 && tail.size() > 3
                          && tail.find_first_not_of("0123456789-", 3) == std::string::npos;
    return alnum || replaced;
}

// An open descriptor with an exclusive lock on the file, or -1 when another process holds a lock on it (or it is
// gone). The lock goes with the descriptor.
int lockIfFree(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = openFolder(folder)) {
        while (struct dirent* e = readdir(dir)) {
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        }
        closedir(dir);
    }
    return names;
}

void removeStaleTemporaries(const std::string& folder)
{
    const time_t now = std::time(nullptr);
    for (const std::string& name : namesIn(folder)) {
        if (!isTemporaryName(name))
            continue;
        const std::string path = folder + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || now - st.st_mtime < kStaleSeconds)
            continue;
        const int fd = lockIfFree(path);
        if (fd < 0)
            continue;
        unlink(path.c_str());
        close(fd);
    }
}

std::string marksFolder()
{
    return scopeHome(false) + "/importing";
}

// Whether a certificate of a store of either scope links to the container.
bool containerLinked(const std::string& container)
{
    const std::u16string wanted = toUtf16(container);
    for (bool machine : {false, true}) {
        const std::string stores = scopeHome(machine) + "/stores";
        for (const std::string& store : namesIn(stores)) {
            const std::string folder = stores + "/" + store;
            for (const std::string& name : namesIn(folder)) {
                if (!endsWith(name, ".props"))
                    continue;
                const std::string base = folder + "/" + name.substr(0, name.size() - 6);
                std::vector<BYTE> text;
                if (!fileExists(base + ".cer") || !readFileBytes(base + ".props", &text))
                    continue;
                const CertProps props = parseProps(std::string(text.begin(), text.end()));
                if (props.hasKeyLink && props.keyLink.container == wanted)
                    return true;
            }
        }
    }
    return false;
}

// The containers of imports that ended before a certificate linked them, with their marks.
void removeKilledImports()
{
    const std::string folder = marksFolder();
    for (const std::string& name : namesIn(folder)) {
        const bool machine = endsWith(name, kMachineMark);
        if (!machine && !endsWith(name, kUserMark))
            continue;
        const std::string path = folder + "/" + name;
        const int fd = lockIfFree(path);
        if (fd < 0)
            continue;
        const std::string container = name.substr(0, name.find_last_of('.'));
        if (containerExists(container, machine) && !containerLinked(container))
            deleteContainer(container, machine);
        unlink(path.c_str());
        close(fd);
    }
}

}  // namespace

void tidyAfterKilledWriters(const std::string& storeFolder, bool machine)
{
    static std::mutex mutex;
    static std::set<std::string> done;
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& folder : containerFolders(machine)) {
        if (done.insert(folder).second)
            removeStaleTemporaries(folder);
    }
    if (done.insert(storeFolder).second)
        removeStaleTemporaries(storeFolder);
    if (done.insert(marksFolder()).second)
        removeKilledImports();
}

ImportMark::~ImportMark()
{
    finish();
}

bool ImportMark::begin(const std::string& container, bool machine)
{
    finish();
    const std::string folder = marksFolder();
    if (!ensureFolder(folder, 0700))
        return false;
    m_path = folder + "/" + container + (machine ? kMachineMark : kUserMark);
    m_fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (m_fd < 0 || flock(m_fd, LOCK_EX) != 0) {
        finish();
        return false;
    }
    return true;
}

void ImportMark::finish()
{
    if (m_fd < 0)
        return;
    unlink(m_path.c_str());
    close(m_fd);
    m_fd = -1;
}

}  // namespace capi
