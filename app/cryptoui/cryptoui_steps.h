// The steps the workers of the operations page share and the state of the run they serve: the attached documents and
// the working folder, the questions before a run, the loop over the documents with the failures and the summary of
// the run, reading a document, delivering the outputs (written, or uploaded to the cloud service as one upload run)
// and removing the sources. The page owns one and hands it to its workers; its files are cryptoui_steps*.cpp.
#pragma once

#include "deliveryoutput.h"
#include "message.h"
#include "runsummary.h"
#include "uploadrun.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class CryptPlugin;
class FileAttacheLine2;
class HttpLoader;
class QFile;
class QNetworkRequest;
class QWidget;
class StagedOutput;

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

class PageSteps : public QObject
{
    Q_OBJECT

public:
    // The boxes and dialogs of the steps open over dialogParent; uploads go through loader.
    PageSteps(QWidget* dialogParent, HttpLoader* loader);

    // The attached rows in list order (the page makes and closes them) and the paths of their documents.
    QList<FileAttacheLine2*>& files() { return m_files; }
    QStringList attachedFiles() const;
    // The folder the file dialogs open in.
    const QString& workDir() const { return m_workDir; }
    void setWorkDir(const QString& folder) { m_workDir = folder; }

    // False, after the box with text (by default "Сначала необходимо выбрать файлы."), when no document is attached:
    // every operation on documents asks this before any other question.
    bool documentsAttached(const QString& text = QString());
    // The engine for an operation, or null after its box (that of documentsAttached when filesRequired, "Не удалось
    // инициализировать криптографию" without an engine).
    CryptPlugin* engineForOperation(bool filesRequired);
    // False, after its box, when two of the documents going into one archive have the same name.
    bool archiveNamesDistinct(const QStringList& paths);
    // The output folder dialog (for a container, its caption says so); empty when cancelled.
    QString askOutputFolder(bool container = false);
    // The output folder into *folder unless noFolder (the outputs go to the cloud or beside their sources); false when
    // the user cancelled the dialog.
    bool askOutputFolderUnless(bool noFolder, QString* folder);
    // False after the box "Необходимо указать расширение." when the user chose to type an extension and typed none.
    bool extensionGiven(const QString& extension, bool typed);

    // A run of a worker: it begins with nothing written and nothing failed but the documents of refusedNames (each
    // a failure with reason, never attached again), and ends with endRun.
    void beginRun(const QStringList& refusedNames, const QString& reason);
    void endRun();
    bool running() const { return m_running; }

    using DocumentStepFunction = std::function<DocumentStep(const QString& path)>;
    // The loop over the attached documents: step on each of paths in turn until one stops the operation. A document
    // that failed joins the run's summary.
    DocumentsOutcome forEachDocument(const QStringList& paths, const DocumentStepFunction& step);
    // Reading an attached document: the whole content, or the failure after its box ("Не удалось открыть файл",
    // "Файл ... не содержит данных.", "Файл ... слишком велик для этой операции") was shown. With emptyAllowed an
    // empty document reads as Ok.
    FileRead readAttachedFile(const QString& path, QByteArray* data, bool emptyAllowed = false);
    // The same checks for a document to be read in blocks, opened into *file; no size is too large.
    FileRead openAttachedFile(const QString& path, QFile* file, bool emptyAllowed = false);
    // Asks for the file that a detached signature signs (its path goes to dataPath) and reads it as an attached
    // document is read.
    FileRead askSignedData(const QString& signaturePath, QByteArray* data, QString* dataPath);

    // A failure of the document being processed: its box (held back for the run's summary when the run has more
    // than one document) and its reason for the summary (the box text when none is given).
    void documentError(const QString& text, const QString& reason = QString(), const QString& title = QString());
    // The reason of a failure of the document being processed that needs no box (or has had its own).
    void noteFailure(const QString& reason) { m_lastFailure = reason; }
    const QString& lastFailure() const { return m_lastFailure; }
    // What the run has written and which documents failed so far.
    RunSummary& run() { return m_run; }
    // A failed engine or token call that ends the run at once, or comes after the loop over the documents (whose
    // other failures go through documentError): the box with its text and the reason in its details, and the failure
    // with the reason in the log pane.
    void showFailure(const QString& text, const QString& fileName, const QString& reason);
    // A failure that stops the run at the document path: its box (title, "Ошибка" by default) with text, the reason
    // in its details, and the log pane say it, and then what became of the run's files: none written (uploaded,
    // with toCloud) when the run writes its outputs after its last document or had written none yet, else the names
    // of those written so far; the documents stay attached. Failures held back for the run's summary are named in
    // the same box. A failure of the document that has had its own box (documentError) gets none again; with text
    // empty the failure is told in that box's words. The log line names the document unless the text does, is that
    // box's, or the box has a title of its own (the device's failure, not the document's).
    void showRunStopped(const QString& text, const QString& path, const QString& reason, bool toCloud,
                        const QString& title = QString());
    void showSuccess(const QString& text);

    // Where an output for path goes: path, or where the user says when a file of that name is there; empty when the
    // user cancelled.
    QString askTarget(const QString& path);
    // Writes an output whole (asking before it replaces a file); false, with its failure noted, when it was not.
    // *declined: the user kept the file there (nothing written, no box, no failure noted; the run's summary names
    // the output as not written).
    bool saveOutput(const QString& path, const QByteArray& data, bool* declined = nullptr);
    // The same for an output already written to a temporary file for path: it takes the name asked for.
    bool placeStaged(const QString& path, StagedOutput* staged);
    // saveOutput for the content of the file at source, copied in blocks.
    bool saveCopy(const QString& path, const QString& source, bool* declined = nullptr);
    // saveOutput for a file of the run waiting beside its target (an unpacked archive entry): renamed into place when
    // the target is a new or regular file on the same file system, else copied in blocks.
    bool saveMoved(const QString& path, const QString& source);
    // Removes the source documents of outputs that were written or uploaded.
    void removeSources(const QStringList& paths);
    // The one step that delivers a run's outputs: each written (an output whose path is a file name into folder,
    // asking before it replaces a file) or uploaded as one upload run. The sources of the outputs go only when the
    // whole run succeeded: removeSources asked for it, no document of the run failed, and every output was written
    // (or every upload taken by the service). False when an output was not written.
    bool deliverOutputs(const QList<DeliveryOutput>& outputs, bool toCloud, const QString& folder, bool removeSources);

    // True while uploads of the current upload run are out.
    bool uploadsPending() const { return m_upload.sent > 0; }
    // The user cancels the upload run: it ends as failed.
    void abortUpload();

    // The end of an operation: with succeeded the success box and a log line linking the output folder (folder, or
    // where the last output was written when the outputs went beside their documents), then the run's summary.
    void finishOperation(bool succeeded, const QString& text, const QString& folder);
    // The end of every run: its summary (what was written and where, each failed document with its reason) in the
    // log pane when the run had several documents or a failure, and in one box when failures were held back; the
    // failed documents stay attached, the others go.
    void summarizeRun(const QString& folder);

signals:
    void log(Message message);
    // After a run: the attached documents are these now (the failed ones, to be tried again).
    void keepAttached(const QStringList& paths);
    // An upload run has ended; the documents of its failed uploads may be attached again.
    void uploadRunEnded(const QStringList& failedSources);

private:
    // The critical box of a failure, its reason in the details.
    void showFailureBox(const QString& text, const QString& reason, const QString& title = QString());
    // What became of the files of a run that stopped (see showRunStopped), and the folder to open for them.
    QString stoppedRunFiles(bool toCloud, QString* folder) const;
    // The failures held back so far in one box (outputs named by their file names when all went into folder).
    void showHeldFailures(const QString& folder);
    // Sources asked to go stay because the run did not succeed whole: its summary says so.
    void keepSources(const QStringList& sources);
    // The failure of an attached document without data.
    FileRead refuseEmpty(const QString& path);
    // Puts an output into place by write (asking before it replaces a file), as saveOutput says.
    using OutputWrite = std::function<bool(const QString& target, QString* reason)>;
    bool placeOutput(const QString& path, const OutputWrite& write, bool* declined);

    // Upload runs: a run begins with the sources it may remove, sends its uploads and is sealed; it ends once every
    // upload has answered (or the user cancels it). A run that succeeded whole removes its sources and shows its
    // links dialog; otherwise the sources stay and every taken upload's link goes to the log pane. Replies of an
    // ended run are logged, never counted.
    void connectUploads();
    // Sends an output as a request of the current upload run; sources: the documents it was made from, attached
    // again when it fails.
    void uploadToCloud(const QByteArray& data, const QString& fileName, const QStringList& sources);
    void beginUploadRun(const QStringList& sources);
    void sealUploadRun();
    // The end of one upload request: the service's reply, or why it took nothing.
    void uploadReplied(const QNetworkRequest& request, const QByteArray& baReply);
    void uploadNotTaken(const QNetworkRequest& request, const QString& reason);
    // Counts a link reply of an upload of the current run (held for the links dialog).
    void linkReplied(const QByteArray& baReply);
    void uploadFailed(const QString& fileName, const QString& reason, const QStringList& sources);
    void logNotUploaded(const QString& fileName, const QString& reason);
    void logUploaded(const QString& fileName, const QString& reply);
    void endUploadRunWhenAnswered();
    void endUploadRun();

    QWidget* m_dialogParent;
    HttpLoader* m_loader;
    QList<FileAttacheLine2*> m_files;
    QString m_workDir;
    bool m_running = false;
    // The files the running operation has written: a source document is never removed when it is one of them.
    QSet<QString> m_writtenOutputs;
    // What the running operation has done so far, the reason and the box text of the last failure of its current
    // document, and whether its failure boxes are held back for its summary.
    RunSummary m_run;
    QString m_lastFailure;
    QString m_lastFailureText;
    bool m_holdBoxes = false;
    // Documents of the run refused for their names: never attached again.
    QStringList m_refusedInRun;
    // The upload run whose replies are counted.
    UploadRun m_upload;
};
