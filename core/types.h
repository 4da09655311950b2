// Keys of the token objects held by CryptPluginWrapper.
#pragma once

enum Types
{
    RUTOKEN = 1,
    JACARTA = 2
};
