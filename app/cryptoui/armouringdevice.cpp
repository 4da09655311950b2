/*
 * Wraps a MessageWriter in a write-only QIODevice: each write goes to the writer, and finish()
 * ends the message.
 */
#include "armouringdevice.h"

ArmouringDevice::ArmouringDevice(QIODevice* out, MessageForm form, const QString& label) : m_writer(out, form, label)
{
    open(QIODevice::WriteOnly);
}

bool ArmouringDevice::finish()
{
    return m_writer.finish();
}

qint64 ArmouringDevice::readData(char*, qint64)
{
    return -1;
}

qint64 ArmouringDevice::writeData(const char* data, qint64 size)
{
    return m_writer.write(QByteArray::fromRawData(data, int(size))) ? size : -1;
}
