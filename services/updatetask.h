// Asks the updater program whether a newer version exists and, when told to, lets it install it; on its own thread.
#pragma once

#include <QThread>

#include <atomic>
#include <mutex>

class UpdateTask : public QThread
{
    Q_OBJECT

public:
    explicit UpdateTask(bool installIfFound, QObject* parent = nullptr);
    // Waits for the thread: the task goes only once run() has returned.
    ~UpdateTask() override;

    // The updater: the setting Updater (appsettings.h); a name without a folder is looked for beside the program.
    static QString updaterPath();

    // The updater's exit code from the check (2: an update is available); -1 until then and when it cannot start.
    // Written by the task's thread, read by the page's.
    std::atomic<int> result{-1};
    bool installIfFound;

protected:
    // The check is ended a few seconds after `requestInterruption` (the program is leaving); an installation the
    // user asked for is always waited for.
    void run() override;

private:
    // Held by run() from its start to its end.
    std::mutex m_running;
};
