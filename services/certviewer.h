// Starts the configured certificate viewer on a certificate file, detached, with the file as its only argument.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace CertViewer {

// Starts a program with its arguments and tells whether it started; the default starts it detached.
using Launcher = std::function<bool(const QString& program, const QStringList& arguments)>;

// The viewer: $NIMBO_CERT_VIEWER, else the INI key "Tools/certificateViewer", else "gcr-viewer".
QString program();

// Starts the viewer on the file without waiting for it and without a shell. False, with a critical log line, when it
// could not be started.
bool open(const QString& path);

// For tests: starts nothing and hands program and arguments to the function instead; an empty function brings the
// real start back.
void setLauncher(Launcher launcher);

}  // namespace CertViewer
