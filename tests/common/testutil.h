// Helpers shared by the test programs: fixture paths and the external commands the tests run.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testutil {

struct ProcessResult
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    bool started = false;
};

// Path of a file of the test PKI made by make-pki.sh ($PKI_DIR).
QString pki(const QString& name);
// Path of a file of the outside interoperability samples.
QString interop(const QString& name);

QByteArray readFile(const QString& path);
bool writeFile(const QString& path, const QByteArray& data);

// Runs a program and waits for it (at most timeoutMs); stdin gets the given bytes.
ProcessResult run(const QString& program, const QStringList& args, const QByteArray& input = QByteArray(),
                  int timeoutMs = 120000);
// The openssl command with the configuration that loads the GOST engine.
ProcessResult openssl(const QStringList& args, const QByteArray& input = QByteArray());
// The capitool program ($CAPITOOL).
ProcessResult capitool(const QStringList& args);
// Imports a PKI certificate with its key (name.pem + name.key) into the current user's MY store.
bool importPersonal(const QString& name);

// Makes a folder refuse new files, also to the superuser (who ignores the permission bits: the folder is made
// immutable then); false when this system cannot do that. The guard gives the folder back its rights when it goes.
class ReadOnlyFolder
{
public:
    explicit ReadOnlyFolder(const QString& folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool made() const { return m_made; }

private:
    QString m_folder;
    bool m_made = false;
};

}  // namespace testutil
