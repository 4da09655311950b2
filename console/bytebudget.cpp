#include "bytebudget.h"

ByteBudget::ByteBudget(qint64 limit) : m_limit(limit) {}

bool ByteBudget::tryAdd(qint64 bytes)
{
    qint64 used = m_inUse.load();
    while (used == 0 || used + bytes <= m_limit) {
        if (m_inUse.compare_exchange_weak(used, used + bytes))
            return true;
    }
    return false;
}

bool ByteBudget::acquire(int index, qint64 bytes)
{
    // While no job waits, the bytes are counted without the lock: jobs of small files never queue here.
    if (m_waiters.load() == 0 && tryAdd(bytes))
        return true;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_waiting.insert(index);
    ++m_waiters;
    bool added = false;
    while (!m_stopped && !(added = *m_waiting.begin() == index && tryAdd(bytes)))
        m_freed.wait(lock);
    m_waiting.erase(index);
    --m_waiters;
    lock.unlock();
    // The next job in order may fit too.
    m_freed.notify_all();
    return added;
}

void ByteBudget::release(qint64 bytes)
{
    m_inUse -= bytes;
    if (m_waiters.load() > 0) {
        // Taken and let go so that a job between its look at the budget and its wait is not missed.
        {
            std::lock_guard<std::mutex> lock(m_mutex);
        }
        m_freed.notify_all();
    }
}

void ByteBudget::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_freed.notify_all();
}
