// Private temporary copies of signed content for the report dialog and the programs it opens: a folder only the
// user can read, one subfolder per copy so each keeps its own file name, all removed with the object.
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

class TemporaryCopies
{
public:
    TemporaryCopies();

    // False when the private folder could not be made.
    bool isValid() const;

    // Writes the bytes whole as <new subfolder>/<fileName> and returns the path; empty when fileName is no plain
    // file name or the file cannot be written.
    QString add(const QString& fileName, const QByteArray& data);
    // The same for a file already on the disk, moved (renamed, or else copied and removed) to be the copy; an
    // empty source path makes an empty copy.
    QString addFile(const QString& fileName, const QString& source);

private:
    // A new subfolder's path for the file name; empty when the name is no plain file name or the folder failed.
    QString newPath(const QString& fileName);

    QTemporaryDir m_dir;
    int m_count = 0;
};
