// Outputs the console cannot write: each failure says why, the old output stays byte for byte and nothing is left
// beside it; a killed run's temporary output is gone after the next run into its folder.
#include "consoletest.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

using namespace consoletest;
using testutil::openssl;
using testutil::pki;
using testutil::ProcessResult;

namespace {

const QByteArray OldOutput = "старый результат, который должен уцелеть";

enum class Failure
{
    FullDisk,
    ReadOnlyDisk,
    Permission,
    LongName,
    WriteError,
    SyncError,
    CloseError
};

QStringList hiddenFiles(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden, QDir::Name);
}

// A small file system mounted over a folder for one test row, unmounted when it goes.
class SmallDisk
{
public:
    explicit SmallDisk(const QString& folder) : m_folder(QFile::encodeName(folder))
    {
        m_mounted = ::mount("tmpfs", m_folder.constData(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return m_mounted; }
    bool makeReadOnly()
    {
        return ::mount(nullptr, m_folder.constData(), nullptr, MS_REMOUNT | MS_RDONLY, "size=64k") == 0;
    }

private:
    QByteArray m_folder;
    bool m_mounted = false;
};

}  // namespace

class TestConsoleWrites : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void failedWritesSayWhy_data();
    void failedWritesSayWhy();
    void killedRunLeavesNothingForLong();

private:
    QTemporaryDir m_dir;
    QString m_data;
    QString m_envelope;
    // Mounts made here are this process's own, gone with it.
    bool m_ownMounts = false;
};

void TestConsoleWrites::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(testutil::importPersonal(QStringLiteral("user")));
    QVERIFY(testutil::importPersonal(QStringLiteral("user2")));
    QByteArray data;
    for (int i = 0; data.size() < 200000; ++i)
        data += "Строка данных номер " + QByteArray::number(i) + "\n";
    m_data = makeFile(m_dir.path(), QStringLiteral("данные.txt"), data);
    m_envelope = m_dir.filePath(QStringLiteral("для user.p7m"));
    const ProcessResult made = openssl({"cms", "-encrypt", "-in", m_data, "-binary", "-gost89", "-outform", "DER",
                                        "-out", m_envelope, pki("user.pem")});
    QVERIFY2(made.exitCode == 0, made.err.constData());
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0
        && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
        const QString probe = m_dir.filePath(QStringLiteral("probe"));
        QVERIFY(QDir().mkpath(probe));
        m_ownMounts = SmallDisk(probe).mounted();
    }
}

void TestConsoleWrites::failedWritesSayWhy_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("opened");
    QTest::addColumn<bool>("midStream");

    struct Kind
    {
        const char* name;
        Failure failure;
        const char* reason;
        bool opened;
        bool midStream;  // the write fails while a streamed output is made, not when it is committed
    };
    const Kind kinds[] = {
        {"full disk", Failure::FullDisk, "Нет места на диске", true, true},
        {"read-only disk", Failure::ReadOnlyDisk, "Диск доступен только для чтения", false, false},
        {"no permission", Failure::Permission, "Нет прав на запись в папку", false, false},
        {"name too long", Failure::LongName, "Слишком длинное имя файла", false, false},
        {"I/O error on write", Failure::WriteError, "Ошибка ввода-вывода: диск неисправен или отключён", true, true},
        {"I/O error on sync", Failure::SyncError, "Ошибка ввода-вывода: диск неисправен или отключён", true, false},
        {"I/O error on close", Failure::CloseError, "Ошибка ввода-вывода: диск неисправен или отключён", true, false},
    };
    for (const char* command : {"-sign", "-encr", "-decr", "-signf"}) {
        for (const Kind& kind : kinds) {
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(command, kind.name)))
                << command << int(kind.failure) << QString::fromUtf8(kind.reason) << kind.opened << kind.midStream;
        }
    }
}

void TestConsoleWrites::failedWritesSayWhy()
{
    QFETCH(QString, command);
    QFETCH(int, failure);
    QFETCH(QString, reason);
    QFETCH(bool, opened);
    QFETCH(bool, midStream);
    const Failure kind = Failure(failure);
    const bool folderCommand = command == QLatin1String("-signf");

    const QString folder = m_dir.filePath(QString::fromUtf8(QTest::currentDataTag()));
    QVERIFY(QDir().mkpath(folder));
    // Without a small file system of its own, a full disk is one whose writes fail for want of space.
    const bool fullByInjection = kind == Failure::FullDisk && !m_ownMounts;
    std::unique_ptr<SmallDisk> disk;
    if ((kind == Failure::FullDisk && !fullByInjection) || kind == Failure::ReadOnlyDisk) {
        if (!m_ownMounts)
            QSKIP(
                "a read-only file system is mounted for this case only by root in a mount namespace of its own, "
                "where tmpfs can be mounted");
        disk.reset(new SmallDisk(folder));
        QVERIFY(disk->mounted());
    }

    // -signf signs a file of its folder: one small enough to fit on the small disk, its signature not. A name that
    // is the longest a file may have once ".sig" is added is too long for its signature.
    const bool longName = kind == Failure::LongName;
    QString input = command == QLatin1String("-decr") ? m_envelope : m_data;
    QString target = folder + QLatin1Char('/') + (longName ? QString(300, QChar(0x044F)) : QStringLiteral("r.out"));
    if (folderCommand) {
        const QString name = longName ? QString(124, QChar(0x044F)) : QStringLiteral("счёт");
        input = makeFile(folder, name + QStringLiteral(".txt"), testutil::readFile(m_data).left(30000));
        target = input + QStringLiteral(".sig");
    }
    if (!longName)
        QVERIFY(testutil::writeFile(target, OldOutput));
    if (kind == Failure::ReadOnlyDisk)
        QVERIFY(disk->makeReadOnly());
    std::unique_ptr<testutil::ReadOnlyFolder> locked;
    if (kind == Failure::Permission) {
        locked.reset(new testutil::ReadOnlyFolder(folder));
        if (!locked->made())
            QSKIP("this file system cannot refuse the superuser a folder");
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const char* calls[] = {"write", "sync", "close"};
    if (kind == Failure::WriteError || kind == Failure::SyncError || kind == Failure::CloseError || fullByInjection) {
        env.insert(QStringLiteral("LD_PRELOAD"), qEnvironmentVariable("FAILING_IO_LIB"));
        env.insert(QStringLiteral("FAILING_IO_CALL"),
                   QString::fromLatin1(fullByInjection ? "write" : calls[int(kind) - int(Failure::WriteError)]));
        if (fullByInjection)
            env.insert(QStringLiteral("FAILING_IO_ERRNO"), QString::number(ENOSPC));
        // A batch syncs its folder's file system first; the rest fails only on the temporary outputs.
        env.insert(QStringLiteral("FAILING_IO_PATH"),
                   kind == Failure::SyncError ? folder : folder + QStringLiteral("/.nimbo-batch-"));
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
    }

    QStringList args{command};
    if (command == QLatin1String("-sign") || folderCommand)
        args << "-dn" << QStringLiteral("Иванов");
    if (command == QLatin1String("-encr"))
        args << "-dn" << QStringLiteral("Петров");
    if (folderCommand)
        args << "-dir" << folder << "-filter" << QFileInfo(input).fileName();
    else
        args << input << target;
    const ProcessResult r = console(args, env);
    locked.reset();

    QCOMPARE(r.exitCode, 255);
    const QString out = text(r.out);
    QVERIFY2(!out.contains(QStringLiteral("successfully")), r.out.constData());
    const QString said = opened ? "Не удалось записать в файл " + target + "\n" + reason + "\n"
                                : "Can't open file " + target + "\n" + reason + "\n";
    QVERIFY2(out.endsWith(said), r.out.constData());
    if (midStream && command == QLatin1String("-sign"))
        QVERIFY2(out.endsWith("\nSigning failed\n" + said), r.out.constData());
    if (midStream && command == QLatin1String("-encr"))
        QVERIFY2(out.endsWith("\nEncryption failed\n" + said), r.out.constData());
    if (!longName)
        QCOMPARE(testutil::readFile(target), OldOutput);
    else
        QVERIFY(!QFileInfo::exists(target));
    QCOMPARE(hiddenFiles(folder), QStringList());
}

// A single-file run killed after writing its whole output, before the output takes its name: the old output is as
// it was and a temporary file as large as the new one is left. The next run writing into that folder removes it,
// and leaves alone what a live writer holds.
void TestConsoleWrites::killedRunLeavesNothingForLong()
{
    QString why;
    const QString strace = usableStrace(&why);
    if (strace.isEmpty())
        QSKIP(qPrintable(why));
    const QString folder = m_dir.filePath(QStringLiteral("убит"));
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + QStringLiteral("/r.der");
    QVERIFY(testutil::writeFile(target, OldOutput));

    QProcess killed;
    killed.start(strace, {"-f", "-o", "/dev/null", "-e", "trace=fdatasync", "-e", "inject=fdatasync:signal=SIGKILL",
                          qEnvironmentVariable("NIMBO_CONSOLE"), "-sign", "-der", "-dn", "Иванов", m_data, target});
    QVERIFY(killed.waitForFinished(120000));
    QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
    QCOMPARE(killed.exitCode(), SIGKILL);
    QCOMPARE(testutil::readFile(target), OldOutput);
    const QStringList left = hiddenFiles(folder);
    QCOMPARE(left.size(), 1);
    QVERIFY(QFileInfo(folder + QLatin1Char('/') + left.first()).size() > 200000);

    // A live writer's temporary file, named with a process id that no process here has.
    const QString live = folder + QStringLiteral("/.nimbo-batch-2147483646-0123456789abcdef0123456789abcdef.part");
    QVERIFY(testutil::writeFile(live, "пишется"));
    const int held = ::open(QFile::encodeName(live).constData(), O_WRONLY | O_CLOEXEC);
    QVERIFY(held >= 0);
    QCOMPARE(::flock(held, LOCK_EX), 0);

    const ProcessResult next = console({"-encr", "-dn", "Петров", m_data, folder + QStringLiteral("/r.p7m")});
    ::close(held);
    QCOMPARE(next.exitCode, 1);
    QCOMPARE(hiddenFiles(folder), QStringList{QFileInfo(live).fileName()});
    QCOMPARE(testutil::readFile(target), OldOutput);
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), QStringList({"r.der", "r.p7m"}));
}

QTEST_MAIN(TestConsoleWrites)
#include "tst_consolewrites.moc"
