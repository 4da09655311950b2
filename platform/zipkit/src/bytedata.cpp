/*
 * Keeps the bytes in a vector that grows with each append; getData points into it, so an append or
 * clear may move it.
 */
#include "CkByteData.h"

void CkByteData::append2(const void* data, unsigned long size)
{
    // A zero-length append touches nothing, so data may then be null.
    if (size == 0)
        return;
    const auto* bytes = static_cast<const unsigned char*>(data);
    m_data.insert(m_data.end(), bytes, bytes + size);
}

void CkByteData::clear()
{
    m_data.clear();
}

const unsigned char* CkByteData::getData() const
{
    return m_data.data();
}

unsigned long CkByteData::getSize() const
{
    return static_cast<unsigned long>(m_data.size());
}
