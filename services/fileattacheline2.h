// One row of the attached-file list: the file's name as a link that swaps the file, and a close button.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>

namespace Ui {
class FileAttacheLine2;
}

class FileAttacheLine2 : public QWidget
{
    Q_OBJECT

public:
    FileAttacheLine2(const QString& fileName, const QString& filter, QWidget* parent = nullptr);
    ~FileAttacheLine2() override;

    QString fileName() const;

signals:
    void removed(QString fileName);

public slots:
    void changeFile();

protected:
    void closeEvent(QCloseEvent* event) override;
    // A resize or the first showing of the name's label fits the name to its width.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setFileName(const QString& path);
    // The link text: the file name elided in the middle to the label's width.
    void showName();

    QString m_filePath;
    QString m_filter;
    std::unique_ptr<Ui::FileAttacheLine2> ui;
};
