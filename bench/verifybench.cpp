// Time and peak memory of verifying (attached and detached) and decrypting a large file through the engine, side
// by side with openssl cms -verify / -decrypt and openssl dgst on the same file.
//
//   verify_bench [FILE] [--size MB]
//
// Without FILE a file of MB megabytes (default 100) is made in a temporary folder. The test certificates are made
// with tests/fixtures/make-pki.sh in a temporary home; openssl signs and encrypts the file once, then every
// measurement runs in a child process of its own; its peak memory is the child's maximum resident set size.
#include "benchutil.h"
#include "cryptpluginimpl.h"

namespace {

// Puts the certificate into the user's MY store linked to a key container of its own (the capi layout).
bool installPersonal(const QString& certDer, const QString& keyPem)
{
    PCCERT_CONTEXT cert = bench::linkedCert(certDer, keyPem);
    if (!cert)
        return false;
    HCERTSTORE my = CertOpenSystemStoreW(0, u"MY");
    const bool ok = my && CertAddCertificateContextToStore(my, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    if (my)
        CertCloseStore(my, 0);
    CertFreeCertificateContext(cert);
    return ok;
}

// Child mode: what the programs do, the whole input read into memory.
int runOnce(const QString& mode, const QString& input, const QString& content)
{
    QByteArray data = bench::readAll(input);
    CryptPluginImpl engine;
    if (mode == "decrypt") {
        QList<CERT_INFO> recipients;
        // As the console does: the message is given up to the decryption, which works in its bytes.
        return engine.decrypt(std::move(data), &recipients).isEmpty() ? 5 : 0;
    }
    const bool detached = mode == "verify-detached";
    QByteArray signedData = detached ? bench::readAll(content) : QByteArray();
    const VerifyReport report = engine.verify(data, signedData, detached);
    return report.contains("SignError") || signedData.isEmpty() ? 5 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 5 && args[1] == "--one")
        return runOnce(args[2], args[3], args[4]);

    QTemporaryDir tmp;
    if (!tmp.isValid())
        return 1;
    QTextStream out(stdout);
    const QString pki = tmp.filePath("pki");
    if (!bench::prepareHome(tmp) || !installPersonal(pki + "/user.cer", pki + "/user.key")) {
        out << "could not make the test certificates\n";
        return 1;
    }
    // The chain check must not wait for the network.
    qputenv("NIMBO_NETWORK_INTERFACES", "loopback");
    qputenv("NIMBO_PROBE_HOST", "127.0.0.1");
    qputenv("NIMBO_PROBE_PORT", "9");
    const QString file = bench::dataFile(bench::parseOptions(args), tmp);
    if (file.isEmpty())
        return 1;
    const QString self = QCoreApplication::applicationFilePath();
    const QString cert = pki + "/user.pem";
    const QString key = pki + "/user.key";
    const QString attached = tmp.filePath("attached.p7s");
    const QString detached = tmp.filePath("detached.p7s");
    const QString envelope = tmp.filePath("envelope.p7m");
    const QString result = tmp.filePath("result.bin");
    const QStringList signArgs = {"openssl", "cms", "-sign",  "-binary", "-in",      file,
                                  "-signer", cert,  "-inkey", key,       "-outform", "DER"};
    if (!bench::runMeasured(signArgs + QStringList{"-nodetach", "-out", attached}).ok
        || !bench::runMeasured(signArgs + QStringList{"-out", detached}).ok
        || !bench::runMeasured({"openssl", "cms", "-encrypt", "-binary", "-gost89", "-in", file, "-outform", "DER",
                                "-out", envelope, cert})
                .ok) {
        out << "openssl could not prepare the messages\n";
        return 1;
    }

    struct Row
    {
        const char* name;
        QStringList command;
    };
    const QStringList verifyArgs = {"openssl", "cms", "-verify", "-binary", "-noverify",
                                    "-inform", "DER", "-out",    result,    "-in"};
    const QList<Row> rows = {
        {"openssl dgst -md_gost12_256", {"openssl", "dgst", "-md_gost12_256", file}},
        {"CryptPlugin::verify attached", {self, "--one", "verify-attached", attached, QString()}},
        {"CryptPlugin::verify detached", {self, "--one", "verify-detached", detached, file}},
        {"openssl cms -verify attached", verifyArgs + QStringList{attached}},
        {"openssl cms -verify detached", verifyArgs + QStringList{detached, "-content", file}},
        {"CryptPlugin::decrypt", {self, "--one", "decrypt", envelope, QString()}},
        {"openssl cms -decrypt",
         {"openssl", "cms", "-decrypt", "-binary", "-inform", "DER", "-in", envelope, "-recip", cert, "-inkey", key,
          "-out", result}},
    };
    bench::Table table(out, QFileInfo(file).size() / 1048576.0);
    for (const Row& row : rows)
        table.row(row.name, row.command);
    return 0;
}
