// A write-only device over an open file descriptor that keeps the system's error of the first failed write.
#pragma once

#include <QByteArray>
#include <QIODevice>

class DescriptorWriter : public QIODevice
{
public:
    // Does not own the descriptor.
    explicit DescriptorWriter(int fd);

    // Writes out what is still buffered; false when this or an earlier write failed.
    bool writePending();
    // The errno of the first failed write; 0 when none failed.
    int failure() const { return m_failure; }

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override;

private:
    bool writeAll(const char* data, qint64 size);

    int m_fd;
    QByteArray m_buffer;
    int m_failure = 0;
};
