// A bounded queue of data blocks handed from one thread to another, so that reading, hashing and writing a large
// file go on at the same time in a fixed amount of memory.
#pragma once

#include <QByteArray>

#include <condition_variable>
#include <deque>
#include <mutex>

class BlockQueue
{
public:
    explicit BlockQueue(int capacity);

    // Adds a block, waiting while the queue is full; false when the queue was stopped (the block is dropped).
    bool push(QByteArray block);
    // The next block, waiting for one; false when the queue is finished and empty, or stopped.
    bool pop(QByteArray* block);
    // No more blocks will come: pop returns what is queued, then false.
    void finish();
    // The work is abandoned: both sides return false at once.
    void stop();

private:
    const int m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_blocks;
    bool m_finished = false;
    bool m_stopped = false;
};
