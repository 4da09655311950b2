// The byte budget that the folder verification's workers share.
#include "bytebudget.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

class TestByteBudget : public QObject
{
    Q_OBJECT

private slots:
    void jobsWithinTheLimitShareIt();
    void largerJobRunsAlone();
    void waitingJobsStartInOrder();
    void stopWakesWaitingJobs();
};

namespace {

// A job that asks the budget on a thread of its own; `started` once it got its bytes (or was refused).
struct Job
{
    Job(ByteBudget& budget, int index, qint64 bytes)
        : thread([this, &budget, index, bytes]() {
              admitted = budget.acquire(index, bytes);
              started = true;
          })
    {
    }
    ~Job() { thread.join(); }

    std::atomic<bool> started{false};
    std::atomic<bool> admitted{false};
    std::thread thread;
};

// Long enough for a job's thread to reach its wait on a loaded machine.
void settle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

}  // namespace

void TestByteBudget::jobsWithinTheLimitShareIt()
{
    ByteBudget budget(100);
    QVERIFY(budget.acquire(0, 40));
    QVERIFY(budget.acquire(1, 60));
    QVERIFY(budget.acquire(2, 0));
    Job next(budget, 3, 1);
    settle();
    QVERIFY(!next.started);
    budget.release(40);
    QTRY_VERIFY(next.started);
    QVERIFY(next.admitted);
}

void TestByteBudget::largerJobRunsAlone()
{
    ByteBudget budget(100);
    QVERIFY(budget.acquire(0, 1));
    Job large(budget, 1, 500);
    settle();
    QVERIFY(!large.started);
    budget.release(1);
    QTRY_VERIFY(large.started);
    QVERIFY(large.admitted);
    Job small(budget, 2, 1);
    settle();
    QVERIFY(!small.started);
    budget.release(500);
    QTRY_VERIFY(small.started);
    QVERIFY(small.admitted);
}

// A job that would fit does not pass one before it that waits; the one before starts first when room comes.
void TestByteBudget::waitingJobsStartInOrder()
{
    ByteBudget budget(100);
    QVERIFY(budget.acquire(0, 50));
    Job later(budget, 2, 40);
    settle();
    QVERIFY(later.started);
    Job first(budget, 1, 60);
    settle();
    QVERIFY(!first.started);
    Job small(budget, 3, 5);
    settle();
    QVERIFY(!small.started);
    budget.release(40);
    settle();
    QVERIFY(!first.started && !small.started);
    budget.release(50);
    QTRY_VERIFY(first.started && small.started);
    QVERIFY(first.admitted && small.admitted);
}

void TestByteBudget::stopWakesWaitingJobs()
{
    ByteBudget budget(10);
    QVERIFY(budget.acquire(0, 10));
    std::vector<std::unique_ptr<Job>> jobs;
    for (int i = 1; i <= 3; ++i)
        jobs.push_back(std::make_unique<Job>(budget, i, 10));
    settle();
    budget.stop();
    for (const auto& job : jobs) {
        QTRY_VERIFY(job->started);
        QVERIFY(!job->admitted);
    }
}

QTEST_GUILESS_MAIN(TestByteBudget)
#include "tst_bytebudget.moc"
