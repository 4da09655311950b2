// A growable byte buffer: what the kit's archive and entry calls read from and write into.
#pragma once

#include <vector>

class CkByteData
{
public:
    CkByteData() = default;

    void append2(const void* data, unsigned long size);
    void clear();
    const unsigned char* getData() const;
    unsigned long getSize() const;

private:
    std::vector<unsigned char> m_data;
};
