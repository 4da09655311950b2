// Shared pieces of the benchmarks: a measured child process, the temporary home with the test certificates, the
// data file and the result table.
#pragma once

#include <wincrypt.h>
#include <windows.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

struct Measure
{
    bool ok = false;
    double seconds = 0;
    double peakMb = 0;
};

// Runs a program (arguments as given, no shell, standard output discarded) and measures it. The program runs
// under GNU time, whose report gives the program's own peak resident set: the rusage of a child spawned from this
// process would start from this process's own peak.
inline Measure runMeasured(const QStringList& args)
{
    const QString report =
        QDir::temp().filePath(QStringLiteral("bench-time-%1").arg(QCoreApplication::applicationPid()));
    QStringList command = {QStringLiteral("/usr/bin/time"), QStringLiteral("-f"), QStringLiteral("%M"),
                           QStringLiteral("-o"), report};
    command += args;
    std::vector<QByteArray> bytes;
    for (const QString& a : qAsConst(command))
        bytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    Measure m;
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid) {
            m.seconds = timer.nsecsElapsed() / 1e9;
            m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            QFile peak(report);
            if (peak.open(QIODevice::ReadOnly))
                m.peakMb = peak.readAll().trimmed().split('\n').last().toDouble() / 1024.0;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    QFile::remove(report);
    return m;
}

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The certificate (DER file) linked to a key container of its own in $CAPI_HOME (the layout the capi layer reads);
// null on failure.
inline PCCERT_CONTEXT linkedCert(const QString& certDer, const QString& keyPem)
{
    const QByteArray der = readAll(certDer);
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                       reinterpret_cast<const BYTE*>(der.constData()), der.size());
    if (!cert)
        return nullptr;
    const QString keys = qEnvironmentVariable("CAPI_HOME") + "/keys";
    QDir().mkpath(keys);
    const std::u16string container = u"bench";
    const std::u16string provider = u"GOST R 34.10-2012 Software Provider";
    CRYPT_KEY_PROV_INFO info = {};
    info.pwszContainerName = const_cast<LPWSTR>(container.c_str());
    info.pwszProvName = const_cast<LPWSTR>(provider.c_str());
    info.dwProvType = 80;
    info.dwKeySpec = AT_KEYEXCHANGE;
    if ((QFile::exists(keys + "/bench.key") || QFile::copy(keyPem, keys + "/bench.key"))
        && QFile::setPermissions(keys + "/bench.key", QFile::ReadOwner | QFile::WriteOwner)
        && CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info))
        return cert;
    CertFreeCertificateContext(cert);
    return nullptr;
}

// The command line [FILE] [--size MB].
struct Options
{
    QString file;
    int sizeMb = 100;
};

inline Options parseOptions(const QStringList& args)
{
    Options options;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--size" && i + 1 < args.size())
            options.sizeMb = args[++i].toInt();
        else
            options.file = args[i];
    }
    return options;
}

// Points the home, key container and settings folders at the temporary folder, OpenSSL at the GOST engine, and
// makes the test certificates in <tmp>/pki; false when they cannot be made.
inline bool prepareHome(const QTemporaryDir& tmp)
{
    for (const char* dir : {"home", "capi", "capi-machine", "config", "data", "pki"})
        QDir(tmp.path()).mkpath(dir);
    qputenv("HOME", tmp.filePath("home").toLocal8Bit());
    qputenv("CAPI_HOME", tmp.filePath("capi").toLocal8Bit());
    qputenv("CAPI_MACHINE_HOME", tmp.filePath("capi-machine").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", tmp.filePath("config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", tmp.filePath("data").toLocal8Bit());
    qputenv("OPENSSL_CONF", NIMBO_SOURCE_DIR "/tests/openssl-gost.cnf");
    return runMeasured({"sh", NIMBO_SOURCE_DIR "/tests/fixtures/make-pki.sh", tmp.filePath("pki")}).ok;
}

// FILE, or else a file of MB megabytes made in the temporary folder; empty when it cannot be written.
inline QString dataFile(const Options& options, const QTemporaryDir& tmp)
{
    if (!options.file.isEmpty())
        return options.file;
    const QString file = tmp.filePath("data.bin");
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    QByteArray chunk(1 << 20, '\0');
    for (int i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<char>((i * 7919) >> 3);
    for (int i = 0; i < options.sizeMb; ++i)
        f.write(chunk);
    return file;
}

// The result table: the first row (openssl dgst) is the time every other row is compared with.
class Table
{
public:
    Table(QTextStream& out, double fileMb) : m_out(out), m_fileMb(fileMb)
    {
        m_out << QString("file: %1 MB\n").arg(fileMb, 0, 'f', 1);
        m_out << QString("%1 %2 %3 %4 %5\n")
                     .arg("operation", -32)
                     .arg("seconds", 9)
                     .arg("x dgst", 7)
                     .arg("peak MB", 9)
                     .arg("x file", 7);
    }

    // Measures the command and prints its row; `note`, given the first row's time, adds text to the row once the
    // command has run.
    void row(const char* name, const QStringList& command, const std::function<QString(double floor)>& note = nullptr)
    {
        const Measure m = runMeasured(command);
        if (m_floor == 0)
            m_floor = m.seconds;
        m_out << QString("%1 %2 %3 %4 %5%6%7\n")
                     .arg(name, -32)
                     .arg(m.seconds, 9, 'f', 2)
                     .arg(m_floor > 0 ? m.seconds / m_floor : 0, 7, 'f', 2)
                     .arg(m.peakMb, 9, 'f', 1)
                     .arg(m_fileMb > 0 ? m.peakMb / m_fileMb : 0, 7, 'f', 2)
                     .arg(m.ok ? "" : "  FAILED")
                     .arg(note ? note(m_floor) : QString());
        m_out.flush();
    }

private:
    QTextStream& m_out;
    double m_fileMb;
    double m_floor = 0;
};

}  // namespace bench
