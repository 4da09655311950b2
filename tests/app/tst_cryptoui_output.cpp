// Output helpers of the operations page: saving with the overwrite question, the success box, the armour of
// signed and encrypted results, the extension combos and the update button.
#include "appsettings.h"
#include "armor.h"
#include "cryptoui_steps.h"
#include "cryptouipage.h"
#include "fiforeader.h"
#include "filesync.h"
#include "httploader.h"
#include "testutil.h"
#include "updatetask.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

using cryptouitest::Page;

namespace {

// Standard error of this process, collected while the object lives.
class StderrCapture
{
public:
    // Tests the page's output steps through PageSteps, made over a test page and the member
    // HttpLoader, with the dialog seams standing in for the save question and message boxes.
    // Failures are forced from outside: a read-only folder, failFileSyncs for a sync error, an
    // over-long name, and DescriptorsUsedUp, which exhausts the descriptor table. Each is undone
    // right after the call, so later checks and tests can open files again. StderrCapture points
    // descriptor 2 at a file until text() or its destructor puts it back, and updateButton drives
    // a shell stub updater through STUB_LOG, STUB_EXIT and STUB_SLEEP.
    explicit StderrCapture(const QString& path) : m_path(path)
    {
        // Buffered stdio text is flushed first, so it goes to the real stderr rather than into the
        // capture.
        std::fflush(stderr);
        m_saved = ::dup(2);
        // The file is truncated, so each capture starts empty. After dup2 the extra descriptor is
        // closed, leaving descriptor 2 as the only one on the file.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // Flushes again so stdio text reaches the file, puts the saved stderr back and reads the file.
    // m_saved becomes -1, so the destructor does not restore a second time.
    QByteArray text()
    {
        std::fflush(stderr);
        ::dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
        return testutil::readFile(m_path);
    }
    // Restores stderr when text() was never called, for example when a failed check returns from
    // the test early.
    ~StderrCapture()
    {
        if (m_saved >= 0)
            text();
    }

private:
    QString m_path;
    // A duplicate of the original descriptor 2 while capturing, and -1 once it has been restored.
    int m_saved = -1;
};

// Every descriptor the process may open is taken until the object goes: opening any file fails with EMFILE.
class DescriptorsUsedUp
{
public:
    DescriptorsUsedUp()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        struct rlimit low = m_saved;
        // The soft limit is capped at 1024, so the loop stops after about a thousand opens even
        // when the limit is very high. The hard limit is kept, so the destructor can raise the
        // soft one back.
        low.rlim_cur = std::min<rlim_t>(m_saved.rlim_cur, 1024);
        ::setrlimit(RLIMIT_NOFILE, &low);
        // Opens until open fails, normally with EMFILE; O_CLOEXEC keeps the held descriptors out
        // of any child process.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            m_held.push_back(fd);
    }
    // Closes every held descriptor, then restores the original limits.
    ~DescriptorsUsedUp()
    {
        for (int fd : m_held)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    // Not copyable, since a copy would close the same descriptors a second time.
    DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

private:
    struct rlimit m_saved;
    std::vector<int> m_held;
};

}  // namespace

class TestCryptoUIOutput : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests. saveOutput counts the files in it, which holds because QtTest runs the
    // slots in declaration order and saveOutput comes first.
    QTemporaryDir m_dir;
    // The uploads of the shared steps tested here: none is sent.
    HttpLoader m_loader;

    // The page's update check, waited for until its result has reached the page.
    static void finishUpdateTask(Page& page)
    {
        // Waits up to 30 seconds for each update task the page owns, then runs pending events
        // once, so whatever a task queued to the page has arrived before the caller checks.
        for (UpdateTask* task : page.page->findChildren<UpdateTask*>())
            QVERIFY(task->wait(30000));
        QCoreApplication::processEvents();
    }

    // The stub appends its arguments, each in brackets, as one line to STUB_LOG, sleeps STUB_SLEEP
    // seconds (0 when unset) and exits with STUB_EXIT; run with -skipinfo it logs [-skipinfo].
    // Only the owner may read, write and run it.
    void writeUpdater(const QString& path)
    {
        QVERIFY(testutil::writeFile(path,
                                    "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> \"$STUB_LOG\"; done\n"
                                    "echo >> \"$STUB_LOG\"\nsleep \"${STUB_SLEEP:-0}\"\nexit \"$STUB_EXIT\"\n"));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private slots:
    void saveOutput()
    {
        Page page;
        PageSteps steps(page.page.get(), &m_loader);
        const QString target = m_dir.filePath("отчёт.txt.sig");
        QStringList questions;
        QString answer;
        // Records the caption, proposed path and filter of each save question and answers with
        // answer, where an empty answer acts as a cancel.
        DialogSeam::setSaveFileNameAnswer([&](const QString& caption, const QString& dir, const QString& filter) {
            questions << caption + "|" + dir + "|" + filter;
            return answer;
        });

        // A new file is written without a question.
        QVERIFY(steps.saveOutput(target, "first"));
        QCOMPARE(testutil::readFile(target), QByteArray("first"));
        QVERIFY(questions.isEmpty());

        // An existing one: cancelling leaves it as it was.
        answer.clear();
        QVERIFY(!steps.saveOutput(target, "second"));
        // The overwrite question proposes the existing path itself and the " *.*" filter.
        QCOMPARE(questions, QStringList{"Файл с таким именем уже существует. Перезаписать файл?|" + target + "| *.*"});
        QCOMPARE(testutil::readFile(target), QByteArray("first"));

        // The same name overwrites it, another name leaves it and writes there.
        answer = target;
        QVERIFY(steps.saveOutput(target, "second"));
        QCOMPARE(testutil::readFile(target), QByteArray("second"));
        // Answering with another name writes there and leaves the target untouched.
        answer = m_dir.filePath("другое имя.sig");
        QVERIFY(steps.saveOutput(target, "third"));
        QCOMPARE(testutil::readFile(target), QByteArray("second"));
        QCOMPARE(testutil::readFile(answer), QByteArray("third"));
        QVERIFY(page.boxes.isEmpty());
        // Hidden files are counted too, so two means the target and the other name, with nothing
        // left beside them.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

        // A folder that cannot hold the file.
        const QString unwritable = target + "/inside.sig";
        // target is a file, so no folder exists for a path under it; the failure shows as an error
        // box naming the path and the reason.
        QVERIFY(!steps.saveOutput(unwritable, "fourth"));
        QCOMPARE(page.boxes.size(), 1);
        QCOMPARE(page.boxes.first().title, QString("Ошибка"));
        QCOMPARE(page.boxes.first().text, "Не удалось записать в файл " + unwritable + "\nПапка не найдена");
        QCOMPARE(testutil::readFile(target), QByteArray("second"));
    }

    // The box names why the output was not written; an existing output stays as it was.
    void writeFailureReasons_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("readOnlyFolder");
        QTest::addColumn<int>("syncFailure");
        QTest::addColumn<bool>("noDescriptors");
        QTest::addColumn<QString>("reason");
        QTest::newRow("read-only folder") << "подпись.sig" << true << 0 << false << "Нет прав на запись в папку";
        QTest::newRow("full disk") << "подпись.sig" << false << int(ENOSPC) << false << "Нет места на диске";
        // 250 repeats of one character plus .sig, longer than a file system accepts for one name,
        // so the write fails on the name itself.
        QTest::newRow("name too long") << QString(250, QChar(0x0434)) + ".sig" << false << 0 << false
                                       << "Слишком длинное имя файла";
        QTest::newRow("no descriptors left") << "подпись.sig" << false << 0 << true << "Открыто слишком много файлов";
    }

    void writeFailureReasons()
    {
        QFETCH(QString, name);
        QFETCH(bool, readOnlyFolder);
        QFETCH(int, syncFailure);
        QFETCH(bool, noDescriptors);
        QFETCH(QString, reason);
        Page page;
        QTemporaryDir dir;
        const QString target = dir.filePath(name);
        const QByteArray old("the signature of yesterday");
        // A name too long for the file system has no old output.
        const bool hasOld = name.size() < 100;
        if (hasOld)
            QVERIFY(testutil::writeFile(target, old));
        DialogSeam::setSaveFileNameAnswer(
            [&](const QString&, const QString& proposed, const QString&) { return proposed; });
        std::unique_ptr<testutil::ReadOnlyFolder> readOnly;
        // A superuser may still write into a folder made read-only; when the folder cannot be
        // made, the row is skipped.
        if (readOnlyFolder) {
            readOnly.reset(new testutil::ReadOnlyFolder(dir.path()));
            if (!readOnly->made())
                QSKIP("this file system cannot refuse the superuser a folder");
        }
        // Set before the call and cleared before any check, because a failing check returns at
        // once and would otherwise leave syncs failing for later tests.
        failFileSyncs(syncFailure);
        PageSteps steps(page.page.get(), &m_loader);
        // Made after PageSteps, so only the save itself meets the exhausted descriptor table.
        std::unique_ptr<DescriptorsUsedUp> usedUp(noDescriptors ? new DescriptorsUsedUp : nullptr);
        const bool saved = steps.saveOutput(target, "today");
        // Freed right after the call, before the checks read the file back.
        usedUp.reset();
        failFileSyncs(0);
        QVERIFY(!saved);
        QCOMPARE(page.boxes.size(), 1);
        QCOMPARE(page.boxes.first().title, QString("Ошибка"));
        QCOMPARE(page.boxes.first().text, "Не удалось записать в файл " + target + "\n" + reason);
        if (hasOld)
            QCOMPARE(testutil::readFile(target), old);
        // The folder is made writable again before it is listed and before dir removes itself. The
        // listing, with System files included, must show the old file alone or nothing at all.
        readOnly.reset();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), hasOld ? 1 : 0);
    }

    // A document that cannot be opened names why in the run's failure, the box names the document.
    void openFailureReasons()
    {
        Page page;
        PageSteps steps(page.page.get(), &m_loader);
        QTemporaryDir dir;
        const QString document = dir.filePath("документ.txt");
        QVERIFY(testutil::writeFile(document, "data"));
        const QString locked = dir.filePath("закрытый.txt");
        QVERIFY(testutil::writeFile(locked, "data"));
        // Write-only permission makes the file unreadable to its owner, though not to the
        // superuser; for the superuser that path is skipped and its reason is dropped from the
        // expected list.
        QVERIFY(QFile::setPermissions(locked, QFileDevice::WriteOwner));
        const bool superuser = ::geteuid() == 0;
        QStringList reasons;
        for (const QString& path : {dir.filePath("нет такого.txt"), locked, document}) {
            QFile file;
            // Only the readable document is opened with the descriptors used up, which gives the
            // third reason.
            std::unique_ptr<DescriptorsUsedUp> usedUp(path == document ? new DescriptorsUsedUp : nullptr);
            const FileRead read = steps.openAttachedFile(path, &file);
            usedUp.reset();
            if (path == locked && superuser)
                continue;
            QCOMPARE(read, FileRead::NotOpened);
            // lastFailure holds the reason, while the box only names the file.
            reasons << steps.lastFailure();
            QCOMPARE(page.boxes.last().text, "Не удалось открыть файл\n" + path);
        }
        QStringList expected{"файл не найден", "нет прав на чтение файла", "открыто слишком много файлов"};
        if (superuser)
            expected.removeAt(1);
        QCOMPARE(reasons, expected);
    }

    void saveOutputIntoAPipe()
    {
        Page page;
        const QString fifo = m_dir.filePath("pipe");
        testutil::FifoReader reader(fifo);
        QVERIFY(reader.made());
        // The overwrite question is answered with the proposed path itself, so the existing pipe
        // stays the target.
        DialogSeam::setSaveFileNameAnswer([&](const QString&, const QString& dir, const QString&) { return dir; });
        QVERIFY(PageSteps(page.page.get(), &m_loader).saveOutput(fifo, "through the pipe"));
        QCOMPARE(reader.result(), QByteArray("through the pipe"));
        // The path must still be a pipe afterwards, so the output went through it rather than
        // replacing it with a regular file.
        QVERIFY(reader.stillFifo());
    }

    void successBox()
    {
        Page page;
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::Information;
        bool picture = false;
        QList<QAbstractButton*> buttons;
        QWidget* parent = nullptr;
        // The seam reads every property of the box and answers Ok, so no modal dialog waits for a
        // user.
        DialogSeam::setDialogAnswer([&](QDialog* dialog) {
            auto* box = qobject_cast<QMessageBox*>(dialog);
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            picture = !box->iconPixmap().isNull();
            buttons = box->buttons();
            parent = box->parentWidget();
            return int(QMessageBox::Ok);
        });
        PageSteps(page.page.get(), &m_loader).showSuccess("Файлы успешно подписаны");
        QCOMPARE(title, QString("Нимбо фарлон"));
        QCOMPARE(text, QString("Файлы успешно подписаны"));
        // No standard icon but a picture of its own, one button, and the page as parent.
        QCOMPARE(icon, QMessageBox::NoIcon);
        QVERIFY(picture);
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(parent, page.page.get());
    }

    void armour()
    {
        Page page;
        // A signature made by openssl: armoured by the page, the core reads it back and openssl verifies it.
        const QString content = m_dir.filePath("content.txt");
        const QString signature = m_dir.filePath("content.der");
        QVERIFY(testutil::writeFile(content, "Акт сверки\n"));
        // openssl signs with the content embedded, in binary DER form, giving a real signature for
        // the page to armour.
        const testutil::ProcessResult signedBy =
            testutil::openssl({"cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-in", content, "-out",
                               signature, "-signer", testutil::pki("user.pem"), "-inkey", testutil::pki("user.key")});
        QVERIFY2(signedBy.exitCode == 0, signedBy.err.constData());
        const QByteArray der = testutil::readFile(signature);

        // With headers the text is framed by BEGIN and END lines ending in CRLF, and
        // readSignedMessage gives back the same DER and reports it as armoured.
        const QByteArray armoured = page.page->armorSigned(der, true);
        QVERIFY(armoured.startsWith("----- BEGIN PKCS7 SIGNED -----\r\n"));
        QVERIFY(armoured.endsWith("\r\n----- END PKCS7 SIGNED -----\r\n"));
        MessageForm form = MessageForm::Der;
        QCOMPARE(readSignedMessage(armoured, &form), der);
        QCOMPARE(form, MessageForm::Armored);

        // Without headers only base64 is left, in lines of at most 64 characters. The first line
        // is a full 64, which is 48 bytes of DER, and the armoured text holds this body unchanged.
        const QByteArray bare = page.page->armorSigned(der, false);
        QVERIFY(!bare.contains("-----"));
        for (const QByteArray& line : bare.split('\n'))
            QVERIFY(line.trimmed().size() <= 64);
        QCOMPARE(bare.split('\n').first().trimmed().size(), 64);
        QVERIFY(armoured.contains(bare));
        // openssl decodes the bare text and verifies it against root.pem, and the content comes
        // back exactly as signed.
        QVERIFY(testutil::writeFile(m_dir.filePath("bare.b64"), bare));
        const testutil::ProcessResult decoded =
            testutil::openssl({"base64", "-d", "-in", m_dir.filePath("bare.b64"), "-out", m_dir.filePath("bare.der")});
        QVERIFY2(decoded.exitCode == 0, decoded.err.constData());
        const testutil::ProcessResult verified =
            testutil::openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", m_dir.filePath("bare.der"),
                               "-CAfile", testutil::pki("root.pem"), "-out", m_dir.filePath("verified.txt")});
        QVERIFY2(verified.exitCode == 0, verified.err.constData());
        QCOMPARE(testutil::readFile(m_dir.filePath("verified.txt")), QByteArray("Акт сверки\n"));

        // Encrypted armour has its own header, and without headers it equals the signed body,
        // since both are the same base64 of the same bytes.
        const QByteArray envelope = page.page->armorEncrypted(der, true);
        QVERIFY(envelope.startsWith("----- BEGIN PKCS7 ENCRYPTED -----\r\n"));
        QCOMPARE(readEncryptedMessage(envelope), der);
        QCOMPARE(page.page->armorEncrypted(der, false), bare);
    }

    void armourWithoutEngine()
    {
        // An empty providers.conf under CAPI_MACHINE_HOME leaves no crypto provider, so the page
        // is built without a plugin.
        const QString conf = qEnvironmentVariable("CAPI_MACHINE_HOME") + "/providers.conf";
        QDir().mkpath(qEnvironmentVariable("CAPI_MACHINE_HOME"));
        QVERIFY(testutil::writeFile(conf, QByteArray()));
        {
            Page page;
            QVERIFY(!CryptPluginWrapper::instance()->plugin());
            // Nothing to choose from: the no-certificate dialog came up while the page was built.
            QCOMPARE(page.dialogs, QStringList{"Нимбо.подпись"});
            StderrCapture captured(m_dir.filePath("stderr.txt"));
            // Both armour calls return empty, and each writes one error line to stderr, two lines
            // in all.
            QVERIFY(page.page->armorSigned("der", true).isEmpty());
            QVERIFY(page.page->armorEncrypted("der", false).isEmpty());
            QCOMPARE(captured.text(),
                     QByteArray("Error: Crypto provider is not installed\nError: Crypto provider is not installed\n"));
        }
        // The empty file is removed once that page is gone, so later tests do not start without a
        // provider.
        QVERIFY(QFile::remove(conf));
    }

    void extensionCombos_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("signature") << "cbExtention" << QStringList{"sig", "p7s", "Другое..."};
        QTest::newRow("encryption") << "cbExtention_2" << QStringList{"enc", "Другое..."};
    }

    void extensionCombos()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, items);
        Page page;
        auto* combo = page.widget<QComboBox>(qPrintable(name));
        // The last item is the one that makes the combo editable.
        const int other = items.size() - 1;
        QVERIFY(!combo->isEditable());
        QCOMPARE(combo->currentText(), items.first());

        // Choosing it makes the combo editable with an empty text. Typed text and Return set the
        // current text without adding an item, and going back to the first item ends editing and
        // restores the label.
        combo->setCurrentIndex(other);
        QVERIFY(combo->isEditable());
        QCOMPARE(combo->currentText(), QString());
        QCOMPARE(combo->itemText(other), QString());
        QTest::keyClicks(combo->lineEdit(), "xml");
        QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
        QCOMPARE(combo->currentText(), QString("xml"));
        QCOMPARE(combo->count(), items.size());

        combo->setCurrentIndex(0);
        QVERIFY(!combo->isEditable());
        QCOMPARE(combo->currentText(), items.first());
        QCOMPARE(combo->itemText(other), QString("Другое..."));
    }

    void updateButton_data()
    {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("shown");
        // Exit code 2 means an update was found; the -1 row points NIMBO_UPDATER at a missing path
        // instead of running the stub.
        QTest::newRow("update available") << 2 << true;
        QTest::newRow("up to date") << 0 << false;
        QTest::newRow("updater error") << 1 << false;
        QTest::newRow("no updater") << -1 << false;
    }

    void updateButton()
    {
        QFETCH(int, exitCode);
        QFETCH(bool, shown);
        const QString updater = m_dir.filePath("update stub");
        writeUpdater(updater);
        const QString runs = m_dir.filePath("runs.log");
        QFile::remove(runs);
        // Set before the page is built, because building it starts the update check that
        // finishUpdateTask waits for.
        qputenv("STUB_LOG", runs.toUtf8());
        qputenv("STUB_EXIT", QByteArray::number(exitCode));
        qputenv("STUB_SLEEP", "0");
        qputenv("NIMBO_UPDATER", exitCode < 0 ? "/nonexistent/update" : updater.toUtf8());

        Page page;
        QSignalSpy logged(page.page.get(), &CryptoUI::log);
        finishUpdateTask(page);
        auto* button = page.widget<QPushButton>("pbUpdate");
        QCOMPARE(button->isVisibleTo(page.page.get()), shown);
        // A found update logs one message of type 0 without a link; the other rows log nothing.
        QCOMPARE(logged.count(), shown ? 1 : 0);
        qunsetenv("NIMBO_UPDATER");
        if (!shown)
            return;
        const Message message = logged.first().first().value<Message>();
        QCOMPARE(message.text, QString("Доступно обновление программы."));
        QCOMPARE(message.type, 0);
        QVERIFY(message.link.isEmpty());

        // The button installs; a second click while the installer runs neither waits nor starts another.
        qputenv("NIMBO_UPDATER", updater.toUtf8());
        // STUB_SLEEP of 1 keeps the installer running while the second click arrives.
        qputenv("STUB_SLEEP", "1");
        QFile::remove(runs);
        button->click();
        button->click();
        finishUpdateTask(page);
        // The stub logged exactly one check run and one -skipinfo run, so the second click started
        // nothing, and one update task remains.
        QCOMPARE(testutil::readFile(runs), QByteArray("[-quickcheck][-justcheck][-noerr]\n[-skipinfo]\n"));
        QCOMPARE(page.page->findChildren<UpdateTask*>().size(), 1);
        QVERIFY(button->isVisibleTo(page.page.get()));
        qunsetenv("NIMBO_UPDATER");
    }
};

QTEST_MAIN(TestCryptoUIOutput)
#include "tst_cryptoui_output.moc"
