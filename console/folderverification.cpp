// Worker threads that check a folder's signature files ahead of the printing, within a memory budget.
#include "folderverification.h"

#include "cryptpluginimpl.h"

#include <QFileInfo>
#include <QThread>

#include <algorithm>

namespace {

// Signature files are read whole: the files being checked at one time stay within this many bytes.
constexpr qint64 BytesInFlight = qint64(256) << 20;
// Results wait for the printing at most this many per worker.
constexpr int ResultsPerWorker = 4;
constexpr int MaxWorkers = 8;

}  // namespace

FolderVerification::FolderVerification(const QVector<Job>& jobs, Check check, CryptPlugin* engine, int workers)
    : m_jobs(jobs), m_check(std::move(check)), m_engine(engine), m_done(size_t(jobs.size()))
{
    if (workers < 2 || jobs.size() < 2)
        return;
    m_sizes.reserve(size_t(jobs.size()));
    for (const Job& job : m_jobs)
        m_sizes.push_back(QFileInfo(job.path).size());
    m_lookAhead = workers * ResultsPerWorker;
    for (int i = 0; i < workers; ++i)
        m_workers.emplace_back([this]() { work(); });
}

FolderVerification::~FolderVerification()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

int FolderVerification::workerCount()
{
    return std::clamp(QThread::idealThreadCount(), 1, MaxWorkers);
}

bool FolderVerification::mayStart(int index) const
{
    return index < m_taken + m_lookAhead
           && (m_bytesInFlight == 0 || m_bytesInFlight + m_sizes[size_t(index)] <= BytesInFlight);
}

void FolderVerification::work()
{
    // The engine keeps state of its own between calls: every thread has its own.
    CryptPluginImpl engine;
    for (;;) {
        int index = 0;
        qint64 bytes = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this]() { return m_stop || m_next >= m_jobs.size() || mayStart(m_next); });
            if (m_stop || m_next >= m_jobs.size())
                return;
            index = m_next++;
            bytes = m_sizes[size_t(index)];
            m_bytesInFlight += bytes;
        }
        SignatureCheck result = m_check(&engine, m_jobs.at(index).path, m_jobs.at(index).dataPath);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done[size_t(index)] = std::move(result);
            m_bytesInFlight -= bytes;
        }
        m_changed.notify_all();
    }
}

SignatureCheck FolderVerification::take(int index)
{
    if (m_workers.empty())
        return m_check(m_engine, m_jobs.at(index).path, m_jobs.at(index).dataPath);
    SignatureCheck result;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this, index]() { return m_done[size_t(index)].has_value(); });
        result = std::move(*m_done[size_t(index)]);
        m_done[size_t(index)].reset();
        m_taken = index + 1;
    }
    m_changed.notify_all();
    return result;
}
