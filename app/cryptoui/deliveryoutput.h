// One output of a run of the operations page: where it goes, its bytes (or the file they were written to) and the
// attached documents it was made from.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class StagedOutput;

struct DeliveryOutput
{
    // The output's path, or its file name when the run writes into one folder; only the file name travels to the
    // cloud.
    QString path;
    QByteArray data;
    QStringList sources;
    // The output is the new content of the document it was made from (a reworked signature): written over it
    // without the overwrite question.
    bool replacesSource = false;
    // The output already written in full to a temporary file for path (data is then empty): delivery gives it its
    // name.
    std::shared_ptr<StagedOutput> staged = nullptr;
};

// The output of a reworked signature: the signature file rewritten whole, or for the cloud the message (with the data
// of a detached signature in an archive).
DeliveryOutput signatureOutput(bool toCloud, const QString& path, const QByteArray& message, const QByteArray& data);
