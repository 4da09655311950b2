// The operations page frame: construction with every connection, the stored page settings, destruction.
#include "cryptoui.h"
#include "cryptoui_steps.h"

#include "attachedrowlist.h"
#include "settings.h"
#include "ui_cryptoUI.h"
#include "uistate.h"
#include "updatetask.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMovie>
#include <QScrollBar>
#include <QTime>
#include <QTimer>
#include <QTreeWidget>

namespace {

// Ten seconds: how often the timer started at the end of the constructor refills the certificate
// list and the Windows context menu list.
constexpr int CertListRefreshMs = 10000;

// The height of a recipient list that shows this many rows under its header.
int listHeight(const QTreeWidget* list, int rows)
{
    // A row is the taller of a text line and the tick box, plus 4 pixels. With a 16-pixel font and
    // a 13-pixel indicator a row is 20, so three rows under a 24-pixel header with a 1-pixel frame
    // give 24 + 60 + 2 = 86.
    const int row = qMax(list->fontMetrics().height(), list->style()->pixelMetric(QStyle::PM_IndicatorHeight)) + 4;
    return list->header()->sizeHint().height() + rows * row + 2 * list->frameWidth();
}

// A list that selects whole rows keeps its current cell in the first column, where the tick is: Up and Down then
// go from row to row without scrolling the ticks out of sight to the side.
void keepCurrentInFirstColumn(QTreeWidget* list)
{
    // NoUpdate moves the current cell without touching the selection; the moved current arrives
    // here again in column 0, where the check stops it.
    QItemSelectionModel* selection = list->selectionModel();
    QObject::connect(selection, &QItemSelectionModel::currentChanged, list, [selection](const QModelIndex& current) {
        if (current.column() > 0)
            selection->setCurrentIndex(current.siblingAtColumn(0), QItemSelectionModel::NoUpdate);
    });
}

}  // namespace

// Builds the page in order: the form, the row list and the steps' signals, the palettes, the
// lists, the remaining connections, the update check, the stored settings, the refresh timer and
// the queued cloud probe.
CryptoUI::CryptoUI(Settings* settings, QWidget* parent)
    : QWidget(parent), certCheck(true), ui(new Ui::cryptoUI), settings(settings), updateTask(nullptr),
      busyMovie(nullptr), autoCheckThread(nullptr), loader(nullptr), m_steps(new PageSteps(this, &loader)),
      certListTimer(new QTimer(this))
{
    ui->setupUi(this);
    // The destructor writes m_steps->workDir() back to this same setting.
    m_steps->setWorkDir(settings->addinSettings.path.absolutePath());
    // Attached rows start at the top of the file panel.
    ui->layout->setAlignment(Qt::AlignTop);
    // Owned by the page; it watches the list's widget through an event filter to show groups as
    // they scroll into view.
    rowList = new AttachedRowList(ui->scrollArea, ui->layout, this);
    connect(m_steps.get(), &PageSteps::log, this, &CryptoUI::log);
    // Clearing first leaves the panel holding exactly the given paths.
    connect(m_steps.get(), &PageSteps::keepAttached, this, [this](const QStringList& paths) {
        clearAttachedFiles();
        attachAgain(paths);
    });
    connect(m_steps.get(), &PageSteps::uploadRunEnded, this, [this](const QStringList& failedSources) {
        // The documents of failed uploads are attached again to be tried again, unless another run has them now.
        if (!isOperationRunning()) {
            const QStringList attached = attachedFiles();
            QStringList again;
            for (const QString& source : failedSources) {
                // Skips paths already attached and paths repeated in failedSources, so each
                // document is attached at most once.
                if (!attached.contains(source) && !again.contains(source))
                    again << source;
            }
            attachAgain(again);
        }
        // The progress page gives way to the buttons whether or not an operation is running and
        // whether or not anything was attached again.
        ui->stackedWidget_ProgressBar->setCurrentWidget(ui->buttonPage);
    });
    // The file panel takes its colour from its palette alone: a style sheet above the attached rows would make each
    // of thousands of rows match the page's style sheets when shown. Its button and scroll bar keep the program's
    // window colour, from which their outlines are drawn.
    for (QWidget* control : std::initializer_list<QWidget*>{ui->buttonAdd, ui->scrollArea->verticalScrollBar()}) {
        // The palette the application gives this class of widget, not the page's.
        const QPalette program = QApplication::palette(control);
        QPalette own = control->palette();
        // All three groups, so the colour holds when the window loses focus or the control is
        // disabled.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            own.setBrush(group, QPalette::Window, program.brush(group, QPalette::Window));
        control->setPalette(own);
    }

    // The lists are filled before the connections below, so filling the operation box does not
    // reach onCurrentIndexChanged; it is called once by hand further on.
    fillCryptoTypeComboBox(QString());
    fillSettingsWidget();
    fillCertList();
    updateCertListInWindwsContextMenu();

    // String-based connections are checked only at run time: a renamed slot gives a warning in the
    // log, not a build error.
    connect(ui->cbCryptoType, SIGNAL(currentIndexChanged(int)), this, SLOT(onCurrentIndexChanged(int)));
    connect(ui->buttonAdd, SIGNAL(clicked()), this, SLOT(attacheFile()));
    connect(ui->pbCreate, SIGNAL(clicked()), this, SLOT(onCreateClicked()));
    connect(ui->cbExtention, SIGNAL(currentIndexChanged(int)), this, SLOT(onSignExtentionIndexChanged(int)));
    connect(ui->cbExtention_2, SIGNAL(currentIndexChanged(int)), this, SLOT(onCryptExtentionIndexChanged(int)));
    connect(ui->pbAddCryptoCert, SIGNAL(clicked()), this, SLOT(onAddCertClicked()));
    // The three add buttons share onAddCertClicked, and the three add-from-store buttons below
    // share onAddCertFromStoreClicked.
    connect(ui->pbAddCryptoCert_ufssp, SIGNAL(clicked()), this, SLOT(onAddCertClicked()));
    connect(ui->pbAddAlcCert, SIGNAL(clicked()), this, SLOT(onAddCertClicked()));
    connect(ui->pbAddFromStoreAlc, SIGNAL(clicked()), this, SLOT(onAddCertFromStoreClicked()));
    connect(ui->pbAddFromStore_ufssp, SIGNAL(clicked()), this, SLOT(onAddCertFromStoreClicked()));
    connect(ui->pbAddFromStore, SIGNAL(clicked()), this, SLOT(onAddCertFromStoreClicked()));
    connect(ui->pbDeleteCryptoCert, SIGNAL(clicked()), this, SLOT(onDeleteCertPressed()));
    connect(ui->pbDeleteCryptoCert_ufssp, SIGNAL(clicked()), this, SLOT(onDeleteCertUfsspPressed()));
    connect(ui->pbDeleteAlcCert, SIGNAL(clicked()), this, SLOT(onDeleteAlcCertPressed()));
    connect(ui->pbUpdate, SIGNAL(clicked()), this, SLOT(onUpdateClicked()));
    connect(ui->tree, SIGNAL(itemDoubleClicked(QTreeWidgetItem*, int)), this,
            SLOT(onCertItemDoubleClicked(QTreeWidgetItem*, int)));
    connect(ui->tree_2, SIGNAL(itemDoubleClicked(QTreeWidgetItem*, int)), this,
            SLOT(onCertItemDoubleClicked(QTreeWidgetItem*, int)));
    connect(ui->tree_ufssp, SIGNAL(itemDoubleClicked(QTreeWidgetItem*, int)), this,
            SLOT(onCertItemDoubleClicked(QTreeWidgetItem*, int)));
    connect(ui->tree_ufssp, &QTreeWidget::itemSelectionChanged, this, &CryptoUI::onUfsspSelectionChanged);
    connect(ui->rb_Base64_2, SIGNAL(toggled(bool)), this, SLOT(onBase64Clicked()));
    connect(ui->rb_Base64_3, SIGNAL(toggled(bool)), this, SLOT(onBase64Clicked()));
    connect(ui->rb_Der_2, SIGNAL(toggled(bool)), this, SLOT(onBase64Clicked()));
    connect(ui->rb_Der3, SIGNAL(toggled(bool)), this, SLOT(onBase64Clicked()));
    connect(ui->pbAdd, SIGNAL(clicked()), this, SLOT(onFsfrAddButtonClicked()));
    connect(ui->pbLoad, SIGNAL(clicked()), this, SLOT(onFsfrLoadButtonClicked()));
    connect(ui->pbSaveFsfrResult, SIGNAL(clicked()), this, SLOT(onSaveFsfrResultButtonClicked()));
    connect(ui->cbCrypt, SIGNAL(stateChanged(int)), this, SLOT(onUfsspCryptChanged(int)));
    connect(ui->cbDeatachedSign, SIGNAL(stateChanged(int)), this, SLOT(onDeatachedSignStateChanged(int)));
    connect(ui->pbZapretSendRequest, SIGNAL(clicked()), this, SLOT(onZapretSendRequestClicked()));
    connect(ui->pbZapretDumpDate, SIGNAL(clicked()), this, SLOT(onZapretDumpDateClicked()));
    connect(ui->pbZapretGetResult, SIGNAL(clicked()), this, SLOT(onZapretGetResultClicked()));
    connect(ui->pbSetPath, SIGNAL(clicked()), this, SLOT(onZapretSetPathClicked()));
    connect(ui->pbZapretChangeSettings, SIGNAL(clicked()), this, SLOT(onZapretChangeSettingsClicked()));
    // Uploading to the cloud starts through the same slot as the create button.
    connect(ui->pbLoadToCloud, SIGNAL(clicked()), this, SLOT(onCreateClicked()));
    connect(ui->cbDecryptCheckSign, SIGNAL(stateChanged(int)), this, SLOT(onDecryptCheckSignStateChanged(int)));
    connect(&loader, SIGNAL(uploadProgress(qlonglong, qlonglong)), this,
            SLOT(onUploadloadProgressChanged(qlonglong, qlonglong)));
    // Any network error of the loader runs the cloud probe again.
    connect(&loader, SIGNAL(networkError(QNetworkReply::NetworkError)), this, SLOT(cloudCheck()));
    // Cancel goes to both the loader and the steps, so an upload running through either one is
    // aborted.
    connect(ui->pbCancelUpload, SIGNAL(clicked()), &loader, SIGNAL(abortUpload()));
    connect(ui->pbCancelUpload, &QPushButton::clicked, m_steps.get(), &PageSteps::abortUpload);

    ui->stackedWidget->setCurrentIndex(0);
    // Only the two recipient lists tick several rows; ui->tree keeps the selection mode of its
    // form.
    ui->tree_2->setSelectionMode(QAbstractItemView::MultiSelection);
    ui->tree_ufssp->setSelectionMode(QAbstractItemView::MultiSelection);
    for (QTreeWidget* list : {ui->tree, ui->tree_2, ui->tree_ufssp}) {
        // Each list is at least tall enough for three rows under its header.
        list->setMinimumHeight(listHeight(list, 3));
        keepCurrentInFirstColumn(list);
    }
    ui->cbHeaders->setEnabled(false);
    ui->cbHeaders_2->setEnabled(false);
    ui->labelAddingSettings->hide();
    ui->pbUpdate->hide();

    // Parented to the page; the destructor interrupts it and waits for it before the page goes.
    updateTask = new UpdateTask(false, this);
    connect(updateTask, SIGNAL(finished()), this, SLOT(onCheckUpdateFinished()));
    updateTask->start(QThread::InheritPriority);

    // The one call for the operation shown at start, since the fill above ran before the
    // connection.
    onCurrentIndexChanged(ui->cbCryptoType->currentIndex());

    setAcceptDrops(true);

    busyMovie = new QMovie(QStringLiteral(":/icons/busy_indicator.gif"));
    ui->label_busy->setMovie(busyMovie);
    ui->label_busy->hide();
    ui->label_fsfrResult->hide();
    ui->pbSaveFsfrResult->hide();
    ui->tree_ufssp->setEnabled(false);
    ui->cbZipFiles_ufssr->setEnabled(false);
    ui->leSavePath->setReadOnly(true);

    bool autoCheck = false;
    {
        const UiStateSettings state;
        ui->leSavePath->setText(state.value(UiState::ZapretSaveDir).toString());
        ui->teLoadPeriod->setTime(state.value(UiState::ZapretCheckPeriod).toTime());
        autoCheck = state.value(UiState::ZapretAutoCheck).toBool();
        // Replaces the true the constructor's initialiser gave certCheck.
        certCheck = state.value(UiState::CertCheck).toBool();
    }

    startAutoCheck();
    connect(ui->cbAutoLoad, SIGNAL(stateChanged(int)), this, SLOT(onZapretAutoLoadStateChanged(int)));
    connect(ui->teLoadPeriod, SIGNAL(editingFinished()), this, SLOT(onZapretPeriodChanged()));

    // Set after the connection above, so a stored value that changes the box's state reaches
    // onZapretAutoLoadStateChanged.
    ui->cbAutoLoad->setChecked(autoCheck);
    ui->gbAutoLoad->setEnabled(autoCheck);

    // The save box shows only while the signature check box is ticked.
    ui->cbDecryptSaveFile->setVisible(ui->cbDecryptCheckSign->isChecked());
    ui->cbOneZip->setEnabled(false);

    // Both slots run on each timeout, in the order connected: the context menu list, then the
    // certificate list.
    connect(certListTimer, SIGNAL(timeout()), this, SLOT(updateCertListInWindwsContextMenu()));
    connect(certListTimer, SIGNAL(timeout()), this, SLOT(fillCertList()));
    certListTimer->start(CertListRefreshMs);

    // The probe waits in an event loop: run inside the constructor it would deliver signals (the update check's
    // log line) before the main window has connected them.
    QTimer::singleShot(0, this, &CryptoUI::cloudCheck);

    // With neither personal nor token certificates the user is told so from within the
    // constructor.
    if (personalCerts.isEmpty() && tokenCerts.isEmpty())
        showNoCertificateDialog();
}

CryptoUI::~CryptoUI()
{
    // Stopped first, so no refresh, retry or automatic check runs while the page is taken apart.
    stopTimers();
    {
        UiStateSettings state;
        // An operation shown only for a request is not where the next start opens: its list will not show it.
        const QString current = ui->cbCryptoType->currentData(Qt::UserRole).toString();
        // An empty key leaves the stored last operation as it was.
        if (!current.isEmpty() && current != m_requestedHiddenKey)
            state.setValue(UiState::LastItem, current);
        state.setValue(UiState::ZapretAutoCheck, ui->cbAutoLoad->isChecked());
        state.setValue(UiState::ZapretSaveDir, ui->leSavePath->text());
        state.setValue(UiState::ZapretCheckPeriod, ui->teLoadPeriod->time());
        state.setValue(UiState::CertCheck, certCheck);
    }

    settings->cryptSettings.certificateFilePath = ui->editContainer->currentText();
    settings->addinSettings.path = QDir(m_steps->workDir());
    // Saves the container text and the work directory taken just above.
    settings->save(SaveCrypt | SaveAddin);

    // Paths already gone are skipped; a failed removal is not reported.
    for (const QString& path : qAsConst(tempFiles)) {
        if (QFile::exists(path))
            QFile::remove(path);
    }

    // The thread object goes with the page: a running update check is ended within a few seconds, an installation
    // is waited for.
    if (updateTask) {
        updateTask->requestInterruption();
        updateTask->wait();
    }

    // Made without a parent, so no widget deletes it; the page does it here.
    delete busyMovie;
}

bool CryptoUI::isOperationRunning() const
{
    return m_steps->running();
}

bool CryptoUI::isUploading() const
{
    // Either the loader is uploading or a non-empty fsfrUploadName marks another upload under way.
    return loader.uploading() || !fsfrUploadName.isEmpty();
}

// The cancel button is not in the list, so an upload can still be cancelled while inputs are
// disabled.
void CryptoUI::setInputsEnabled(bool enabled)
{
    const QList<QWidget*> inputs{ui->cbCryptoType,  ui->editContainer, ui->buttonAdd, ui->widget,
                                 ui->stackedWidget, ui->buttonPage,    ui->pbUpdate};
    for (QWidget* input : inputs)
        input->setEnabled(enabled);
}

void CryptoUI::stopTimers()
{
    // Drops the held requests along with the timers.
    heldRequests.clear();
    certListTimer->stop();
    // The retry timer may not exist yet; only the certificate list timer is made in the
    // constructor.
    if (cloudRetryTimer)
        cloudRetryTimer->stop();
    stopAutoCheck();
}
