// The process-wide cache of system store folders: each folder is read again only when it changed.
#include "capi_core.h"

#include <openssl/err.h>
#include <openssl/sha.h>

#include <sys/stat.h>
#include <time.h>

namespace capi {

namespace {

// Times closer than this to the moment of reading may be shared by a change made just after it (file systems
// keep times in coarse steps, some in whole seconds or two).
const time_t kRacySeconds = 2;

// What tells one state of a folder from another.
struct Stamp
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified = {};
    struct timespec changed = {};
    off_t size = 0;

    bool operator==(const Stamp& o) const
    {
        return exists == o.exists && device == o.device && inode == o.inode && modified.tv_sec == o.modified.tv_sec
               && modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec
               && changed.tv_nsec == o.changed.tv_nsec && size == o.size;
    }
    bool operator!=(const Stamp& o) const { return !(*this == o); }

    // Too recent to be trusted: a change right after the read could leave the folder with the same stamp.
    bool racy(time_t now) const
    {
        return exists && (modified.tv_sec + kRacySeconds >= now || changed.tv_sec + kRacySeconds >= now);
    }
};

Stamp stampOf(const std::string& folder)
{
    Stamp stamp;
    struct stat st;
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.modified = st.st_mtim;
    stamp.changed = st.st_ctim;
    stamp.size = st.st_size;
    return stamp;
}

struct Cached
{
    Stamp stamp;
    unsigned long generation = 0;
    FolderContents contents;
};

std::mutex& cacheMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, Cached>& cache()
{
    static std::map<std::string, Cached> folders;
    return folders;
}

std::atomic<unsigned long>& generation()
{
    static std::atomic<unsigned long> counter{0};
    return counter;
}

}  // namespace

std::shared_ptr<StoreEntry> readStoreEntry(const std::string& folder, const std::string& sha1)
{
    const std::string base = folder + "/" + sha1;
    std::vector<BYTE> der;
    if (!readFileBytes(base + ".cer", &der) || der.empty())
        return nullptr;
    auto entry = std::make_shared<StoreEntry>();
    entry->data = newCertData(der.data(), static_cast<DWORD>(der.size()));
    if (!entry->data)
        return nullptr;
    entry->sha1 = sha1;
    entry->props = std::make_shared<PropHolder>();
    std::vector<BYTE> text;
    if (readFileBytes(base + ".props", &text))
        entry->props->props = parseProps(std::string(text.begin(), text.end()));
    return entry;
}

namespace {

FolderContents readFolder(const std::string& folder, bool exists)
{
    auto certs = std::make_shared<EntryList>();
    auto crls = std::make_shared<CrlList>();
    if (exists) {
        for (const std::string& name : listFolder(folder, ".cer")) {
            if (auto entry = readStoreEntry(folder, name.substr(0, name.size() - 4)))
                certs->push_back(entry);
        }
        for (const std::string& name : listFolder(folder, ".crl")) {
            std::vector<BYTE> der;
            if (readFileBytes(folder + "/" + name, &der) && !der.empty())
                crls->push_back(std::make_shared<CrlItem>(std::move(der)));
        }
    }
    return FolderContents{certs, crls};
}

}  // namespace

CrlItem::CrlItem(std::vector<BYTE> bytes) : der(std::move(bytes))
{
    SHA256(der.data(), der.size(), digest.data());
    const BYTE* p = der.data();
    crl = d2i_X509_CRL(nullptr, &p, long(der.size()));
    ERR_clear_error();
}

CrlItem::~CrlItem()
{
    X509_CRL_free(crl);
}

FolderContents folderContents(const std::string& folder)
{
    // The generation and the stamp are taken before the folder is read: a write during the read changes one of
    // them, so what is kept is never taken for newer than it is.
    const unsigned long current = generation().load();
    const time_t now = time(nullptr);
    const Stamp before = stampOf(folder);
    {
        std::lock_guard<std::mutex> lock(cacheMutex());
        const auto found = cache().find(folder);
        if (found != cache().end() && found->second.generation == current && found->second.stamp == before)
            return found->second.contents;
    }
    const FolderContents contents = readFolder(folder, before.exists);
    std::lock_guard<std::mutex> lock(cacheMutex());
    if (before.racy(now) || stampOf(folder) != before)
        cache().erase(folder);
    else
        cache()[folder] = Cached{before, current, contents};
    return contents;
}

void folderWritten()
{
    ++generation();
}

}  // namespace capi
