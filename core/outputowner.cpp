/*
 * Hands out one shared OutputOwner per folder. A mutex-guarded static table maps each absolute
 * folder path to a weak pointer, so callers share the owner while any of them holds it. A new
 * owner, with its own locked temporary file, is made only once the last one is gone.
 */
#include "outputowner.h"

#include "outputtemporary.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <unistd.h>

#include <mutex>

std::shared_ptr<OutputOwner> OutputOwner::in(const QString& folder)
{
    static std::mutex mutex;
    static QHash<QString, std::weak_ptr<OutputOwner>> owners;
    std::lock_guard<std::mutex> lock(mutex);
    // Keyed by the absolute path, so relative and absolute spellings of one folder share an owner.
    const QString key = QFileInfo(folder).absoluteFilePath();
    if (std::shared_ptr<OutputOwner> live = owners.value(key).lock())
        return live;
    // Expired entries are pruned only on a miss, before a new owner is made.
    for (auto it = owners.begin(); it != owners.end();)
        it = it->expired() ? owners.erase(it) : std::next(it);
    QString path;
    const int fd = createOutputTemporary(key, &path);
    if (fd < 0)
        return nullptr;
    std::shared_ptr<OutputOwner> made(new OutputOwner(path, fd));
    owners.insert(key, made);
    return made;
}

OutputOwner::OutputOwner(const QString& path, int fd) : m_path(path), m_fd(fd) {}

OutputOwner::~OutputOwner()
{
    // Removed while its lock is still held.
    ::unlink(QFile::encodeName(m_path).constData());
    ::close(m_fd);
}
