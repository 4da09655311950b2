// Random names of temporary files and key containers.
#pragma once

#include <QString>

// 32 lower-case hexadecimal digits from a new random UUID.
QString randomId();
