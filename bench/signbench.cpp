// Time and peak memory of signing a large file through CryptPlugin::sign, attached and detached, side by side
// with openssl cms -sign (with and without -nodetach) and openssl dgst on the same file.
//
//   sign_bench [FILE] [--size MB]
//
// Without FILE a file of MB megabytes (default 100) is made in a temporary folder. A test certificate and key are
// made with the GOST engine (tests/fixtures/make-pki.sh) in a temporary home with its own key container. Every
// measurement runs in a child process of its own (reading the file and writing the result included, as openssl
// does); its peak memory is the child's maximum resident set size. For the engine the time of the sign call alone
// is shown as well.
#include "cryptpluginimpl.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

struct Measure
{
    bool ok = false;
    double seconds = 0;
    double peakMb = 0;
};

// Runs a program (arguments as given, no shell) and measures it.
Measure runMeasured(const QStringList& args)
{
    std::vector<QByteArray> bytes;
    for (const QString& a : args)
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
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        struct rusage usage = {};
        if (wait4(pid, &status, 0, &usage) == pid) {
            m.seconds = timer.nsecsElapsed() / 1e9;
            m.peakMb = usage.ru_maxrss / 1024.0;
            m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return m;
}

// Links a certificate to a key container of its own in $CAPI_HOME (the layout the capi layer reads).
PCCERT_CONTEXT linkedCert(const QString& certDer, const QString& keyPem)
{
    QFile certFile(certDer);
    if (!certFile.open(QIODevice::ReadOnly))
        return nullptr;
    const QByteArray der = certFile.readAll();
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                       reinterpret_cast<const BYTE*>(der.constData()), der.size());
    const QString keys = qEnvironmentVariable("CAPI_HOME") + "/keys";
    QDir().mkpath(keys);
    if (!cert || !(QFile::exists(keys + "/bench.key") || QFile::copy(keyPem, keys + "/bench.key")))
        return nullptr;
    QFile::setPermissions(keys + "/bench.key", QFile::ReadOwner | QFile::WriteOwner);
    const std::u16string container = u"bench";
    const std::u16string provider = u"GOST R 34.10-2012 Software Provider";
    CRYPT_KEY_PROV_INFO info = {};
    info.pwszContainerName = const_cast<LPWSTR>(container.c_str());
    info.pwszProvName = const_cast<LPWSTR>(provider.c_str());
    info.dwProvType = 80;
    info.dwKeySpec = AT_KEYEXCHANGE;
    return CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info) ? cert : nullptr;
}

// Child mode: sign FILE with the engine into OUT, as the programs do it (the whole file read into memory).
int signOnce(const QString& mode, const QString& file, const QString& out, const QString& pki)
{
    PCCERT_CONTEXT cert = linkedCert(pki + "/user.cer", pki + "/user.key");
    if (!cert)
        return 3;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return 4;
    const QByteArray data = in.readAll();
    CryptPluginImpl engine;
    SignParams params;
    params.detached = mode == "detached";
    QElapsedTimer timer;
    timer.start();
    const QByteArray sig = engine.sign(data, params, cert);
    const double seconds = timer.nsecsElapsed() / 1e9;
    CertFreeCertificateContext(cert);
    QFile time(out + ".time");
    if (time.open(QIODevice::WriteOnly))
        time.write(QByteArray::number(seconds, 'f', 3));
    QFile result(out);
    if (sig.isEmpty() || !result.open(QIODevice::WriteOnly) || result.write(sig) != sig.size())
        return 5;
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 6 && args[1] == "--one")
        return signOnce(args[2], args[3], args[4], args[5]);

    QString file;
    int sizeMb = 100;
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--size" && i + 1 < args.size())
            sizeMb = args[++i].toInt();
        else
            file = args[i];
    }
    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 1;
    for (const char* dir : {"home", "capi", "capi-machine", "config", "data", "pki"})
        QDir(tmp.path()).mkpath(dir);
    qputenv("HOME", tmp.filePath("home").toLocal8Bit());
    qputenv("CAPI_HOME", tmp.filePath("capi").toLocal8Bit());
    qputenv("CAPI_MACHINE_HOME", tmp.filePath("capi-machine").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", tmp.filePath("config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", tmp.filePath("data").toLocal8Bit());
    qputenv("OPENSSL_CONF", NIMBO_SOURCE_DIR "/tests/openssl-gost.cnf");

    QTextStream out(stdout);
    const QString pki = tmp.filePath("pki");
    if (!runMeasured({"sh", NIMBO_SOURCE_DIR "/tests/fixtures/make-pki.sh", pki}).ok) {
        out << "could not make the test certificates\n";
        return 1;
    }
    if (file.isEmpty()) {
        file = tmp.filePath("data.bin");
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray chunk(1 << 20, '\0');
        for (int i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>((i * 7919) >> 3);
        for (int i = 0; i < sizeMb; ++i)
            f.write(chunk);
    }
    const double fileMb = QFileInfo(file).size() / 1048576.0;
    const QString self = QCoreApplication::applicationFilePath();
    const QString sig = tmp.filePath("out.sig");
    const QString cert = pki + "/user.pem";
    const QString key = pki + "/user.key";

    struct Row
    {
        const char* name;
        QStringList command;
    };
    const QList<Row> rows = {
        {"openssl dgst -md_gost12_256", {"openssl", "dgst", "-md_gost12_256", file}},
        {"CryptPlugin::sign attached", {self, "--one", "attached", file, sig, pki}},
        {"CryptPlugin::sign detached", {self, "--one", "detached", file, sig, pki}},
        {"openssl cms -sign -nodetach",
         {"openssl", "cms", "-sign", "-binary", "-nodetach", "-in", file, "-signer", cert, "-inkey", key, "-outform",
          "DER", "-out", sig}},
        {"openssl cms -sign (detached)",
         {"openssl", "cms", "-sign", "-binary", "-in", file, "-signer", cert, "-inkey", key, "-outform", "DER",
          "-out", sig}},
    };
    out << QString("file: %1 MB\n").arg(fileMb, 0, 'f', 1);
    out << QString("%1 %2 %3 %4 %5\n")
               .arg("operation", -32)
               .arg("seconds", 9)
               .arg("x dgst", 7)
               .arg("peak MB", 9)
               .arg("x file", 7);
    double floor = 0;
    for (const Row& row : rows) {
        QFile::remove(sig + ".time");
        const Measure m = runMeasured(row.command);
        if (floor == 0)
            floor = m.seconds;
        QFile time(sig + ".time");
        QString inCall;
        if (time.open(QIODevice::ReadOnly)) {
            const double seconds = time.readAll().toDouble();
            inCall = QString("  (sign call alone: %1 s, %2 x dgst)")
                         .arg(seconds, 0, 'f', 2)
                         .arg(seconds / floor, 0, 'f', 2);
        }
        out << QString("%1 %2 %3 %4 %5%6%7\n")
                   .arg(row.name, -32)
                   .arg(m.seconds, 9, 'f', 2)
                   .arg(floor > 0 ? m.seconds / floor : 0, 7, 'f', 2)
                   .arg(m.peakMb, 9, 'f', 1)
                   .arg(fileMb > 0 ? m.peakMb / fileMb : 0, 7, 'f', 2)
                   .arg(m.ok ? "" : "  FAILED")
                   .arg(inCall);
        out.flush();
    }
    return 0;
}
