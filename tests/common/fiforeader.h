// A FIFO with a reader on another thread, as the program at the other end of a pipe would be.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace testutil {

class FifoReader
{
public:
    // Makes the FIFO and starts reading it. A second name for its node lets result() release a reader left
    // waiting when a writer replaced the FIFO's name instead of writing into it.
    explicit FifoReader(const QString& path) : m_path(path), m_spare(path + QStringLiteral(".spare"))
    {
        m_made = ::mkfifo(QFile::encodeName(m_path).constData(), 0600) == 0
                 && ::link(QFile::encodeName(m_path).constData(), QFile::encodeName(m_spare).constData()) == 0;
        m_data = std::async(std::launch::async, [path] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        });
    }

    bool made() const { return m_made; }

    // Everything the reader received; empty when no writer came within the time.
    QByteArray result()
    {
        if (m_data.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            const int fd = ::open(QFile::encodeName(m_spare).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        return m_data.get();
    }

    // True while the path still names a FIFO.
    bool stillFifo() const
    {
        struct stat info;
        return ::lstat(QFile::encodeName(m_path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
    }

private:
    QString m_path;
    QString m_spare;
    bool m_made = false;
    std::future<QByteArray> m_data;
};

}  // namespace testutil
