// One line for the log pane: its text, its kind (0 information, 1 warning, 2 error) and an optional folder to open.
#pragma once

#include <QMetaType>
#include <QString>

struct Message
{
    Message() = default;
    Message(const QString& text, int type = 0, const QString& link = QString()) : text(text), type(type), link(link) {}

    QString text;
    int type = 0;
    QString link;
};

Q_DECLARE_METATYPE(Message)
