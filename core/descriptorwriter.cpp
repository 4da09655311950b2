/*
 * Gathers small writes to a file descriptor into a buffer and writes them out in blocks, looping
 * over partial writes. After the first failed write its errno is kept, and every later write fails
 * at once. writePending must be called to flush whatever is still buffered.
 */
#include "descriptorwriter.h"

#include <unistd.h>

#include <cerrno>

namespace {

// Small pieces are gathered into writes of this size.
const int BufferSize = 64 * 1024;

}  // namespace

DescriptorWriter::DescriptorWriter(int fd) : m_fd(fd)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

bool DescriptorWriter::writePending()
{
    const bool ok = m_failure == 0 && writeAll(m_buffer.constData(), m_buffer.size());
    // The buffer is dropped even on failure, since nothing is written after a failure.
    m_buffer.clear();
    return ok;
}

qint64 DescriptorWriter::writeData(const char* data, qint64 size)
{
    if (m_failure != 0)
        return -1;
    // Example: with 60 KiB buffered, a 4 KiB write reaches 65536, which is not below BufferSize,
    // so the buffer is written out and then the new data goes directly.
    if (m_buffer.size() + size < BufferSize) {
        m_buffer.append(data, int(size));
        return size;
    }
    if (!writePending() || !writeAll(data, size))
        return -1;
    return size;
}

bool DescriptorWriter::writeAll(const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(size));
        // A write interrupted by a signal is retried.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write that takes nothing without an error is a full device.
            m_failure = written < 0 ? errno : ENOSPC;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}
