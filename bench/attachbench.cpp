// attach_bench [COUNT]: attaching COUNT documents (default 10,000) to the operations page, shown offscreen, by a
// command-line request and by the file dialog, then clearing them; each beside the aim of two seconds.
#include "cryptoui.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "engine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr double AimSeconds = 2.0;

void report(const char* what, int count, const QElapsedTimer& timer)
{
    std::printf("%-34s %6d files  %7.2f s   (aim %.1f s)\n", what, count, timer.elapsed() / 1000.0, AimSeconds);
}

// Lets the shown page lay the rows out and delete closed ones.
void settle()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("NIMBO_UPDATER", "/bin/false");
    // The page asks its services at start: none of them leaves this machine during a measurement.
    for (const char* name : {"NIMBO_WEB_SERVICE_BASE", "NIMBO_REGISTRY_URL", "NIMBO_FSFR_URL", "NIMBO_FSFR_NOTICE_URL",
                             "NIMBO_CERT_REPLACE_URL"})
        qputenv(name, "http://127.0.0.1:9/");
    qputenv("NIMBO_PROBE_HOST", "127.0.0.1");
    qputenv("NIMBO_PROBE_PORT", "9");
    qputenv("NIMBO_NETWORK_INTERFACES", "loopback");
    QApplication application(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir folder;
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = folder.filePath(QStringLiteral("документ %1.txt").arg(i));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write("document") != 8)
            return 1;
        paths << path;
    }
    DialogSeam::setDialogAnswer([](QDialog*) { return 0; });
    DialogSeam::setOpenFileNamesAnswer([&paths](const QString&, const QString&, const QString&) { return paths; });

    auto engine = std::make_unique<Engine>();
    auto page = std::make_unique<CryptoUI>(engine->settings);
    page->resize(900, 600);
    page->show();
    settle();

    QElapsedTimer timer;
    timer.start();
    page->runCommandLine(QStringList{QStringLiteral(" -sign ")} + paths);
    settle();
    report("command-line request", page->attachedFiles().size(), timer);

    timer.restart();
    page->clearAttachedFiles();
    settle();
    report("clearing", count, timer);

    timer.restart();
    page->attacheFile();
    settle();
    report("file dialog", page->attachedFiles().size(), timer);

    page->clearAttachedFiles();
    settle();
    page.reset();
    engine.reset();
    delete CryptPluginWrapper::instance();
    return 0;
}
