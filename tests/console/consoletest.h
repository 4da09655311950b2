// Helpers of the console tests: run the built NimboConsoleTool, prepare its stores, read its outputs.
#pragma once

#include "testutil.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

namespace consoletest {

// Runs the console program ($NIMBO_CONSOLE) with the test's environment, or with the one given.
inline testutil::ProcessResult console(const QStringList& args,
                                       const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    testutil::ProcessResult r;
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("NIMBO_CONSOLE"), args);
    if (!p.waitForStarted())
        return r;
    r.started = true;
    p.closeWriteChannel();
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

inline QString text(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes);
}

// strace, for killing the console program at a chosen system call; empty, with *why, when it is not installed or
// cannot trace here.
inline QString usableStrace(QString* why)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty()) {
        *why = QStringLiteral("strace is not installed");
        return QString();
    }
    const testutil::ProcessResult probe = testutil::run(strace, {"-o", "/dev/null", "true"});
    if (probe.exitCode != 0) {
        *why = "strace cannot trace here: " + text(probe.err);
        return QString();
    }
    return strace;
}

// The DER inside the console's armour ("----- BEGIN ... -----" lines around Base64), or the bytes themselves.
inline QByteArray dearmor(const QByteArray& data)
{
    if (!data.startsWith("-----"))
        return data;
    QByteArray body;
    for (const QByteArray& line : data.split('\n')) {
        if (!line.trimmed().startsWith("-----"))
            body += line.trimmed();
    }
    return QByteArray::fromBase64(body);
}

// SHA-1 fingerprint as `openssl x509 -fingerprint -sha1` gives it, lower case without colons.
inline QString fingerprint(const QString& certPath)
{
    const QString out = text(testutil::openssl({"x509", "-in", certPath, "-noout", "-fingerprint", "-sha1"}).out);
    return out.section(QLatin1Char('='), 1).trimmed().remove(QLatin1Char(':')).toLower();
}

// Serial number as `openssl x509 -serial` gives it, lower case.
inline QString serial(const QString& certPath)
{
    const QString out = text(testutil::openssl({"x509", "-in", certPath, "-noout", "-serial"}).out);
    return out.section(QLatin1Char('='), 1).trimmed().toLower();
}

// Adds a certificate (no key) to a store of the current user, or of the machine.
inline bool addCert(const QString& store, const QString& certPath, bool machine = false)
{
    QStringList args{"add", "--store", store, certPath};
    if (machine)
        args << "--machine";
    return testutil::capitool(args).exitCode == 0;
}

// Writes data to a new file of the folder and returns its path.
inline QString makeFile(const QString& folder, const QString& name, const QByteArray& data)
{
    const QString path = QDir(folder).filePath(name);
    testutil::writeFile(path, data);
    return path;
}

}  // namespace consoletest
