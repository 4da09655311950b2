/*
 * Builds fixture paths from environment variables, reads and writes whole files, and runs external
 * programs with optional standard input into a ProcessResult. run serves capitool, importPersonal
 * and the ReadOnlyFolder guard; openssl starts the openssl command the same way but in a changed
 * environment. started stays false when a program never starts, and exitCode stays -1 when it
 * crashes or outlasts its wait.
 */
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <unistd.h>

namespace testutil {

QString pki(const QString& name)
{
    return QDir(qEnvironmentVariable("PKI_DIR")).filePath(name);
}

QString interop(const QString& name)
{
    return QDir(qEnvironmentVariable("INTEROP_DIR")).filePath(name);
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A missing or unreadable file gives an empty array, the same as an empty file does.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data) == data.size();
}

ProcessResult run(const QString& program, const QStringList& args, const QByteArray& input, int timeoutMs)
{
    ProcessResult r;
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted())
        return r;
    r.started = true;
    if (!input.isEmpty())
        p.write(input);
    // Closing stdin even when no input was given lets a program that reads it see end of file
    // instead of waiting for more.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

ProcessResult openssl(const QStringList& args, const QByteArray& input)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Only the child's copy of the environment changes, so this process keeps its own
    // OPENSSL_CONF.
    env.insert(QStringLiteral("OPENSSL_CONF"), qEnvironmentVariable("TEST_OPENSSL_CONF"));
    ProcessResult r;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("openssl"), args);
    if (!p.waitForStarted())
        return r;
    r.started = true;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(300000))
        return r;
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

ProcessResult capitool(const QStringList& args)
{
    return run(qEnvironmentVariable("CAPITOOL"), args);
}

bool importPersonal(const QString& name)
{
    ProcessResult r = capitool({QStringLiteral("import"), QStringLiteral("--cert"), pki(name + QStringLiteral(".pem")),
                                QStringLiteral("--key"), pki(name + QStringLiteral(".key"))});
    return r.exitCode == 0;
}

ReadOnlyFolder::ReadOnlyFolder(const QString& folder) : m_folder(folder)
{
    // Root sets the immutable attribute, and other users keep only owner read and search; made()
    // then reports chattr's exit code 0 or the result of setPermissions.
    if (::geteuid() == 0)
        m_made = run(QStringLiteral("chattr"), {QStringLiteral("+i"), folder}).exitCode == 0;
    else
        m_made = QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    // Restores owner read, write and search in every case, not whatever rights the folder had
    // before the guard.
    if (::geteuid() == 0)
        run(QStringLiteral("chattr"), {QStringLiteral("-i"), m_folder});
    QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace testutil
