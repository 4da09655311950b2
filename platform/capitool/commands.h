// The commands of capitool. Each returns the exit code: 0 on success, 1 after a message on stderr.
#pragma once

#include "options.h"

int importCommand(const Options& options);
int addCommand(const Options& options);
int listCommand(const Options& options);
int removeCommand(const Options& options);
int providersCommand(const Options& options);
