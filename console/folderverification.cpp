// Worker threads that check a folder's signature files ahead of the printing, within a memory budget.
#include "folderverification.h"

#include "cryptpluginimpl.h"
#include "gostengine.h"

#include <QFileInfo>
#include <QThread>

#include <sched.h>

#include <deque>

namespace {

// Signature files are read whole: the files being checked at one time stay within this many bytes.
constexpr qint64 BytesInFlight = qint64(256) << 20;
// Results wait for the printing at most this many per worker: enough that a worker or the printing held up for a
// moment (the machine busy with other programs) does not stop the other workers.
constexpr int ResultsPerWorker = 64;

}  // namespace

FolderVerification::FolderVerification(const QVector<Job>& jobs, Check check, CryptPlugin* engine, int workers)
    : m_jobs(jobs), m_check(std::move(check)), m_engine(engine), m_budget(BytesInFlight), m_done(size_t(jobs.size()))
{
    if (workers < 2 || jobs.size() < 2)
        return;
    m_lookAhead = workers * ResultsPerWorker;
    // The workers use the engine at the same time: no curve is left for them to build.
    buildGostCurves();
    for (int i = 0; i < workers; ++i)
        m_workers.emplace_back([this]() { work(); });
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

void FolderVerification::work()
{
    // The engine keeps state of its own between calls: every thread has its own.
    CryptPluginImpl engine;
    std::deque<int> made;  // this worker's checks not let go yet, in order
    std::vector<SignatureCheck> done;
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_workAllowed.wait(lock,
                           [this]() { return m_stop || m_next >= m_jobs.size() || m_next < m_taken + m_lookAhead; });
        if (m_stop || m_next >= m_jobs.size())
            return;
        const int index = m_next++;
        // The caller has printed every check before the one it took last.
        while (!made.empty() && made.front() < m_taken - 1) {
            done.push_back(std::move(*m_done[size_t(made.front())]));
            m_done[size_t(made.front())].reset();
            made.pop_front();
        }
        lock.unlock();
        done.clear();
        const Job& job = m_jobs.at(index);
        const qint64 bytes = QFileInfo(job.path).size();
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
    std::optional<SignatureCheck>& slot = m_done[size_t(index)];
    if (m_workers.empty()) {
        if (index > 0)
            m_done[size_t(index - 1)].reset();
        slot = m_check(m_engine, m_jobs.at(index).path, m_jobs.at(index).dataPath);
        return *slot;
    }
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_awaited = index;
        m_resultReady.wait(lock, [&slot]() { return slot.has_value(); });
        m_taken = index + 1;
    }
    // The window ahead of the printing has moved by one job.
    m_workAllowed.notify_one();
    return *slot;
}
