#include "consolenimbosign.h"

#include "consoleoutput.h"
#include "consolewrites.h"
#include "cryptpluginwrapper.h"
#include "folderverification.h"
#include "outputbatch.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSet>
#include <QVector>

#include <string>

using consoleoutput::printError;
using consoleoutput::printLine;

namespace {

const char16_t RutokenProvider[] = u"Rutoken ECP";

// Files listed for the folder verification are handed to its workers this many at a time.
constexpr int JobsHandedOverAtOnce = 64;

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

bool ConsoleNimboSign::folderFiles(const std::function<void(const QFileInfo&)>& take)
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
    // The files in the order the folder lists them (as QDir::entryInfoList gives them unsorted).
    bool any = false;
    QDirIterator entries(dir.path(), dir.nameFilters(), QDir::Files);
    while (entries.hasNext()) {
        entries.next();
        take(entries.fileInfo());
        any = true;
    }
    if (!any) {
        printLine(QStringLiteral("Error: directory ") + folder + QStringLiteral(" doesn't contain files"));
        return false;
    }
    return true;
}

int ConsoleNimboSign::signFolder()
{
    QStringList files;
    if (!folderFiles([&files](const QFileInfo& entry) { files.append(entry.absoluteFilePath()); }))
        return -1;
    QList<PCCERT_CONTEXT> certs;
    if (!chosenCertificates(&certs, true))
        return -1;
    // The signatures are committed together; those made before a failure are kept, as each would have been on
    // its own. A file whose signature this run has already made is read as that new signature.
    OutputBatch batch;
    bool ok = true;
    for (const QString& file : qAsConst(files)) {
        if (!signIntoBatch(&batch, file, file + QStringLiteral(".sig"), certs.first())) {
            ok = false;
            break;
        }
    }
    freeCertificates(certs);
    QStringList failed;
    QStringList reasons;
    if (!batch.commit(&failed, &reasons)) {
        for (int i = 0; i < failed.size(); ++i)
            consolewrites::printWriteFailure(failed.at(i), reasons.at(i));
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
    // The files are checked ahead on every core, from the first ones listed on; their blocks are printed in the
    // folder's order once it is listed. Only a regular file is read as a signature's data: a pipe or device that
    // happens to bear its name would block the run.
    const auto check = [](CryptPlugin* engine, const QString& path, const QString& dataPath) {
        return checkSignature(engine, path, QFileInfo(dataPath).isFile() ? dataPath : QString());
    };
    FolderVerification checks(check, CryptPluginWrapper::instance()->plugin(), FolderVerification::workerCount());
    QStringList paths;
    QSet<QString> dataFiles;
    QVector<FolderVerification::Job> listed;
    const bool any = folderFiles([&](const QFileInfo& entry) {
        paths.append(entry.absoluteFilePath());
        // A name without an extension names no data file: the file is not checked over itself.
        const QString dataPath = entry.completeBaseName() == entry.fileName()
                                     ? QString()
                                     : entry.absolutePath() + QLatin1Char('/') + entry.completeBaseName();
        if (!dataPath.isEmpty())
            dataFiles.insert(dataPath);
        listed.append({paths.last(), dataPath});
        if (listed.size() == JobsHandedOverAtOnce) {
            checks.add(listed);
            listed.clear();
        }
    });
    if (!any)
        return -1;
    checks.add(listed);
    checks.finish();
    // A document listed beside its signature gets its block too; holding no signature, it is no failed one.
    bool anyFailed = false;
    for (int i = 0; i < paths.size(); ++i) {
        const SignatureCheck& checked = checks.take(i);
        if (!printSignatureCheck(paths.at(i), checked)
            && (!dataFiles.contains(paths.at(i)) || holdsSignatures(checked)))
            anyFailed = true;
    }
    return anyFailed ? 0 : 1;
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
