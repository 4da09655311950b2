// Starting the certificate viewer: the configured program, detached or waited for, never through a shell.
#include "certviewer.h"

#include "appsettings.h"

#include <QEventLoop>
#include <QProcess>

namespace CertViewer {

namespace {

Launcher s_launcher;

// Runs the program to its end in a local event loop, so the windows keep painting while the viewer is open.
bool runToEnd(const QString& program, const QStringList& arguments)
{
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            loop.quit();
    });
    process.start(program, arguments, QIODevice::NotOpen);
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    return process.error() != QProcess::FailedToStart;
}

bool start(const Launcher& defaultLauncher, const QString& path)
{
    const QString viewer = program();
    const QStringList arguments{path};
    const bool started = s_launcher ? s_launcher(viewer, arguments) : defaultLauncher(viewer, arguments);
    if (!started)
        qCritical("The certificate viewer \"%s\" could not be started.\n", qUtf8Printable(viewer));
    return started;
}

}  // namespace

QString program()
{
    return settingValue(Setting::CertificateViewer);
}

bool open(const QString& path)
{
    return start(
        [](const QString& viewer, const QStringList& arguments) { return QProcess::startDetached(viewer, arguments); },
        path);
}

bool openAndWait(const QString& path)
{
    return start(runToEnd, path);
}

void setLauncher(Launcher launcher)
{
    s_launcher = std::move(launcher);
}

}  // namespace CertViewer
