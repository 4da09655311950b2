// A self-signed certificate made by a user who may not write the machine folder of the key store, as on a default
// install run by a normal user: the new machine container goes to a folder of the user's own, the certificate lands
// in the personal store and the console signs with it what openssl cms verifies. Run through run-unprivileged.sh.
#include "storetest.h"
#include "testutil.h"

#include "cryptpluginimpl.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kMachineFolder[] = "/var/lib/capi";

// Whether this process may write the folder, or make it: the nearest folder of the path that exists decides.
bool mayWrite(QString path)
{
    while (!QFileInfo::exists(path) && path.contains(QLatin1Char('/')))
        path = path.section(QLatin1Char('/'), 0, -2);
    return access(QFile::encodeName(path.isEmpty() ? QStringLiteral("/") : path).constData(), W_OK) == 0;
}

// The machine key container a certificate links; empty for none or a container of the user's.
QString machineKeyContainerOf(PCCERT_CONTEXT cert)
{
    bool machine = false;
    const QString container = storetest::keyContainerOf(cert, &machine);
    return machine ? container : QString();
}

}  // namespace

class TestUnprivilegedSelfSigned : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void selfSignedCertificateSigns();

private:
    CryptPluginImpl m_engine;
    QTemporaryDir m_dir;
};

void TestUnprivilegedSelfSigned::initTestCase()
{
    // What a default install gives a normal user.
    QVERIFY2(geteuid() != 0, "run as a user without privileges");
    QVERIFY(qEnvironmentVariableIsEmpty("CAPI_MACHINE_HOME"));
    QVERIFY2(!mayWrite(QString::fromLatin1(kMachineFolder) + "/keys"), "the machine folder is writable here");
    QVERIFY(m_dir.isValid());
    QVERIFY(m_engine.init());
}

void TestUnprivilegedSelfSigned::selfSignedCertificateSigns()
{
    PCCERT_CONTEXT cert = m_engine.makeSelfSignedCert(L"CN=Обычный Пользователь, C=RU");
    QVERIFY2(cert, qPrintable(QString::number(GetLastError(), 16)));
    const QString container = machineKeyContainerOf(cert);
    CertFreeCertificateContext(cert);
    QVERIFY(!container.isEmpty());
    QVERIFY(!QFileInfo::exists(QString::fromLatin1(kMachineFolder) + "/keys/" + container + ".key"));
    const QString keyFile = qEnvironmentVariable("CAPI_HOME") + "/machine-keys/" + container + ".key";
    struct stat st;
    QCOMPARE(stat(QFile::encodeName(keyFile).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0600);
    PersonalCertList mine = m_engine.getPersonalCerts();
    QCOMPARE(mine.size(), 1);
    QCOMPARE(machineKeyContainerOf(mine[0].first), container);
    CertFreeCertificateContext(mine[0].first);

    const QString data = m_dir.filePath("заявление.txt"), signature = m_dir.filePath("заявление.txt.sig");
    QVERIFY(testutil::writeFile(data, "подписано обычным пользователем"));
    const testutil::ProcessResult signedIt =
        testutil::run(qEnvironmentVariable("NIMBO_CONSOLE"), {"-sign", "-der", "-dn", "Обычный", data, signature});
    QVERIFY2(signedIt.exitCode == 1, signedIt.out.constData());
    const testutil::ProcessResult verified =
        testutil::openssl({"cms", "-verify", "-binary", "-noverify", "-inform", "DER", "-in", signature});
    QVERIFY2(verified.exitCode == 0, verified.err.constData());
    QCOMPARE(verified.out, QByteArray("подписано обычным пользователем"));
}

QTEST_MAIN(TestUnprivilegedSelfSigned)
#include "unprivileged_selfsigned.moc"
