#include "consolenimbosign.h"

#include "consoleoutput.h"
#include "cryptpluginwrapper.h"
#include "folderverification.h"
#include "outputbatch.h"

#include <QDir>
#include <QFileInfo>
#include <QVector>

#include <string>

using consoleoutput::printError;
using consoleoutput::printLine;

namespace {

const char16_t RutokenProvider[] = u"Rutoken ECP";

// The type under which a provider is installed; the GOST 2012 type when it is not listed.
DWORD providerType(const std::u16string& name)
{
    for (DWORD index = 0;; ++index) {
        DWORD type = 0;
        DWORD length = 0;
        if (!CryptEnumProvidersW(index, nullptr, 0, &type, nullptr, &length))
            break;
        std::u16string listed(length / sizeof(WCHAR), u'\0');
        if (!CryptEnumProvidersW(index, nullptr, 0, &type, listed.data(), &length))
            break;
        listed.resize(listed.find(u'\0') == std::u16string::npos ? listed.size() : listed.find(u'\0'));
        if (listed == name)
            return type;
    }
    return PROV_GOST_2012_256;
}

}  // namespace

bool ConsoleNimboSign::folderFiles(QFileInfoList* files)
{
    if (!requireEngine())
        return false;
    const QString folder = m_parser.value(QStringLiteral("dir"));
    if (folder.isEmpty()) {
        printLine(QStringLiteral("Error: -dir value not specified"));
        return false;
    }
    QDir dir(folder);
    if (!dir.exists()) {
        printLine(QStringLiteral("Error: directory ") + folder + QStringLiteral(" doesn't exist"));
        return false;
    }
    const QString filter = m_parser.value(QStringLiteral("filter"));
    if (!filter.isEmpty())
        dir.setNameFilters(QDir::nameFiltersFromString(filter));
    const QFileInfoList entries = dir.entryInfoList(QDir::Files, QDir::Unsorted);
    if (entries.isEmpty()) {
        printLine(QStringLiteral("Error: directory ") + folder + QStringLiteral(" doesn't contain files"));
        return false;
    }
    *files = entries;
    return true;
}

int ConsoleNimboSign::signFolder()
{
    QFileInfoList entries;
    if (!folderFiles(&entries))
        return -1;
    QStringList files;
    for (const QFileInfo& entry : qAsConst(entries))
        files.append(entry.absoluteFilePath());
    OutputBatch::removeLeftovers(m_parser.value(QStringLiteral("dir")));
    QList<PCCERT_CONTEXT> certs;
    if (!chosenCertificates(&certs, true))
        return -1;
    // The signatures are committed together; those made before a failure are kept, as each would have been on
    // its own. A file whose signature this run has already made is read as that new signature.
    OutputBatch batch;
    bool ok = true;
    for (const QString& file : qAsConst(files)) {
        const QByteArray signature = createSignature(file, certs.first(), batch.pending(file));
        if (signature.isEmpty()) {
            printError(QStringLiteral("Signing failed"));
            ok = false;
            break;
        }
        const QString target = file + QStringLiteral(".sig");
        if (!batch.add(target, signature)) {
            printLine(QStringLiteral("Can't open file ") + target);
            ok = false;
            break;
        }
    }
    freeCertificates(certs);
    QStringList failed;
    if (!batch.commit(&failed)) {
        for (const QString& target : qAsConst(failed))
            printLine(QStringLiteral("Can't open file ") + target);
        ok = false;
    }
    if (!ok)
        return -1;
    printLine();
    printLine(QStringLiteral("Data was successfully signing"));
    return 1;
}

int ConsoleNimboSign::verifyFolder()
{
    QFileInfoList entries;
    if (!folderFiles(&entries))
        return -1;
    QVector<FolderVerification::Job> jobs;
    jobs.reserve(entries.size());
    for (const QFileInfo& entry : qAsConst(entries)) {
        const QString dataPath = entry.absolutePath() + QLatin1Char('/') + entry.completeBaseName();
        jobs.append({entry.absoluteFilePath(), dataPath});
    }
    // The files are checked ahead on every core; their blocks are printed in the folder's order.
    // Only a regular file is read as a signature's data: a pipe or device that happens to bear its name would block
    // the run.
    const auto check = [](CryptPlugin* engine, const QString& path, const QString& dataPath) {
        return checkSignature(engine, path, QFileInfo(dataPath).isFile() ? dataPath : QString());
    };
    FolderVerification checks(jobs, check, CryptPluginWrapper::instance()->plugin(), FolderVerification::workerCount());
    bool allVerified = true;
    for (int i = 0; i < jobs.size(); ++i) {
        if (!printSignatureCheck(jobs.at(i).path, checks.take(i)))
            allVerified = false;
    }
    return allVerified ? 1 : 0;
}

int ConsoleNimboSign::listContainers()
{
    const std::u16string name(RutokenProvider);
    HCRYPTPROV provider = 0;
    if (!CryptAcquireContextW(&provider, nullptr, name.c_str(), providerType(name), CRYPT_VERIFYCONTEXT)) {
        printLine(QStringLiteral("CryptAcquireContext failed ") + QString::number(GetLastError()));
        return 0;
    }
    for (DWORD flags = CRYPT_FIRST;; flags = CRYPT_NEXT) {
        DWORD length = 0;
        if (!CryptGetProvParam(provider, PP_ENUMCONTAINERS, nullptr, &length, flags)) {
            printLine(QStringLiteral("CryptGetProvParam failed ") + QString::number(GetLastError()));
            break;
        }
        QByteArray container(int(length), '\0');
        if (!CryptGetProvParam(provider, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(container.data()), &length, flags))
            break;
        consoleoutput::printBytes(QByteArray(container.constData()));
    }
    CryptReleaseContext(provider, 0);
    return 0;
}
