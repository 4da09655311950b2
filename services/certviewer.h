// Starts the configured certificate viewer on a certificate file, with the file as its only argument: detached, or
// waiting until the user closes it.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace CertViewer {

// Starts a program with its arguments and tells whether it started; the default starts it detached (or waits for it
// in openAndWait).
using Launcher = std::function<bool(const QString& program, const QStringList& arguments)>;

// The viewer: $NIMBO_CERT_VIEWER, else the INI key "Tools/certificateViewer", else "gcr-viewer".
QString program();

// Starts the viewer on the file without waiting for it and without a shell. False, with a critical log line, when it
// could not be started.
bool open(const QString& path);

// Starts the viewer the same way and returns when it has ended; the page's events are served meanwhile. False,
// with a critical log line, when it could not be started.
bool openAndWait(const QString& path);

// For tests: starts nothing and hands program and arguments to the function instead; an empty function brings the
// real start back.
void setLauncher(Launcher launcher);

}  // namespace CertViewer
