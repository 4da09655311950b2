/*
 * Runs fdatasync, unless tests have set a failure code; then errno takes that code and -1 is
 * returned without syncing.
 */
#include "filesync.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> s_failure{0};

}  // namespace

int syncFileData(int fd)
{
    if (const int failure = s_failure) {
        errno = failure;
        return -1;
    }
    return ::fdatasync(fd);
}

void failFileSyncs(int systemError)
{
    s_failure = systemError;
}
