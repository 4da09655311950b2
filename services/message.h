// One line for the log pane: its text, its kind (0 information, 1 warning, 2 error) and an optional folder to open.
// The text reads as it stands (file names, certificate fields and server texts in it never become markup) unless it
// is marked as the program's own markup.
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
    // The text is rich text the program built, with every outside value in it escaped.
    bool markup = false;
};

Q_DECLARE_METATYPE(Message)
