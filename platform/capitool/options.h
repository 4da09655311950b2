// The command line of capitool, parsed.
#pragma once

#include <string>
#include <vector>

struct Options
{
    std::string command;
    std::string cert;
    std::string key;
    std::string pfx;
    std::string password;
    bool hasPassword = false;
    std::string store;
    bool machine = false;
    std::vector<std::string> arguments;  // what is left: files and thumbprints
};
