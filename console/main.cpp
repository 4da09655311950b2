#include "consolenimbosign.h"

#include "certcopyfiles.h"
#include "gostengine.h"
#include "loghandler.h"
#include "networkstate.h"
#include "utils.h"

#include <QCoreApplication>
#include <QTextCodec>

#include <clocale>
#include <stdexcept>

int main(int argc, char* argv[])
{
    setlocale(LC_ALL, "");
    // Arguments and file names are UTF-8 whatever the locale names (C, POSIX or a legacy 8-bit code page).
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("FarlonClient"));
    QCoreApplication::setOrganizationName(QStringLiteral("FarlonTechnology"));
    QCoreApplication::setApplicationVersion(versionText());

    setLogFileLimit(ConsoleLogFileLimit);
    qInstallMessageHandler(logMessageHandler);
    // One command is one run: the connectivity probe's answer holds for all the files it checks.
    networkstate::setProbeLifetime(networkstate::ProbeOncePerProcess);
    // Its reports are printed without the links that open certificate copies: no copy is written.
    certcopyfiles::skipCopies();
    // One thread runs the command, and its failures are printed and logged by their codes: the GOST curves are built
    // only for a command that checks files on several threads, and OpenSSL's error texts are never loaded.
    deferGostCurves();
    skipOpensslErrorTexts();

    int result = 0;
    try {
        ConsoleNimboSign console;
        result = console.run();
    } catch (const std::logic_error& error) {
        qFatal("%s", error.what());
    } catch (...) {
        qFatal("Unknown exeption was rised.");
    }
    return result;
}
