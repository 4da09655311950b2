// Making written data durable before a file takes its name. Tests can make every sync fail as a failing disk, a full
// network share or a lost quota does.
#pragma once

// fdatasync(fd): 0, or -1 with errno set.
int syncFileData(int fd);

// For tests: every later sync fails with this system error code; 0 lets them run again.
void failFileSyncs(int systemError);
