// Starting the certificate viewer: the configured program, detached, never through a shell.
#include "certviewer.h"

#include "appsettings.h"

#include <QProcess>

namespace CertViewer {

namespace {
Launcher s_launcher;
}

QString program()
{
    const QString fromEnvironment = qEnvironmentVariable("NIMBO_CERT_VIEWER");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QString fromSettings = openAppSettings()->value(QStringLiteral("Tools/certificateViewer")).toString();
    return fromSettings.isEmpty() ? QStringLiteral("gcr-viewer") : fromSettings;
}

bool open(const QString& path)
{
    const QString viewer = program();
    const QStringList arguments{path};
    const bool started = s_launcher ? s_launcher(viewer, arguments) : QProcess::startDetached(viewer, arguments);
    if (!started)
        qCritical("The certificate viewer \"%s\" could not be started.\n", qUtf8Printable(viewer));
    return started;
}

void setLauncher(Launcher launcher)
{
    s_launcher = std::move(launcher);
}

}  // namespace CertViewer
