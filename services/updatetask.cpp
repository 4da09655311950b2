#include "updatetask.h"

#include "appsettings.h"

#include <QCoreApplication>
#include <QProcess>

namespace {

// Runs the updater and waits for it; its exit code, -1 when it cannot start or does not end normally.
int runUpdater(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(-1))
        return -1;
    process.waitForFinished(-1);
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace

UpdateTask::UpdateTask(bool installIfFound, QObject* parent)
    : QThread(parent), result(-1), installIfFound(installIfFound)
{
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
    const QString updater = updaterPath();
    result =
        runUpdater(updater, {QStringLiteral("-quickcheck"), QStringLiteral("-justcheck"), QStringLiteral("-noerr")});
    if (result == 2 && installIfFound)
        runUpdater(updater, {QStringLiteral("-skipinfo")});
}
