// The signature files of a folder checked on worker threads, each with an engine of its own, and handed out in the
// folder's order: the folder is checked on every core while its report reads as if the files were checked one after
// another.
#pragma once

#include "signaturecheck.h"

#include <QString>
#include <QVector>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

class CryptPlugin;

class FolderVerification
{
public:
    struct Job
    {
        QString path;      // the signature file
        QString dataPath;  // its data file: a missing, unreadable or empty one makes it verified as attached
    };
    using Check = std::function<SignatureCheck(CryptPlugin* engine, const QString& path, const QString& dataPath)>;

    // Starts `workers` threads on the jobs; with fewer than two, nothing runs ahead and take() checks each job
    // with `engine` on the caller's thread.
    FolderVerification(const QVector<Job>& jobs, Check check, CryptPlugin* engine, int workers);
    // Waits for the checks under way; jobs not started yet are not started.
    ~FolderVerification();

    FolderVerification(const FolderVerification&) = delete;
    FolderVerification& operator=(const FolderVerification&) = delete;

    // The check of job `index` once it is done, valid until the next take. Jobs are taken once each, in order.
    const SignatureCheck& take(int index);

    // The threads for a folder run: the processors the process may use.
    static int workerCount();

private:
    // Takes the jobs in order, each when it is not too far ahead of the one the caller waits for, and checks it
    // once it may start (a file larger than the budget is checked alone).
    void work();
    // A job of that many bytes may start: no job before it waits for room, and the files being checked with it
    // are within the memory budget. Called with the mutex held.
    bool mayStart(int index, qint64 bytes) const;

    QVector<Job> m_jobs;
    Check m_check;
    CryptPlugin* m_engine;
    int m_lookAhead = 0;

    std::mutex m_mutex;
    std::condition_variable m_workAllowed;  // workers wait for a job they may take
    std::condition_variable m_bytesFreed;   // a worker waits for room in the memory budget
    std::condition_variable m_resultReady;  // the caller waits for the result of m_awaited
    // The checks done and not yet let go: a check is let go by the worker that made it (its memory goes back to
    // that thread's allocator, not across threads) once the caller has taken the check after it.
    std::vector<std::optional<SignatureCheck>> m_done;
    int m_next = 0;   // the next job a worker starts
    int m_taken = 0;  // jobs handed to the caller
    int m_awaited = -1;
    qint64 m_bytesInFlight = 0;
    std::set<int> m_waitingForBytes;  // jobs taken that wait for room in the budget
    bool m_stop = false;
    std::vector<std::thread> m_workers;
};
