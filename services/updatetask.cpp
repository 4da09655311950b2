#include "updatetask.h"

#include "appsettings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>

namespace {

// Once the program is leaving, how long the check may still run before it is ended, and how long it then has to go
// on its own before it is killed.
constexpr int CheckGraceMs = 2000;
constexpr int TerminateGraceMs = 500;
constexpr int PollMs = 50;

// Runs the updater and waits for it; its exit code, -1 when it cannot start or does not end normally. An updater
// that may be ended is ended a short while after the thread has been asked to stop.
int runUpdater(const QString& program, const QStringList& arguments, bool mayBeEnded)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(-1))
        return -1;
    QDeadlineTimer grace(QDeadlineTimer::Forever);
    bool terminated = false;
    while (!process.waitForFinished(PollMs) && process.state() != QProcess::NotRunning) {
        if (!mayBeEnded || !QThread::currentThread()->isInterruptionRequested())
            continue;
        if (grace.isForever()) {
            grace.setRemainingTime(CheckGraceMs);
        } else if (grace.hasExpired() && !terminated) {
            process.terminate();
            terminated = true;
            grace.setRemainingTime(TerminateGraceMs);
        } else if (grace.hasExpired()) {
            process.kill();
            process.waitForFinished(-1);
            return -1;
        }
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace

UpdateTask::UpdateTask(bool installIfFound, QObject* parent) : QThread(parent), installIfFound(installIfFound) {}

UpdateTask::~UpdateTask()
{
    wait();
    // run() has returned, which Qt orders under locks of its own; taking the lock run() held orders it in terms a
    // ThreadSanitizer build sees as well.
    const std::lock_guard<std::mutex> ended(m_running);
}

QString UpdateTask::updaterPath()
{
    // A name without a folder is the program of that name beside the executable.
    const QString program = settingValue(Setting::Updater);
    if (program.contains(QLatin1Char('/')))
        return program;
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + program;
}

void UpdateTask::run()
{
    const std::lock_guard<std::mutex> running(m_running);
    const QString updater = updaterPath();
    result = runUpdater(updater,
                        {QStringLiteral("-quickcheck"), QStringLiteral("-justcheck"), QStringLiteral("-noerr")}, true);
    if (result == 2 && installIfFound && !isInterruptionRequested())
        runUpdater(updater, {QStringLiteral("-skipinfo")}, false);
}
