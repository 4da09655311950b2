// The folders of a test that runs an operation over files: the files it makes go into "in", the program writes into
// "out", both in a temporary folder of the test's own that also holds its scratch files.
#pragma once

#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <filesystem>
#include <system_error>

namespace testutil {

class InOutFolders
{
public:
    InOutFolders() : m_in(m_root.filePath(QStringLiteral("in"))), m_out(m_root.filePath(QStringLiteral("out"))) {}
    ~InOutFolders()
    {
        removeAll(m_in);
        removeAll(m_out);
    }
    InOutFolders(const InOutFolders&) = delete;
    InOutFolders& operator=(const InOutFolders&) = delete;

    // Both folders there and empty, as each test function starts (call it from init()).
    bool reset() const { return m_root.isValid() && emptyFolder(m_in) && emptyFolder(m_out); }

    // The output folder alone emptied, for a second run within one test function.
    bool emptyOutput() const { return emptyFolder(m_out); }

    const QString& in() const { return m_in; }
    const QString& out() const { return m_out; }

    // A file in the input folder with this content; returns its path.
    QString makeFile(const QString& name, const QByteArray& content) const
    {
        const QString path = m_in + QLatin1Char('/') + name;
        if (!writeFile(path, content))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // A path beside the two folders for a test's own scratch files.
    QString scratch(const QString& name) const { return m_root.filePath(name); }

    // The names of the files in the output folder, sorted.
    QStringList outputs() const { return QDir(m_out).entryList(QDir::Files, QDir::Name); }

private:
    // Removes by the bytes of the names, so a file whose name is not in UTF-8 goes too.
    static bool removeAll(const QString& path)
    {
        std::error_code error;
        std::filesystem::remove_all(QFile::encodeName(path).toStdString(), error);
        return !error;
    }

    static bool emptyFolder(const QString& path) { return removeAll(path) && QDir().mkpath(path); }

    QTemporaryDir m_root;
    QString m_in;
    QString m_out;
};

}  // namespace testutil
