// Worker threads that check a folder's signature files ahead of the printing, within a memory budget.
#include "folderverification.h"

#include "cryptpluginimpl.h"
#include "gostengine.h"

#include <QFileInfo>
#include <QThread>

#include <sched.h>

#include <deque>

namespace {

// The signature files being checked at one time hold at most this many bytes.
constexpr qint64 BytesInFlight = qint64(256) << 20;
// A check holds a small signature file whole and reads a larger one in blocks, which hold about this many bytes.
constexpr qint64 HeldByLargeFile = qint64(8) << 20;
// Results wait for the printing at most this many per worker: enough that a worker or the printing held up for a
// moment (the machine busy with other programs) does not stop the other workers.
constexpr int ResultsPerWorker = 64;

}  // namespace

FolderVerification::FolderVerification(Check check, CryptPlugin* engine, int workers)
    : m_check(std::move(check)), m_engine(engine), m_workerCount(workers), m_budget(BytesInFlight)
{
}

FolderVerification::~FolderVerification()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_workAllowed.notify_all();
    m_budget.stop();
    for (std::thread& worker : m_workers)
        worker.join();
}

int FolderVerification::workerCount()
{
    // The processors this process may run on (taskset, cgroup cpusets), not all the machine's.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0)
        return CPU_COUNT(&allowed);
    return qMax(1, QThread::idealThreadCount());
}

void FolderVerification::add(const QVector<Job>& jobs)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const Job& job : jobs) {
            m_jobs.push_back(job);
            m_done.emplace_back();
        }
    }
    if (!m_workers.empty()) {
        m_workAllowed.notify_all();
    } else if (m_workerCount >= 2 && count() >= 2) {
        m_lookAhead = m_workerCount * ResultsPerWorker;
        // The workers use the engine at the same time: no curve is left for them to build.
        buildGostCurves();
        for (int i = 0; i < m_workerCount; ++i)
            m_workers.emplace_back([this]() { work(); });
    }
}

void FolderVerification::finish()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listed = true;
    }
    m_workAllowed.notify_all();
}

int FolderVerification::count() const
{
    return int(m_jobs.size());
}

void FolderVerification::work()
{
    // The engine keeps state of its own between calls: every thread has its own.
    CryptPluginImpl engine;
    std::deque<int> made;  // this worker's checks not let go yet, in order
    std::vector<SignatureCheck> done;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // The next job once it is listed and not too far ahead; the end once every job is taken.
        m_workAllowed.wait(
            lock, [this]() { return m_stop || (m_next < count() ? m_next < m_taken + m_lookAhead : m_listed); });
        if (m_stop || m_next >= count())
            return;
        const int index = m_next++;
        const Job job = m_jobs[size_t(index)];
        // The caller has printed every check before the one it took last.
        while (!made.empty() && made.front() < m_taken - 1) {
            done.push_back(std::move(*m_done[size_t(made.front())]));
            m_done[size_t(made.front())].reset();
            made.pop_front();
        }
        lock.unlock();
        done.clear();
        const qint64 bytes = qMin(QFileInfo(job.path).size(), HeldByLargeFile);
        if (!m_budget.acquire(index, bytes))
            return;
        SignatureCheck result = m_check(&engine, job.path, job.dataPath);
        m_budget.release(bytes);
        lock.lock();
        m_done[size_t(index)] = std::move(result);
        made.push_back(index);
        // Only the caller waits for a result, and only for one; it is woken when the lock is free for it.
        if (index == m_awaited) {
            lock.unlock();
            m_resultReady.notify_one();
            lock.lock();
        }
    }
}

const SignatureCheck& FolderVerification::take(int index)
{
    if (m_workers.empty()) {
        if (index > 0)
            m_done[size_t(index - 1)].reset();
        const Job& job = m_jobs[size_t(index)];
        m_done[size_t(index)] = m_check(m_engine, job.path, job.dataPath);
        return *m_done[size_t(index)];
    }
    const SignatureCheck* result = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_awaited = index;
        std::optional<SignatureCheck>& slot = m_done[size_t(index)];
        m_resultReady.wait(lock, [&slot]() { return slot.has_value(); });
        result = &*slot;
        m_taken = index + 1;
    }
    // The window ahead of the printing has moved by one job.
    m_workAllowed.notify_one();
    return *result;
}
