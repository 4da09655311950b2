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

private:
    QTemporaryDir m_dir;
    int m_count = 0;
};
