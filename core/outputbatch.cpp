#include "outputbatch.h"

#include "descriptorwriter.h"
#include "filesync.h"
#include "outputfile.h"
#include "outputowner.h"
#include "outputtemporary.h"
#include "writefailure.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

namespace {

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// Calls fn(fd) on an open read-only descriptor of the path; false when it cannot be opened or fn fails.
template <typename Fn>
bool withDescriptor(const QString& path, int flags, Fn fn)
{
    const int fd = ::open(encoded(path).constData(), flags | O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fn(fd);
    ::close(fd);
    return ok;
}

// Files synced at the same time: the file system writes the journal of concurrent syncs in one commit, where files
// synced one after the other wait for a commit each.
const int SyncsAtOnce = 32;

// Syncs the data of the files at the paths: 0 or the system error of each. Each file is synced on its own, as a sync
// of the whole file system would also wait for every other writer's data on it.
std::vector<int> syncedData(const QStringList& paths)
{
    std::vector<int> failures(static_cast<size_t>(paths.size()), 0);
    std::atomic<int> next{0};
    const auto syncSome = [&] {
        for (int i = next++; i < paths.size(); i = next++) {
            int failure = 0;
            const bool synced = withDescriptor(paths.at(i), 0, [&failure](int fd) {
                failure = syncFileData(fd) == 0 ? 0 : errno;
                return failure == 0;
            });
            failures[static_cast<size_t>(i)] = synced ? 0 : (failure != 0 ? failure : errno);
        }
    };
    std::vector<std::thread> helpers;
    for (int i = 1; i < std::min(SyncsAtOnce, static_cast<int>(paths.size())); ++i)
        helpers.emplace_back(syncSome);
    syncSome();
    for (std::thread& helper : helpers)
        helper.join();
    return failures;
}

}  // namespace

OutputBatch::OutputBatch() = default;

OutputBatch::~OutputBatch()
{
    dropOpen();
    for (const Entry& entry : qAsConst(m_entries))
        ::unlink(encoded(entry.temp).constData());
    m_owners.clear();
}

bool OutputBatch::add(const QString& path, const QByteArray& data, QString* error, bool* opened)
{
    if (opened)
        *opened = false;
    QIODevice* device = begin(path, error);
    if (!device)
        return false;
    if (opened)
        *opened = true;
    // A failed write is reported by finish, with its reason.
    device->write(data);
    return finish(error);
}

QIODevice* OutputBatch::begin(const QString& path, QString* error)
{
    dropOpen();
    const QString target = outputTarget(path);
    struct stat existing;
    const bool exists = ::stat(encoded(target).constData(), &existing) == 0;
    if (!exists && errno != ENOENT) {
        if (error)
            *error = writeFailureReason(errno);
        return nullptr;
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        auto direct = std::make_unique<OutputFile>(path);
        if (!direct->open(error))
            return nullptr;
        m_direct = std::move(direct);
        return m_direct->device();
    }
    if (exists && ::access(encoded(target).constData(), W_OK) != 0) {
        if (error)
            *error = existingFileRefusal(errno);
        return nullptr;
    }

    const QString folder = QFileInfo(target).absolutePath();
    std::shared_ptr<OutputOwner>& owner = m_owners[folder];
    if (!owner)
        owner = OutputOwner::in(folder);
    QString temp;
    const int fd = owner ? createOutputTemporary(folder, &temp, owner->path()) : -1;
    if (fd < 0) {
        if (error)
            *error = writeFailureReason(errno);
        return nullptr;
    }
    m_fd = fd;
    m_open = {path, target, folder, temp};
    m_keepMode = exists;
    m_mode = existing.st_mode & 07777;
    m_writer = std::make_unique<DescriptorWriter>(fd);
    return m_writer.get();
}

bool OutputBatch::finish(QString* error)
{
    if (m_direct) {
        const bool committed = m_direct->commit(error);
        m_direct.reset();
        return committed;
    }
    if (!m_writer)
        return false;
    bool ok = m_writer->writePending();
    int code = m_writer->failure();
    m_writer.reset();
    if (ok && m_keepMode && ::fchmod(m_fd, m_mode) != 0) {
        ok = false;
        code = errno;
    }
    if (::close(m_fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    m_fd = -1;
    if (!ok) {
        ::unlink(encoded(m_open.temp).constData());
        if (error)
            *error = writeFailureReason(code);
        return false;
    }
    m_entries.append(m_open);
    m_pending.insert(m_open.target, m_open.temp);
    return true;
}

QString OutputBatch::writeFailure() const
{
    if (m_direct)
        return m_direct->writeFailure();
    return m_writer && m_writer->failure() ? writeFailureReason(m_writer->failure()) : QString();
}

void OutputBatch::dropOpen()
{
    m_direct.reset();
    if (!m_writer)
        return;
    m_writer.reset();
    ::close(m_fd);
    m_fd = -1;
    ::unlink(encoded(m_open.temp).constData());
}

QString OutputBatch::pending(const QString& path) const
{
    const auto found = m_pending.constFind(outputTarget(path));
    return found == m_pending.constEnd() ? QString() : found.value();
}

bool OutputBatch::commit(QStringList* failed, QStringList* reasons)
{
    dropOpen();
    if (failed)
        failed->clear();
    if (reasons)
        reasons->clear();
    // Every temporary file is durable before any of them takes a target's name, so that a system that stops during
    // the renames leaves each target as it was or wholly replaced. One that cannot be synced is not put in place.
    QStringList temps;
    QSet<QString> folders;
    for (const Entry& entry : qAsConst(m_entries)) {
        temps.append(entry.temp);
        folders.insert(entry.folder);
    }
    const std::vector<int> syncFailures = syncedData(temps);

    bool ok = true;
    for (int i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries.at(i);
        int failure = syncFailures[static_cast<size_t>(i)];
        if (failure == 0 && ::rename(encoded(entry.temp).constData(), encoded(entry.target).constData()) != 0)
            failure = errno;
        if (failure != 0) {
            ::unlink(encoded(entry.temp).constData());
            ok = false;
            if (failed)
                failed->append(entry.path);
            if (reasons)
                reasons->append(writeFailureReason(failure));
        }
    }
    m_entries.clear();
    m_pending.clear();
    // The new names are durable once each folder is synced.
    for (const QString& folder : qAsConst(folders))
        withDescriptor(folder, O_DIRECTORY, [](int fd) { return ::fsync(fd) == 0; });
    m_owners.clear();
    return ok;
}
