// The operations page: operation and certificate choice, attached documents, options and the workers behind
// "Сформировать". The class is split by job into cryptoui_*.cpp files, one group of slots each; the steps its workers
// share, with the state of their run, are a class of their own (PageSteps, cryptoui_steps.h).
#pragma once

#include "accreditationverdict.h"
#include "capihandles.h"
#include "httploader.h"
#include "message.h"

#include <p11-kit/pkcs11.h>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class SoapLoader;
class SoapReply;
class AttachedRowList;
class AutoCheckThread;
class CryptPlugin;
class QIODevice;
struct DeliveryOutput;
enum class DocumentStep;
class PageSteps;
class PKCS11;
class FileAttacheLine2;
class QDragEnterEvent;
class QDropEvent;
class QMovie;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
struct Operation;
class ReceiverCertificate;
class Settings;
struct SignParams;
struct SignatureFile;
struct SignRequest;
struct EncryptRequest;
struct DecryptRequest;
struct UfsspRequest;
class UpdateTask;

namespace Ui {
class cryptoUI;
}

class CryptoUI : public QWidget
{
    Q_OBJECT

public:
    // May run the modal no-certificate dialog before it returns.
    CryptoUI(Settings* settings, QWidget* parent = nullptr);
    ~CryptoUI() override;

    // Run the full personal-certificate check before every signature; the main window reads and writes it.
    bool certCheck;

    // A command-line request: the switch text, then the document paths.
    void runCommandLine(QStringList args);
    // Removes every attached row and resets the per-operation inputs.
    void clearAttachedFiles();
    // The paths of the attached documents in list order, rows without a visible line included.
    QStringList attachedFiles() const;

    // The Base64 armour of the workers' outputs.
    QByteArray armorSigned(QByteArray der, bool withHeaders);
    QByteArray armorEncrypted(QByteArray der, bool withHeaders);

    // The service name under which the RosAlc profile keeps its recipients ("Services/rosAlcServiceId").
    static QString rosAlcServiceId();

    // The operation table (operation.h), in list order.
    static const std::vector<Operation>& operationTable();

    // True while a worker of the page runs (it may wait in nested event loops).
    bool isOperationRunning() const;
    // True while an upload to the cloud or to the FSFR portal has not ended (each ends by its deadline at the latest).
    bool isUploading() const;
    // The page's lock for a worker (OperationGuard holds it for a scope): false, taking nothing, while a worker runs;
    // else the page's inputs are disabled, the certificate-list refresh pauses, and second-start requests and closing
    // the window wait until endOperation, which gives the keys back to the widget that had them (or to the
    // operation's button).
    bool beginOperation();
    void endOperation();
    // True once a request of this start was left in the window for the user: its certificate was unavailable or
    // refused, so nothing was made and the documents wait there with its operation chosen. A first start keeps its
    // window then.
    bool keepsWindowForRequest() const;
    // Stops the page's timers and drops the requests still held; the main window calls it before the engine goes
    // away.
    void stopTimers();

signals:
    void log(Message message);
    void closeNbS(bool result);
    void updateCertCheck();
    // The first worker has started: the page's inputs are disabled until operationFinished.
    void operationStarted();
    // The last running worker has returned.
    void operationFinished();

public slots:
    void onCurrentIndexChanged(int idx);
    void onSignExtentionIndexChanged(int idx);
    void onCryptExtentionIndexChanged(int idx);
    void attacheFile();
    void removeFile(QString fileName);
    void onCreateClicked();
    void onBase64Clicked();
    void onAddCertClicked();
    void onAddCertFromStoreClicked();
    void onDeleteCertPressed();
    void onDeleteCertUfsspPressed();
    void onDeleteAlcCertPressed();
    void onCheckUpdateFinished();
    void onUpdateClicked();
    void onCertLinkClicked(QString link);
    // The UFSSP list: a row is ticked exactly when it is selected (a click on the row or its box, or Space).
    void onUfsspSelectionChanged();
    void onCertItemDoubleClicked(QTreeWidgetItem* item, int column);
    void onSettingsChanged(int checkState);
    void onFsfrAddButtonClicked();
    void onFsfrLoadButtonClicked();
    void onFsfrResultReceived(QString i_result, QString i_sReplyName, QByteArray i_resultData);
    void onSaveFsfrResultButtonClicked();
    void onUfsspCryptChanged(int state);
    void onDeatachedSignStateChanged(int state);
    void onZapretSendRequestClicked();
    void onZapretDumpDateClicked();
    void onZapretGetResultClicked();
    void onZapretAutoLoadStateChanged(int state);
    void onZapretSetPathClicked();
    void onZapretChangeSettingsClicked();
    void onZapretPeriodChanged();
    void onDecryptCheckSignStateChanged(int state);
    void cloudCheck();
    void onUploadloadProgressChanged(qlonglong bytesReceived, qlonglong bytesTotal);
    void getUserUploadedFiles();
    void setSettings();
    void createSelfSignedCert();
    void fillCryptoTypeComboBox(QString i_sSelectedItem);
    void fillCryptoTypeComboBox();
    void fillSettingsWidget();
    void fillCertList();
    void updateCertListInWindwsContextMenu();

private slots:
    // Runs the command-line requests that arrived while a worker ran.
    void runHeldRequests();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The keys go back to the widget that had them when the run began, else to the operation's button.
    void restoreFocusAfterRun();
    // Workers of the dispatcher and of the command line, each in the file of its group.
    // Signing with the chosen certificate: a token certificate when tokenKey is not 0, else the provider's.
    void signFiles(int tokenKey, bool toCloud);
    void signFilesDetached(int tokenKey, bool detached);
    // The options of the workers (cryptoui_requests.h), read from the page before the first question.
    SignRequest signRequest(int tokenKey, bool toCloud) const;
    EncryptRequest encryptRequest(bool toCloud) const;
    DecryptRequest decryptRequest() const;
    UfsspRequest ufsspRequest(bool toCloud) const;
    // Signs one document: false stops the operation, the token having taken no PIN (*reason the token's refusal,
    // empty when the user gave none); an empty signature is a failure of the document, and *reason says why.
    using DocumentSigner = std::function<bool(const QByteArray& data, QByteArray* signature, QString* reason)>;
    // Engine work that reads a document of size bytes from data and writes its output (DER) to out; false, with the
    // engine's reason, when it failed.
    using StreamWork = std::function<bool(QIODevice* data, qint64 size, QIODevice* out, QString* reason)>;
    // What a document step does when the work failed (why the output was not written, else the engine's reason).
    using StreamFailure = std::function<DocumentStep(const QString& reason)>;
    // The signer of the token certificate named container, logging in first; empty when the token is not there or
    // a revocation list the machine holds names the certificate (after the refusal).
    DocumentSigner tokenSigner(int tokenKey, const QString& container, bool detached);
    // The road of "Подписать вручную" once the certificate is ready: every attached document signed, then the
    // outputs written into a chosen folder or uploaded.
    // With streamOne a regular file signed into a folder or beside itself, not into an archive, is signed in blocks.
    void signDocuments(const SignRequest& request, const DocumentSigner& signOne,
                       const StreamWork& streamOne = StreamWork());
    // The road of the detached-signature profiles: "<source>.sig" beside each source.
    void signDocumentsDetached(bool traced, const DocumentSigner& signOne);
    void cosignFiles(bool toCloud, bool fromCommandLine);
    void countersignFiles(bool toCloud);
    // Makes the new message of a signature file; empty when none was made (after its box).
    using SignatureRework = std::function<QByteArray(SignatureFile& file)>;
    // Co-signing and countersigning: each signature file of paths read and verified (the data of a detached signature
    // asked for: when its file does not open, stopWithoutData stops the operation), reworked into its new message and
    // delivered; then the end of the operation.
    void reworkSignatures(CryptPlugin* engine, const QStringList& paths, bool toCloud, bool stopWithoutData,
                          const SignatureRework& rework);
    void encryptFiles(bool toCloud);
    void decryptFiles();
    // Decrypts the regular file at path in blocks to target (asking before it replaces a file), in little memory
    // whatever its size; notDecrypted is the step's answer when the message does not decrypt.
    DocumentStep decryptToFolder(CryptPlugin* engine, const QString& path, const QString& target,
                                 const std::function<DocumentStep(const QList<QMap<QString, QString>>&)>& notDecrypted);
    void checkSignatureFiles();
    void checkCertificateFiles();
    bool makeRosAlcPackage();
    void makeUfsspPackage(bool toCloud);
    void makeFsfrPackage();
    void makeIsedPackage(bool toCloud);

    // Shared by the workers.
    // Selects the chosen personal certificate (certLabel, else the current one) in the engine and checks it; null
    // tells the caller to stop: every message has been shown.
    CryptPlugin* checkPersonalCert(bool filesRequired, QString certLabel = QString());
    // The checks of checkPersonalCert once the engine is there.
    CryptPlugin* checkCertificate(CryptPlugin* engine, QString certLabel);
    // Asks which certificate of the list signs and makes it the current one; false, after a log line, when the
    // clerk chose none.
    bool askSigner();
    // True, after the refusal, when a revocation list the machine holds names the token certificate with this label
    // (nothing is downloaded).
    bool tokenCertRevoked(PKCS11* token, const QString& label);
    // The PIN dialog; empty when cancelled or left empty.
    std::string askPin();

    // True when ids names at least one recipient and the user accepts their certificates (list type 6, 8 or 9);
    // false after the box "Нужно выбрать хотя бы один сертификат получателя." or the refused check.
    bool confirmRecipients(const QStringList& ids, int type);
    // True, after a box that says so, when the chosen certificate is shown as unavailable (it left the list and has
    // not come back): nothing is signed with another certificate in its place.
    bool chosenCertUnavailable();
    // The slot of a token certificate of the list (0 when the label is not one).
    CK_SLOT_ID tokenSlot(const QString& label) const;
    // Logs in to the slot unless it is logged in, asking for the PIN; false when the user gave no PIN (*refusal
    // empty) or the token refused it (*refusal says why; no box yet).
    bool loginToken(PKCS11* token, CK_SLOT_ID slot, QString* refusal);
    // The box of a refused login.
    void showLoginRefused(const QString& refusal);
    // A run on a token stopped at the document path without a login: the refusal, or, when the user gave no PIN,
    // nothing unless the run had made outputs from earlier documents; either box also says what became of the
    // run's files (uploaded, with toCloud).
    void tokenLoginStopped(const QString& path, const QString& refusal, bool madeOutputs, bool toCloud);
    // The chain check of the chosen recipients of one list type (8 encryption, 6 RosAlc, 9 UFSSP); false when the
    // user stopped the operation.
    bool checkRecipientCertificates(QStringList ids, int type = 8);

    // A signature by the engine; for a large document made on a thread of its own while the window goes on.
    QByteArray signData(CryptPlugin* engine, const QByteArray& data, const SignParams& params);
    // Runs work on a thread of its own and waits for it in a nested event loop, the page showing a busy progress
    // bar; nothing else of the page reaches the engine meanwhile.
    void runBusy(const std::function<void()>& work);
    // runBusy for work on a document of size bytes large enough to hold the window; smaller work runs at once.
    void runBusyFor(qint64 size, const std::function<void()>& work);
    // The regular file at path read in blocks through work into a temporary file for output (in folder when one is
    // given), DER or Base64 (in the armour of label when one is given), and appended
    // to outputs for delivery to put in place: the document in little memory whatever its size. Failed after its
    // box when the file or the output does not open.
    DocumentStep stageDocument(const QString& path, const QString& output, const QString& folder, bool base64,
                               const QString& label, const StreamWork& work, const StreamFailure& failed,
                               QList<DeliveryOutput>* outputs);

    // The automatic registry download: created while the page is built, stopped with the page's timers.
    void startAutoCheck();
    void stopAutoCheck();
    // The provider certificate chosen in the list; null when the chosen entry is a token certificate or none.
    PCCERT_CONTEXT chosenProviderCert() const;
    // The detached signature of a registry request with the chosen certificate (engine or token); empty, with the
    // reason, on failure. *stopped tells the caller to stop silently: the check or the PIN question has shown what
    // there was to show.
    QByteArray signZapretRequest(const QByteArray& document, bool* stopped, QString* reason);
    // A registry call that got no reply says why in a box; true then.
    bool serviceFailed(const SoapLoader& soap);
    // Asks the registry service for its dump dates without holding the window (the page may be set up before the
    // window is shown); a service that cannot be reached is named in the page's date field and the log pane.
    void refreshDumpDates();
    void showDumpDates(const SoapReply& reply);
    // The date field and the log pane name why the dates are unknown.
    void showDumpDateFailure(const QString& reason);
    // The dialog shown when the machine has no personal certificate at all.
    void showNoCertificateDialog();
    // The worker of the operation with this key; nothing starts while another worker runs.
    void runOperation(const QString& key, int tokenKey, bool toCloud);
    // The operation list, the certificate choice, the attach button and attached rows, the options and the action
    // and cloud buttons; the upload's cancel button stays usable.
    void setInputsEnabled(bool enabled);

    // Attached documents: a new connected row in `files` made in the given parent; one shown at the end of the list;
    // the documents of the dialog or a drop (a document already attached is reported and left out); and documents
    // of a run attached again to be tried again.
    FileAttacheLine2* newFileRow(const QString& path, QWidget* parent);
    FileAttacheLine2* newListedRow(const QString& path);
    void addFiles(const QStringList& paths);
    void attachAgain(const QStringList& paths);
    // Says in the log pane and in a box which dropped files were beyond the limit of one drop.
    void reportLeftOutDrops(const QStringList& leftOut);
    // A closing row leaves `files`, and its group the list when it was the group's last.
    void forgetRow(FileAttacheLine2* row);
    // Makes the operation with this key current; nothing is current when it is hidden.
    void selectOperation(const QString& key);
    // Acts on the switch of a command-line request once its documents are attached.
    void runRequest(const QString& request);
    void runRequestedOperation(const Operation& operation, int tokenKey);
    // A request whose chosen certificate is unavailable or was refused: its operation made current with its
    // documents, the log pane saying what to do; nothing is made until the user presses the button.
    void waitForCertificateChoice(const Operation& operation);
    // An operation hidden in the settings that a request names: listed and made current all the same, the log pane
    // saying where it is shown again.
    void showHiddenOperation(const Operation& operation);
    // Documents of a request whose names are no UTF-8 (as a file manager shows them): each named in the log pane;
    // when the request runs its worker on other documents they join its summary, else a box names them. False when
    // nothing is left to run.
    bool refuseUnreadableNames(const QString& request, const QStringList& names);
    static QString unreadableNameReason();

    // The ids of the recipients selected in the encryption list.
    QStringList selectedRecipientIds() const;
    // The encryption workers' start: the recipients ids (selected in the encryption list) confirmed, and unless toCloud
    // the output folder; false when the operation stops there.
    bool askRecipientsAndFolder(const QStringList& ids, bool toCloud, bool container, QString* folder);
    // Saves decrypted content for the signature check (an archive unpacked into its own folder); the saved paths
    // join *saved. False when something was not saved.
    bool saveDecryptedForCheck(const QString& source, const QString& folder, const QString& name,
                               const QByteArray& decrypted, QStringList* saved);
    // One signature file read as a document is read, verified (asking for a detached signature's data; with packages,
    // a two-entry ZIP as signature and data) and reported, its content kept beside it when asked; false after its box.
    // With quiet, the report goes to *quiet: no question, no report, no log line.
    bool reportSignatureFile(const QString& path, bool keepSignedContent, bool packages,
                             QHash<QString, QStringList>* quiet = nullptr);
    // The files of one decrypted archive, too many for a report each: verified quietly and shown in one summary
    // from which a single report opens; false when a file could not be checked.
    bool verifyManyDecryptedFiles(const QString& source, const QStringList& paths, bool keepSignedContent);

    // Recipient lists: the list, type and service of an add button's name (false for another name), a row of a
    // record, the first id no record has, the checks of a new recipient (false: a duplicate, already dropped) and the
    // delete slots' common body.
    bool recipientGroup(const QString& buttonName, QTreeWidget** list, int* type, QString* receiverId) const;
    QTreeWidgetItem* makeRecipientRow(ReceiverCertificate* record) const;
    int nextCertificateId() const;
    bool isDuplicateRecipient(const ReceiverCertificate* record) const;
    void checkNewRecipient(ReceiverCertificate* record, QTreeWidget* list, QTreeWidgetItem* row);
    void checkAccreditation(ReceiverCertificate* record);
    void deleteRecipient(QTreeWidget* list, const QString& question);

    std::unique_ptr<Ui::cryptoUI> ui;
    // Where the attached rows are shown.
    AttachedRowList* rowList = nullptr;
    Settings* settings;
    UpdateTask* updateTask;
    QSet<QString> tempFiles;
    QMap<QString, CertContextHandle> personalCerts;
    QMap<QString, QPair<CK_SLOT_ID, int>> tokenCerts;
    QMovie* busyMovie;
    // The name of the report on its way to the FSFR portal; empty when none is.
    QString fsfrUploadName;
    QString fsfrReplyName;
    QByteArray fsfrReplyData;
    AutoCheckThread* autoCheckThread;
    // The dump dates asked for when the registry page was set up; null when no question is out.
    SoapLoader* dumpDateQuery = nullptr;
    HttpLoader loader;
    // The steps the workers share and the state of their run (their uploads go through loader).
    std::unique_ptr<PageSteps> m_steps;
    QTimer* certListTimer;
    // The accreditation service's answers per issuing authority for the life of the page, keyed OGRN + "|" + INN.
    QMap<QString, AccreditationVerdict> accreditationCache;
    // The cached answers, else asks the service (two blocking GETs, OGRN then INN) and caches them when both
    // came; false when no answer is known.
    bool lookUpAccreditation(const QString& ogrn, const QString& inn, AccreditationVerdict* verdict);
    // The warning dialog of the personal-certificate check: true for "Продолжить", with the state of its check box.
    // With no check box state to fill, the certificate is refused: the dialog offers only "Отмена" and gives false.
    bool confirmCertWarning(const QString& warning, bool* checkEachTime);
    // The one pending retry of the cloud probe.
    QTimer* cloudRetryTimer = nullptr;
    // The outcome of the last cloud probe: a failure is logged when it begins or changes.
    int cloudError = 0;
    // Names of a request refused for their encoding, waiting for the run that joins them to its summary.
    QStringList m_unreadableNames;
    // A command-line request's worker runs: a certificate shown as unavailable, or refused by the check of the
    // chosen certificate (after its box), leaves the request waiting for the user's choice (m_requestCertRefused).
    bool m_inRequest = false;
    bool m_requestCertRefused = false;
    bool m_keepsWindowForRequest = false;
    // A hidden operation a request made current: listed until the settings page changes what is shown.
    QString m_requestedHiddenKey;
    // The last co-signing request left the certificate to the clerk (its label is empty).
    bool m_askSigner = false;
    // The widget of the window that had the keys when the running operation began.
    QPointer<QWidget> m_focusBeforeRun;
    // The engine works for the page on another thread (runBusy).
    bool m_engineAway = false;
    QList<QStringList> heldRequests;
};
