// Entry of the desktop program: one instance per user, the main window, and a request from the command line.
#include "commandline.h"
#include "dialogseam.h"
#include "instancelock.h"
#include "loghandler.h"
#include "mainwindow.h"
#include "russiantexts.h"
#include "singleapplication.h"
#include "terminationrequest.h"
#include "ziphelpers.h"

#include <QApplication>
#include <QDir>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

// The running instance holds the lock but did not take this start's request: the user hears of it.
int reportUndelivered(int argc, char** argv)
{
    QApplication application(argc, argv);
    installRussianQtTexts();
    DialogSeam::critical(nullptr, QObject::tr("Нимбо.подпись"),
                         QObject::tr("Программа уже запущена, но не отвечает: запрос не передан в её окно.\n"
                                     "Дождитесь окончания операции в окне программы или закройте его и повторите "
                                     "действие."));
    return 1;
}

int run(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "-s") == 0) {
        auto application = std::make_unique<QApplication>(argc, argv);
        installRussianQtTexts();
        auto window = std::make_unique<MainWindow>(QStringList());
        TerminationRequest termination;
        QObject::connect(&termination, &TerminationRequest::requested, window.get(), &MainWindow::quit);
        window->show();
        const int result = application->exec();
        releaseArchiveKit();
        window.reset();
        application.reset();
        return result;
    }

    const QStringList request =
        requestFromArguments(decodedArguments(argc, argv, QDir::currentPath()), QDir::currentPath());

    // A later start hands its request over before it builds anything of its own.
    auto lock = std::make_unique<InstanceLock>(QStringLiteral("Nimbo.sign"));
    switch (lock->acquireOrHandOver(requestMessage(request))) {
    case InstanceLock::HandOver::Acquired:
        break;
    case InstanceLock::HandOver::Delivered:
        return 0;
    case InstanceLock::HandOver::Undelivered:
        return reportUndelivered(argc, argv);
    }

    auto application = std::make_unique<SingleApplication>(argc, argv, std::move(lock));
    installRussianQtTexts();
    // The session may ask the program to end while this start's request runs inside the window's constructor: its
    // boxes and questions are closed, its work ends, and the window is not shown.
    TerminationRequest termination;
    QObject::connect(&termination, &TerminationRequest::requested, [] { DialogSeam::closeAll(); });
    auto window = std::make_unique<MainWindow>(request);
    application->setActivationWindow(window.get());
    QObject::connect(application.get(), &SingleApplication::messageAvailable, window.get(),
                     &MainWindow::receiveMessage);

    // Requests of later starts that came during this start's own request keep the window for them.
    // So does a request left for the user to finish (its certificate is unavailable or refused).
    const bool stays = (requestKeepsWindow(request) || window->keepsWindowForRequest()) && !window->getCloseFlag();
    if (termination.wasRequested() || (!stays && !application->hasHeldMessages())) {
        application->stopListening();
        window.reset();
        application.reset();
        return 0;
    }
    QObject::connect(&termination, &TerminationRequest::requested, window.get(), &MainWindow::quit);
    window->show();
    const int result = application->exec();
    application->stopListening();
    releaseArchiveKit();
    window.reset();
    application.reset();
    return result;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("FarlonClient"));
    QCoreApplication::setOrganizationName(QStringLiteral("FarlonTechnology"));
    setLogFileLimit(DesktopLogFileLimit);
    qInstallMessageHandler(logMessageHandler);
    try {
        return run(argc, argv);
    } catch (const std::logic_error& error) {
        qFatal("%s", error.what());
    } catch (...) {
        qFatal("Unknown exeption was rised.");
    }
    return 0;
}
