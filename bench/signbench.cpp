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
#include "benchutil.h"
#include "cryptpluginimpl.h"

namespace {

// Child mode: sign FILE with the engine into OUT, as the programs do it (the whole file read into memory).
int signOnce(const QString& mode, const QString& file, const QString& out, const QString& pki)
{
    PCCERT_CONTEXT cert = bench::linkedCert(pki + "/user.cer", pki + "/user.key");
    if (!cert)
        return 3;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        CertFreeCertificateContext(cert);
        return 4;
    }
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

    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 1;
    QTextStream out(stdout);
    if (!bench::prepareHome(tmp)) {
        out << "could not make the test certificates\n";
        return 1;
    }
    const QString file = bench::dataFile(bench::parseOptions(args), tmp);
    if (file.isEmpty())
        return 1;
    const QString self = QCoreApplication::applicationFilePath();
    const QString pki = tmp.filePath("pki");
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
         {"openssl", "cms", "-sign", "-binary", "-in", file, "-signer", cert, "-inkey", key, "-outform", "DER", "-out",
          sig}},
    };
    bench::Table table(out, QFileInfo(file).size() / 1048576.0);
    // The child writes the time of the sign call alone beside its output.
    const auto signCallTime = [&sig](double floor) {
        QFile time(sig + ".time");
        if (!time.open(QIODevice::ReadOnly))
            return QString();
        const double seconds = time.readAll().toDouble();
        return QString("  (sign call alone: %1 s, %2 x dgst)").arg(seconds, 0, 'f', 2).arg(seconds / floor, 0, 'f', 2);
    };
    for (const Row& row : rows) {
        QFile::remove(sig + ".time");
        table.row(row.name, row.command, signCallTime);
    }
    return 0;
}
