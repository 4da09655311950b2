// The pages of a PDF document one under another in a scroll area, as wide as the area; a page is drawn when it comes
// into view and let go when it is far out of it, so long documents take little memory.
#pragma once

#include "pdfdocument.h"

#include <QList>
#include <QPixmap>
#include <QScrollArea>

#include <memory>

class QLabel;

class PdfPagesView : public QScrollArea
{
    Q_OBJECT

public:
    explicit PdfPagesView(QWidget* parent = nullptr);
    ~PdfPagesView() override;

    // Reads the document and draws its first page; false when the file is no readable PDF (or has a password).
    bool load(const QString& path);
    int pageCount() const;
    // The picture of page i as drawn at this moment (null while the page is out of view).
    QPixmap pagePixmap(int i) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fitToWidth();
    void drawPage(int i);
    void updateVisiblePages();

    std::unique_ptr<PdfDocument> m_document;
    QList<QLabel*> m_pages;
    QList<QSizeF> m_pageSizes;  // in points
    double m_dpi;
};
