// A file read as it was when it was opened: another program that shortens it while it is read makes the read fail,
// as a device error does, instead of the reading taking the shorter file for the whole one.
#pragma once

#include <QFile>

class SteadyFile : public QFile
{
public:
    explicit SteadyFile(const QString& name);

    bool open(OpenMode mode) override;
    // The size of a regular file when it was opened; -1 for a pipe or device, which has no size to tell.
    qint64 openedSize() const { return m_openedSize; }
    // Why the file could not be read to its end: a read error or the file shortened while it was read; empty when
    // every read so far went well.
    QString readFailure() const;

protected:
    qint64 readData(char* data, qint64 maxSize) override;

private:
    qint64 m_openedSize = -1;  // the size of a regular file when it was opened; -1 for a pipe or device
    bool m_shortened = false;
};
