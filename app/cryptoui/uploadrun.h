// An upload run of the operations page: its requests sent and answered, whether it is sealed (every upload sent) and
// whether one failed, the replies that are links with their files, and the sources it removes when it succeeds whole.
#pragma once

#include <QList>
#include <QPair>
#include <QStringList>

struct UploadRun
{
    int id = 0;
    int sent = 0;
    int answered = 0;
    bool sealed = false;
    bool failed = false;
    QStringList links;
    QStringList linkFiles;
    QStringList sources;
    // The documents of the uploads that failed, attached again when the run ends.
    QStringList failedSources;
    // The outputs the service did not take, each with why.
    QList<QPair<QString, QString>> notTaken;
};
