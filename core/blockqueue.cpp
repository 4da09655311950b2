/*
 * A bounded queue guarded by one mutex and one condition variable. Producers wait in push while
 * the queue is full, and consumers wait in pop while it is empty.
 */
#include "blockqueue.h"

#include <utility>

BlockQueue::BlockQueue(int capacity) : m_capacity(capacity) {}

bool BlockQueue::push(QByteArray block)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_stopped || static_cast<int>(m_blocks.size()) < m_capacity; });
    if (m_stopped)
        return false;
    m_blocks.push_back(std::move(block));
    // Both sides wait on the same condition variable, so every change wakes all waiters and each
    // rechecks its own predicate.
    m_changed.notify_all();
    return true;
}

bool BlockQueue::pop(QByteArray* block)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_stopped || m_finished || !m_blocks.empty(); });
    // After finish, the queued blocks still drain one by one. After stop, they are abandoned even
    // when some remain.
    if (m_stopped || m_blocks.empty())
        return false;
    *block = std::move(m_blocks.front());
    m_blocks.pop_front();
    m_changed.notify_all();
    return true;
}

void BlockQueue::finish()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_finished = true;
    m_changed.notify_all();
}

void BlockQueue::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    m_changed.notify_all();
}
