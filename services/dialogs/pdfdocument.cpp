// Loading the PDF module: beside the library holding this code (the layers' folder of a build or an installation),
// or in the library folder that the installed programs' folder leads to, for the programs that carry this code.
#include "pdfdocument.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

#include <mutex>

namespace {

QStringList moduleCandidates()
{
    QStringList candidates;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&openPdfDocument), &info) && info.dli_fname) {
        const QFileInfo image(QString::fromLocal8Bit(info.dli_fname));
        if (image.isAbsolute())
            candidates << image.dir().filePath(QLatin1String(PdfModuleName));
    }
    candidates << QDir(QCoreApplication::applicationDirPath() + QLatin1String("/" NIMBO_BIN_TO_LIB))
                      .filePath(QLatin1String(PdfModuleName));
    return candidates;
}

OpenPdfDocumentFunction moduleEntry()
{
    static std::once_flag once;
    static OpenPdfDocumentFunction entry = nullptr;
    std::call_once(once, [] {
        for (const QString& path : moduleCandidates()) {
            if (!QFileInfo::exists(path))
                continue;
            void* module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
            if (!module) {
                qWarning("The PDF module %s cannot be loaded: %s", qPrintable(path), dlerror());
                continue;
            }
            entry = reinterpret_cast<OpenPdfDocumentFunction>(dlsym(module, PdfModuleEntry));
            if (entry)
                return;
            qWarning("The PDF module %s has no entry %s", qPrintable(path), PdfModuleEntry);
        }
        qWarning("No PDF module %s was found", PdfModuleName);
    });
    return entry;
}

}  // namespace

std::unique_ptr<PdfDocument> openPdfDocument(const QString& path)
{
    const OpenPdfDocumentFunction entry = moduleEntry();
    return std::unique_ptr<PdfDocument>(entry ? entry(path) : nullptr);
}
