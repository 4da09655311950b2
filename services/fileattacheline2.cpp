#include "fileattacheline2.h"
#include "ui_fileattacheline2.h"

#include "dialogseam.h"

#include <QCloseEvent>
#include <QFileInfo>

namespace {
// Never opened: activating the link only swaps the file.
const char* const kAnchorStart = "<a href=\"http://farlon.ru/\">";
const int kMaxShownLength = 70;
const int kShownPart = 33;
}  // namespace

FileAttacheLine2::FileAttacheLine2(const QString& fileName, const QString& filter, QWidget* parent)
    : QWidget(parent), m_filter(filter), ui(new Ui::FileAttacheLine2)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setFileName(fileName);
    connect(ui->buttonClose, &QPushButton::clicked, this, &QWidget::close);
    connect(ui->file, &QLabel::linkActivated, this, &FileAttacheLine2::changeFile);
}

FileAttacheLine2::~FileAttacheLine2() = default;

QString FileAttacheLine2::fileName() const
{
    return m_filePath;
}

void FileAttacheLine2::changeFile()
{
    const QString chosen = DialogSeam::getOpenFileName(this, tr("Прикрепить"), m_filePath, m_filter);
    if (!chosen.isEmpty())
        setFileName(chosen);
}

void FileAttacheLine2::closeEvent(QCloseEvent* event)
{
    emit removed(m_filePath);
    event->accept();
}

void FileAttacheLine2::setFileName(const QString& path)
{
    m_filePath = path;
    const QString name = QFileInfo(path).fileName();
    QString shown = name;
    if (name.size() > kMaxShownLength)
        shown = name.left(kShownPart) + QStringLiteral("...") + name.right(kShownPart);
    // The name comes from outside: escaped, so "<" or "&" in it cannot break the link.
    ui->file->setText(tr(kAnchorStart) + shown.toHtmlEscaped() + tr("</a>"));
}
