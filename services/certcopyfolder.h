// A private temporary folder for the certificate copies handed to the viewer, removed with its owner.
#pragma once

#include <QString>

#include <memory>

class QTemporaryDir;

class CertCopyFolder
{
public:
    CertCopyFolder();
    ~CertCopyFolder();
    CertCopyFolder(const CertCopyFolder&) = delete;
    CertCopyFolder& operator=(const CertCopyFolder&) = delete;

    // Copies the certificate file into the folder (made on first use, readable by the owner only) as
    // "<base name>.cer" and returns the copy's path; empty when the copy could not be made.
    QString copy(const QString& source);
    // The folder, empty before the first copy.
    QString path() const;

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};
