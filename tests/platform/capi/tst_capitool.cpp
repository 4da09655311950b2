// capitool's command line: import, add, list, remove, providers, and its answers to bad input.
#include "testutil.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace testutil;

namespace {

#ifdef __SANITIZE_THREAD__
// A ThreadSanitizer build's runtime makes a scratch file of its own in the temporary folder and removes it at once,
// before the program's main: that file and that unlink are not the program's.
const QString RuntimeScratchFile = QStringLiteral("tsan.rodata.");
// Added to the strace call number when the call is unlink, so that a row asking for the first
// unlink still stops capitool at its own first unlink and not at the runtime's.
constexpr int RuntimeUnlinks = 1;
#else
// Empty and zero outside ThreadSanitizer builds, so no file name is filtered out and no unlink
// count is shifted.
const QString RuntimeScratchFile;
constexpr int RuntimeUnlinks = 0;
#endif

// Lowercase hex SHA-1 of the DER file's bytes, the form in which capitool prints and lists
// thumbprints; addFormsAndRemove upper-cases it to show that remove accepts either case.
QString sha1Of(const QString& derFile)
{
    return QString::fromLatin1(QCryptographicHash::hash(readFile(pki(derFile)), QCryptographicHash::Sha1).toHex());
}

// Writes the bytes under the given name in the system temporary folder and returns the full path,
// so that rows of badInput_data can pass it to capitool.
QString tempFile(const QString& name, const QByteArray& content)
{
    const QString path = QDir(QDir::tempPath()).filePath(name);
    writeFile(path, content);
    return path;
}

// Runs "capitool list" with the given arguments; on failure it returns the single line "exit N",
// so that an emptiness or count check fails instead of passing on empty output. Empty lines are
// dropped, so a trailing newline adds no entry.
QStringList listLines(const QStringList& args)
{
    const ProcessResult r = capitool(QStringList{QStringLiteral("list")} + args);
    if (r.exitCode != 0)
        return {QStringLiteral("exit %1").arg(r.exitCode)};
    return QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// capitool run without the right to change files it does not own the write bits of: root loses its capabilities.
ProcessResult capitoolUnprivileged(const QStringList& args)
{
    // A process that is not root already has no override of the write bits, so the tool runs as it
    // is.
    if (geteuid() != 0)
        return capitool(args);
    // setpriv clears the bounding and inheritable capability sets before running the tool named by
    // CAPITOOL, so root, too, is refused a write into a folder without write bits.
    return run(QStringLiteral("setpriv"),
               QStringList{"--bounding-set=-all", "--inh-caps=-all", "--", qEnvironmentVariable("CAPITOOL")} + args);
}

// Every file under the folder made a minute older, past the age at which a temporary file nobody holds is taken for
// one a killed writer left.
void backdate(const QString& folder)
{
    // Covers files and hidden files in every subfolder; the times of the folders themselves are
    // left as they are.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    // utimes takes the access time first and the modification time second; both are set to now
    // minus 60 seconds, with no microseconds.
    const struct timeval past[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    while (it.hasNext())
        utimes(QFile::encodeName(it.next()).constData(), past);
}

// The files of a folder of the user's capi folder ("keys", "stores/MY", ...).
QStringList filesIn(const QString& folder)
{
    // Lists files only, hidden ones included, by bare name; a folder that does not exist gives an
    // empty list, which the tests compare against.
    return QDir(qEnvironmentVariable("CAPI_HOME") + QLatin1Char('/') + folder).entryList(QDir::Files | QDir::Hidden);
}

// A file of the user's capi folder, made with the given bytes; with `held`, locked by this process as a live writer
// holds its file (the lock goes when the returned descriptor is closed).
int makeFile(const QString& relative, const QByteArray& content, bool held = false)
{
    // The path is relative to CAPI_HOME; its parent folders are made first, so "stores/MY/..."
    // works even in an empty home.
    const QString path = qEnvironmentVariable("CAPI_HOME") + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).path());
    writeFile(path, content);
    if (!held)
        return -1;
    // O_CLOEXEC keeps programs the test starts later, such as capitool, from inheriting this
    // descriptor and so holding the lock past the caller's close.
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    flock(fd, LOCK_EX);
    return fd;
}

}  // namespace

// Each test drives capitool in the folders that CAPI_HOME and CAPI_MACHINE_HOME name, and cleanup
// removes both, so every test and every data row starts with no stores, keys or marks.
class TestCapitool : public QObject
{
    Q_OBJECT

private slots:
    // Qt runs this after every test function and every data row; capitool makes the folders again
    // when it needs them.
    void cleanup()
    {
        QDir(qEnvironmentVariable("CAPI_HOME")).removeRecursively();
        QDir(qEnvironmentVariable("CAPI_MACHINE_HOME")).removeRecursively();
    }

    void importAndList()
    {
        // With PEM certificate and key, import prints the certificate's thumbprint, which must
        // equal the SHA-1 of the same certificate in DER form.
        ProcessResult r = capitool({"import", "--cert", pki("user.pem"), "--key", pki("user.key")});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out.trimmed(), sha1Of(QStringLiteral("user.cer")).toLatin1());
        // The store is given as "My" here and as "MY" and "my" elsewhere, so these calls also
        // check that store names match whatever their case.
        r = capitool({"add", "--store", "My", pki("user2.cer")});
        QCOMPARE(r.exitCode, 0);

        const QStringList lines = listLines({"--store", "MY"});
        QCOMPARE(lines.size(), 2);
        // With iso_8601 openssl prints "notAfter=YYYY-MM-DD hh:mm:ssZ"; the text after '=' cut to
        // 10 characters is the date as list shows it.
        const ProcessResult end =
            openssl({"x509", "-in", pki("user.pem"), "-noout", "-enddate", "-dateopt", "iso_8601"});
        const QString notAfter = QString::fromLatin1(end.out).section(QLatin1Char('='), 1).left(10);
        // A list line is thumbprint, subject, expiry date and then "key" or "-", separated by
        // tabs; user.cer was imported with its key and so ends in "key".
        QCOMPARE(lines.at(0), sha1Of(QStringLiteral("user.cer")) + QStringLiteral("\t")
                                  + QStringLiteral("CN=Иванов Иван Иванович, O=ООО Ромашка, title=Бухгалтер, C=RU, "
                                                   "emailAddress=ivanov@example.ru\t")
                                  + notAfter + QStringLiteral("\tkey"));
        // user2.cer was added without a key, so its line must end in "-".
        QVERIFY(lines.at(1).startsWith(sha1Of(QStringLiteral("user2.cer")) + QStringLiteral("\tCN=Петров")));
        QVERIFY(lines.at(1).endsWith(QStringLiteral("\t-")));
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{40}\\t[^\\t]+\\t\\d{4}-\\d\\d-\\d\\d\\t-$"))
                    .match(lines.at(1))
                    .hasMatch());
    }

    void importPkcs12()
    {
        // A wrong password exits with 1, and the message and its code are checked; the two checks
        // after it show that nothing was stored, neither a certificate in My nor a key file.
        ProcessResult r = capitool({"import", "--pfx", pki("user.p12"), "--password", "wrong"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("wrong password"), r.err.constData());
        QVERIFY(r.err.contains("0x56"));
        QVERIFY(listLines({"--store", "my"}).isEmpty());
        QVERIFY(QDir(qEnvironmentVariable("CAPI_HOME") + QStringLiteral("/keys")).entryList(QDir::Files).isEmpty());

        // With --store the PKCS#12 certificate goes to the named store; without it, as the later
        // imports show, it goes to My.
        r = capitool({"import", "--pfx", pki("user.p12"), "--password", "test", "--store", "AddressBook"});
        QCOMPARE(r.exitCode, 0);
        const QStringList lines = listLines({"--store", "addressbook"});
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.at(0).startsWith(sha1Of(QStringLiteral("user.cer"))));
        QVERIFY(lines.at(0).endsWith(QStringLiteral("\tkey")));

        // Without --password the password is the first line of standard input, out of the process list.
        const QString tool = qEnvironmentVariable("CAPITOOL");
        const QStringList fromInput{"import", "--pfx", pki("user.p12")};
        // An empty standard input gives "no password"; "wrong\n" is refused; "test\r\n" is
        // accepted, so the line's CR LF is stripped before use.
        r = run(tool, fromInput, QByteArray());
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("no password"), r.err.constData());
        r = run(tool, fromInput, "wrong\n");
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("wrong password"), r.err.constData());
        QVERIFY(listLines({"--store", "my"}).isEmpty());
        r = run(tool, fromInput, "test\r\n");
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out.trimmed(), sha1Of(QStringLiteral("user.cer")).toLatin1());
        QVERIFY(listLines({"--store", "my"}).at(0).endsWith(QStringLiteral("\tkey")));
    }

    // The key gets a name only when it is whole, in its container folder, owner-only: no other file is ever
    // created there or in the temporary folder, so a killed import leaves no copy of the key anywhere.
    void importNamesOnlyTheWholeKey()
    {
        const QString keys = qEnvironmentVariable("CAPI_HOME") + QStringLiteral("/keys");
        QVERIFY(QDir().mkpath(keys));
        // Non-blocking, so that after import the read loop takes only the events already queued
        // and ends when read fails instead of waiting.
        const int watch = inotify_init1(IN_NONBLOCK);
        QVERIFY(watch >= 0);
        // The keys folder is watched for files created in it or renamed into it; the temporary
        // folder only for created files.
        QVERIFY(inotify_add_watch(watch, QFile::encodeName(keys).constData(), IN_CREATE | IN_MOVED_TO) >= 0);
        QVERIFY(inotify_add_watch(watch, QFile::encodeName(QDir::tempPath()).constData(), IN_CREATE) >= 0);

        QCOMPARE(capitool({"import", "--pfx", pki("user.p12"), "--password", "test"}).exitCode, 0);

        QStringList created;
        // Aligned so that each position can be read as an inotify_event; each record is the header
        // followed by len bytes of padded name.
        alignas(inotify_event) char buffer[65536];
        ssize_t n;
        while ((n = read(watch, buffer, sizeof buffer)) > 0) {
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                // An event without a name is recorded as an empty string, so it too would make the
                // comparison below fail.
                created << QString::fromUtf8(event->len ? event->name : "");
                p += sizeof(inotify_event) + event->len;
            }
        }
        close(watch);
        if (!RuntimeScratchFile.isEmpty())
            created.erase(std::remove_if(created.begin(), created.end(),
                                         [](const QString& name) { return name.startsWith(RuntimeScratchFile); }),
                          created.end());
        const QStringList files = QDir(keys).entryList(QDir::Files | QDir::Hidden);
        QCOMPARE(files.size(), 1);
        // Both watches feed one list, so it equals the single file in keys only if the whole
        // import raised exactly one event, naming that final file; a temporary file in either
        // folder would add a name.
        QCOMPARE(created, files);
        struct stat info;
        QCOMPARE(::stat(QFile::encodeName(keys + QLatin1Char('/') + files.first()).constData(), &info), 0);
        // Only the owner may read and write the container.
        QCOMPARE(info.st_mode & 0777, 0600u);
    }

    // The same certificate imported again keeps the container it has, so no copy of the key is left that nothing
    // names; one whose container is gone gets a new one.
    void importAgainKeepsTheContainer()
    {
        const QString keys = qEnvironmentVariable("CAPI_HOME") + QStringLiteral("/keys");
        QCOMPARE(capitool({"import", "--cert", pki("user.pem"), "--key", pki("user.key")}).exitCode, 0);
        const QStringList first = QDir(keys).entryList(QDir::Files);
        QCOMPARE(first.size(), 1);
        // The same certificate imported again as PKCS#12 gives the same thumbprint and leaves the
        // same single container file.
        const ProcessResult again = capitool({"import", "--pfx", pki("user.p12"), "--password", "test"});
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(again.out.trimmed(), sha1Of(QStringLiteral("user.cer")).toLatin1());
        QCOMPARE(QDir(keys).entryList(QDir::Files), first);

        // After its container is removed the certificate links nothing, and the next import must
        // make one container that list shows as "key".
        QVERIFY(QFile::remove(keys + QLatin1Char('/') + first.first()));
        QCOMPARE(capitool({"import", "--cert", pki("user.pem"), "--key", pki("user.key")}).exitCode, 0);
        QCOMPARE(QDir(keys).entryList(QDir::Files).size(), 1);
        const QStringList lines = listLines({"--store", "My"});
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.at(0).endsWith(QStringLiteral("\tkey")));
    }

    void machineScope()
    {
        // With --machine both the store and the key are written under CAPI_MACHINE_HOME; the
        // user's My stays empty.
        QCOMPARE(capitool({"import", "--cert", pki("user512.cer"), "--key", pki("user512.key"), "--machine"}).exitCode,
                 0);
        QCOMPARE(listLines({"--store", "My", "--machine"}).size(), 1);
        QVERIFY(listLines({"--store", "My"}).isEmpty());
        QVERIFY(!QDir(qEnvironmentVariable("CAPI_MACHINE_HOME") + QStringLiteral("/keys"))
                     .entryList(QDir::Files)
                     .isEmpty());
    }

    void badInput_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        // "truncated" is the first 200 bytes of a valid DER certificate.
        const QByteArray der = readFile(pki(QStringLiteral("user.cer")));
        const QString truncated = tempFile(QStringLiteral("truncated.cer"), der.left(200));
        const QString garbage = tempFile(QStringLiteral("garbage.cer"), "garbage, not a certificate\n");
        const QString empty = tempFile(QStringLiteral("empty.cer"), QByteArray());
        const QString missing = QDir::temp().filePath(QStringLiteral("missing.cer"));
        QTest::newRow("missing cert") << QStringList{"import", "--cert", missing, "--key", pki("user.key")}
                                      << QStringLiteral("cannot read");
        QTest::newRow("truncated cert") << QStringList{"import", "--cert", truncated, "--key", pki("user.key")}
                                        << QStringLiteral("is not a certificate (0x80093102)");
        QTest::newRow("garbage cert") << QStringList{"import", "--cert", garbage, "--key", pki("user.key")}
                                      << QStringLiteral("is not a certificate (0x8009310B)");
        QTest::newRow("empty cert") << QStringList{"import", "--cert", empty, "--key", pki("user.key")}
                                    << QStringLiteral("is not a certificate");
        QTest::newRow("key of another") << QStringList{"import", "--cert", pki("user2.pem"), "--key", pki("user.key")}
                                        << QStringLiteral("does not match the certificate");
        QTest::newRow("not a key") << QStringList{"import", "--cert", pki("user.pem"), "--key", pki("user.pem")}
                                   << QStringLiteral("is not an unencrypted private key");
        QTest::newRow("pfx not pkcs12") << QStringList{"import", "--pfx", pki("user.pem"), "--password", "test"}
                                        << QStringLiteral("is not a PKCS#12 file");
        QTest::newRow("add garbage") << QStringList{"add", "--store", "CA", garbage}
                                     << QStringLiteral("is neither a certificate nor a CRL");
        QTest::newRow("add empty") << QStringList{"add", "--store", "CA", empty}
                                   << QStringLiteral("is neither a certificate nor a CRL");
        QTest::newRow("add missing") << QStringList{"add", "--store", "CA", missing} << QStringLiteral("cannot read");
        QTest::newRow("unknown store") << QStringList{"list", "--store", "Nowhere"}
                                       << QStringLiteral("cannot open store Nowhere (0x2)");
        QTest::newRow("no store") << QStringList{"list"} << QStringLiteral("--store NAME is required");
        // A well-formed 40-digit thumbprint that nothing in CA has.
        QTest::newRow("remove unknown") << QStringList{"remove", "--store", "CA",
                                                       "00112233445566778899aabbccddeeff00112233"}
                                        << QStringLiteral("no certificate or CRL");
        QTest::newRow("unknown option") << QStringList{"list", "--bogus"} << QStringLiteral("usage:");
    }

    // Every bad input must exit with 1, write its message to stderr and nothing to stdout, and
    // leave the CA store empty, so that a failed add stores nothing.
    void badInput()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const ProcessResult r = capitool(args);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
        QVERIFY(r.out.isEmpty());
        QVERIFY(listLines({"--store", "CA"}).isEmpty());
    }

    void addFormsAndRemove()
    {
        QByteArray bare;
        // Drops the PEM armour lines that begin with "-----", leaving only base64, so that add is
        // checked on bare base64 as well as on DER and PEM.
        for (const QByteArray& line : readFile(pki(QStringLiteral("root.pem"))).split('\n')) {
            if (!line.startsWith("-----"))
                bare += line + '\n';
        }
        const QString base64 = tempFile(QStringLiteral("root.b64"), bare);
        QCOMPARE(capitool({"add", "--store", "ca", base64}).exitCode, 0);
        QCOMPARE(capitool({"add", "--store", "ca", pki("user2001.cer")}).exitCode, 0);
        QCOMPARE(capitool({"add", "--store", "ca", pki("highserial.pem")}).exitCode, 0);
        // add of a CRL prints the CRL's thumbprint, and the list is stored as "<thumbprint>.crl"
        // in stores/CA.
        const ProcessResult crl = capitool({"add", "--store", "CA", pki("root.crl")});
        QCOMPARE(crl.exitCode, 0);
        const QString crlFile = qEnvironmentVariable("CAPI_HOME") + QStringLiteral("/stores/CA/")
                                + QString::fromLatin1(crl.out.trimmed()) + QStringLiteral(".crl");
        QVERIFY2(QFile::exists(crlFile), qPrintable(crlFile));
        // Four items were added, but list shows three lines: the three certificates and not the
        // CRL.
        QCOMPARE(listLines({"--store", "CA"}).size(), 3);

        // Both the thumbprint in upper case and the store name "Ca" must still match.
        QCOMPARE(capitool({"remove", "--store", "Ca", sha1Of(QStringLiteral("user2001.cer")).toUpper()}).exitCode, 0);
        const QStringList lines = listLines({"--store", "CA"});
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.filter(sha1Of(QStringLiteral("user2001.cer"))).isEmpty());
        // remove also takes a CRL's thumbprint and deletes its file.
        QCOMPARE(capitool({"remove", "--store", "CA", QString::fromLatin1(crl.out.trimmed())}).exitCode, 0);
        QVERIFY(!QFile::exists(crlFile));
    }

    // A store whose folder may not be changed keeps what remove was asked to take, and remove says why it failed.
    void removeFromReadOnlyStoreFails()
    {
        const ProcessResult cert = capitool({"add", "--store", "CA", pki("root.pem")});
        const ProcessResult crl = capitool({"add", "--store", "CA", pki("root.crl")});
        QVERIFY(cert.exitCode == 0 && crl.exitCode == 0);
        const QString folder = qEnvironmentVariable("CAPI_HOME") + QStringLiteral("/stores/CA");
        const QStringList before = QDir(folder).entryList(QDir::Files);
        // Read and search for everyone, write for nobody, so that removing a file from the folder
        // is refused.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                                  | QFile::ReadOther | QFile::ExeOther));
        for (const QByteArray& thumbprint : {cert.out.trimmed(), crl.out.trimmed()}) {
            // Run without capabilities, so that root, too, is refused and the exact message with
            // its code can be compared.
            const ProcessResult r = capitoolUnprivileged({"remove", "--store", "CA", QString::fromLatin1(thumbprint)});
            QCOMPARE(r.exitCode, 1);
            QCOMPARE(QString::fromUtf8(r.err),
                     "capitool: cannot remove " + thumbprint + " from store CA: permission denied (0x5)\n");
        }
        // Write is given back to the owner so that the file list can be compared and cleanup can
        // remove the folder.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QCOMPARE(QDir(folder).entryList(QDir::Files), before);
        // The single line is the certificate; the CRL is kept too, as the file list above shows,
        // but list shows certificates only.
        QCOMPARE(listLines({"--store", "CA"}).size(), 1);
    }

    // An import killed at each of its steps (strace stops it at the n-th call of a system function): after the next
    // import or store opening no temporary file and no mark is left, and every key container left is the one a
    // certificate of the store links.
    void killedImportIsTidied_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<int>("nth");
        QTest::addColumn<QStringList>("next");
        QTest::addColumn<bool>("imported");
        const QStringList importAnother{"import", "--cert", pki("user2.pem"), "--key", pki("user2.key")};
        const QStringList open{"list", "--store", "My"};
        // Each row names the system call at which strace kills the import, which call of that kind
        // it is, the command whose run must tidy, and whether user.cer must be in My afterwards.
        QTest::newRow("before the key is named") << "linkat" << 1 << importAnother << false;
        QTest::newRow("while its properties are written") << "rename" << 1 << open << false;
        QTest::newRow("while the certificate is written") << "rename" << 2 << importAnother << false;
        QTest::newRow("once the certificate is in") << "unlink" << 1 << open << true;
    }

    void killedImportIsTidied()
    {
        QFETCH(QString, call);
        QFETCH(int, nth);
        QFETCH(QStringList, next);
        QFETCH(bool, imported);
        // Moves the count past the unlink the ThreadSanitizer runtime makes before main.
        if (call == QLatin1String("unlink"))
            nth += RuntimeUnlinks;
        // -qq and -o /dev/null discard strace's own output; the inject rule sends SIGKILL at the
        // nth call of the named function.
        const ProcessResult killed =
            run(QStringLiteral("strace"),
                {"-qq", "-o", "/dev/null", "-e", QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(call).arg(nth),
                 qEnvironmentVariable("CAPITOOL"), "import", "--cert", pki("user.pem"), "--key", pki("user.key")});
        // started is false when strace could not be run at all.
        QVERIFY2(killed.started, "strace is needed");
        QVERIFY(killed.exitCode != 0);
        // A mark left in "importing" shows the import was stopped part way and not before it
        // began.
        QVERIFY(!filesIn(QStringLiteral("importing")).isEmpty());
        // Makes every leftover a minute old, past the age at which tidying takes an unheld
        // temporary file for one a killed writer left.
        backdate(qEnvironmentVariable("CAPI_HOME"));

        QCOMPARE(capitool(next).exitCode, 0);
        // Matches temporary names like "0011.cer.Ab12Cd": a kind, then a dot and six word
        // characters.
        const QRegularExpression temporary(QStringLiteral("\\.(cer|props|crl|key)\\.\\w{6}$"));
        QCOMPARE(filesIn(QStringLiteral("stores/MY")).filter(temporary), QStringList());
        QCOMPARE(filesIn(QStringLiteral("keys")).filter(temporary), QStringList());
        QCOMPARE(filesIn(QStringLiteral("importing")), QStringList());
        const QStringList lines = listLines({"--store", "My"});
        // Each container left must be one a listed certificate links, so the number of key files
        // equals the number of lines ending in "key".
        QCOMPARE(filesIn(QStringLiteral("keys")).size(), lines.filter(QRegularExpression("\tkey$")).size());
        QCOMPARE(lines.filter(sha1Of(QStringLiteral("user.cer")) + "\t").size(), imported ? 1 : 0);
    }

    // What a live process holds, and a container no import marked, stay.
    void tidyingKeepsWhatIsInUse()
    {
        const QByteArray key = readFile(pki(QStringLiteral("user.key")));
        // A mark held locked as a live import holds it, with the container named like it;
        // pending.key has no mark, so no import claims it.
        const int liveMark = makeFile(QStringLiteral("importing/capi-live.user"), QByteArray(), true);
        makeFile(QStringLiteral("keys/capi-live.key"), key);
        makeFile(QStringLiteral("keys/pending.key"), key);
        // Neither this mark nor the container named like it is locked, and after backdate both are
        // old, so tidying removes both.
        makeFile(QStringLiteral("importing/capi-dead.user"), QByteArray());
        makeFile(QStringLiteral("keys/capi-dead.key"), key);
        // Old and unheld: removed. The next one is old but held: kept.
        makeFile(QStringLiteral("stores/MY/0011.cer.Ab12Cd"), "left");
        const int liveTemporary = makeFile(QStringLiteral("stores/MY/2233.props.Ef34Gh"), "written", true);
        backdate(qEnvironmentVariable("CAPI_HOME"));
        // Made after backdate, so it is too young to be taken for a leftover and is kept.
        makeFile(QStringLiteral("stores/MY/4455.cer.Ij56Kl"), "just made");

        QCOMPARE(capitool({"list", "--store", "My"}).exitCode, 0);
        QCOMPARE(filesIn(QStringLiteral("importing")), QStringList({"capi-live.user"}));
        QCOMPARE(filesIn(QStringLiteral("keys")), QStringList({"capi-live.key", "pending.key"}));
        QCOMPARE(filesIn(QStringLiteral("stores/MY")), QStringList({"2233.props.Ef34Gh", "4455.cer.Ij56Kl"}));
        // The locks last until these closes, after the checks above.
        close(liveMark);
        close(liveTemporary);
    }

    void providers()
    {
        // With no configuration files the tool lists its built-in providers, type and name
        // separated by a tab, each marked as the default of its type.
        ProcessResult r = capitool({"providers"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(QString::fromUtf8(r.out),
                 QStringLiteral("75\tGOST R 34.10-2001 Software Provider (default)\n"
                                "80\tGOST R 34.10-2012 Software Provider (default)\n"
                                "81\tGOST R 34.10-2012 Strong Software Provider (default)\n"));
        const QString machine = qEnvironmentVariable("CAPI_MACHINE_HOME");
        QDir().mkpath(machine);
        QDir().mkpath(qEnvironmentVariable("CAPI_HOME"));
        // The machine's providers.conf replaces the built-in list with two providers of one type,
        // and the user's provider-defaults.conf makes B the default of that type.
        QVERIFY(writeFile(machine + QStringLiteral("/providers.conf"), "75\tA\n75\tB\n"));
        QVERIFY(writeFile(qEnvironmentVariable("CAPI_HOME") + QStringLiteral("/provider-defaults.conf"), "75\tB\n"));
        r = capitool({"providers"});
        QCOMPARE(QString::fromUtf8(r.out), QStringLiteral("75\tA\n75\tB (default)\n"));
        // An empty providers.conf leaves no providers: exit 0 and no output.
        QVERIFY(writeFile(machine + QStringLiteral("/providers.conf"), QByteArray()));
        r = capitool({"providers"});
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.out.isEmpty());
    }
};

QTEST_MAIN(TestCapitool)
#include "tst_capitool.moc"
