// The signature files of a folder checked on worker threads, each with an engine of its own, and handed out in the
// folder's order: the folder is checked on every core while its report reads as if the files were checked one after
// another.
#pragma once

#include "bytebudget.h"
#include "signaturecheck.h"

#include <QString>
#include <QVector>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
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

    // Checks the jobs handed to it with add(): from the second job on, `workers` threads check them ahead of the
    // caller, while the folder is still being listed; with fewer than two workers or jobs, nothing runs ahead and
    // take() checks each job with `engine` on the caller's thread.
    FolderVerification(Check check, CryptPlugin* engine, int workers);
    // Waits for the checks under way; jobs not started yet are not started.
    ~FolderVerification();

    FolderVerification(const FolderVerification&) = delete;
    FolderVerification& operator=(const FolderVerification&) = delete;

    // The next jobs, in the folder's order; finish() once the folder is listed, before the first take.
    void add(const QVector<Job>& jobs);
    void finish();

    // The check of job `index` once it is done, valid until the next take. Jobs are taken once each, in order.
    const SignatureCheck& take(int index);

    // The threads for a folder run: the processors the process may use.
    static int workerCount();

private:
    // Takes the jobs in order, each when it is not too far ahead of the one the caller waits for, and checks it
    // once its file fits in the memory budget.
    void work();
    // The jobs handed over so far.
    int count() const;

    Check m_check;
    CryptPlugin* m_engine;
    int m_workerCount;
    int m_lookAhead = 0;
    ByteBudget m_budget;

    std::mutex m_mutex;
    std::condition_variable m_workAllowed;  // workers wait for a job they may take
    std::condition_variable m_resultReady;  // the caller waits for the result of m_awaited
    // The jobs and their checks, grown at the end by the caller only (an element keeps its place). A check is let
    // go by the worker that made it (its memory goes back to that thread's allocator, not across threads) once the
    // caller has taken the check after it.
    std::deque<Job> m_jobs;
    std::deque<std::optional<SignatureCheck>> m_done;
    bool m_listed = false;  // every job has been handed over
    int m_next = 0;         // the next job a worker starts
    int m_taken = 0;        // jobs handed to the caller
    int m_awaited = -1;
    bool m_stop = false;
    std::vector<std::thread> m_workers;
};
