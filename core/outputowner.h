// The one locked temporary file of a folder that stands for a process's closed temporary outputs there.
#pragma once

#include <QString>

#include <memory>

// A temporary output closed before it takes its target's name (createOutputTemporary with an owner) is safe from
// removeOutputLeftovers only while its owner is locked. One owner per folder serves every such output of the process
// there, however many they are: it holds one descriptor, and is removed when the last one holding it lets go.
class OutputOwner
{
public:
    // The owner in `folder`, made when the process has none there; null, with errno set, when it cannot be made.
    static std::shared_ptr<OutputOwner> in(const QString& folder);

    ~OutputOwner();
    OutputOwner(const OutputOwner&) = delete;
    OutputOwner& operator=(const OutputOwner&) = delete;

    // The owner's file, to be named by the outputs it stands for.
    const QString& path() const { return m_path; }

private:
    OutputOwner(const QString& path, int fd);

    QString m_path;
    int m_fd;
};
