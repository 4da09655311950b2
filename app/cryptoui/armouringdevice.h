// A write-only device that passes the DER written to it on to another device in the form of the page's outputs.
#pragma once

#include "armor.h"
#include "messagewriter.h"

#include <QIODevice>

class ArmouringDevice : public QIODevice
{
public:
    // Bare Base64 lines, or the armour with label; with MessageForm::Der the bytes go through as they are.
    ArmouringDevice(QIODevice* out, MessageForm form, const QString& label);

    // The end of the message; false when the device refused it.
    bool finish();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    MessageWriter m_writer;
};
