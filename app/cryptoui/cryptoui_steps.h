// The steps the workers of the operations page share, and what they answer.
#pragma once

// The answer of a per-document step to the document loop.
enum class DocumentStep
{
    // The document went through.
    Done,
    // It did not (its box said why); the operation goes on and does not end as a success.
    Failed,
    // It did not (its box said why); the operation goes on as though it had not been attached.
    Skipped,
    // The operation ends here, without its end.
    Stop,
};

enum class DocumentsOutcome
{
    AllDone,
    SomeFailed,
    Stopped
};

// Reading an attached document: the whole content, or why it was not read.
enum class FileRead
{
    Ok,
    NotOpened,
    Empty,
    TooLarge
};
