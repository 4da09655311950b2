// A budget of bytes that jobs running at once share: the signature files being checked at one time.
#pragma once

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

class ByteBudget
{
public:
    explicit ByteBudget(qint64 limit);

    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    // Waits until job `index` of `bytes` fits, then counts its bytes; false when stopped first. A job larger
    // than the whole budget runs alone. While jobs wait, they start in the order of their index.
    bool acquire(int index, qint64 bytes);
    void release(qint64 bytes);
    // Wakes every waiting job with false.
    void stop();

private:
    bool tryAdd(qint64 bytes);

    const qint64 m_limit;
    std::atomic<qint64> m_inUse{0};
    std::atomic<int> m_waiters{0};  // jobs in m_waiting, read without the mutex
    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::set<int> m_waiting;
    bool m_stopped = false;
};
