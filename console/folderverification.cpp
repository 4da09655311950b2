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
    : m_jobs(jobs), m_check(std::move(check)), m_engine(engine), m_done(size_t(jobs.size()))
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
    m_bytesFreed.notify_all();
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

bool FolderVerification::mayStart(int index, qint64 bytes) const
{
    return (m_waitingForBytes.empty() || *m_waitingForBytes.begin() == index)
           && (m_bytesInFlight == 0 || m_bytesInFlight + bytes <= BytesInFlight);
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
        lock.lock();
        if (!mayStart(index, bytes)) {
            m_waitingForBytes.insert(index);
            m_bytesFreed.wait(lock, [this, index, bytes]() { return m_stop || mayStart(index, bytes); });
            if (m_stop)
                return;
            m_waitingForBytes.erase(index);
            // The next job in order may be waiting for this one to start.
            m_bytesFreed.notify_all();
        }
        m_bytesInFlight += bytes;
        lock.unlock();
        SignatureCheck result = m_check(&engine, job.path, job.dataPath);
        lock.lock();
        m_done[size_t(index)] = std::move(result);
        made.push_back(index);
        m_bytesInFlight -= bytes;
        // Only the caller waits for a result, and only for one.
        if (index == m_awaited)
            m_resultReady.notify_one();
        if (bytes > 0)
            m_bytesFreed.notify_all();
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
