// Drawing PDF pages as they come into view.
#include "pdfpagesview.h"

#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
// Pixels between pages and around the column of pages; fitToWidth subtracts it twice from the
// viewport width.
const int kPageSpacing = 8;
// Lower bound for the fitted resolution, so a very narrow viewport still gives pages a nonzero
// size.
const double kMinimumDpi = 24.0;
}  // namespace

// m_dpi starts at the screen's logical resolution, so pages first appear at about 1:1 scale until
// a resize fits them to the width.
PdfPagesView::PdfPagesView(QWidget* parent) : QScrollArea(parent), m_dpi(logicalDpiY())
{
    setBackgroundRole(QPalette::Dark);
    setAlignment(Qt::AlignHCenter);
    // Always there, so that its coming and going does not change the width the pages are fitted to.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &PdfPagesView::updateVisiblePages);
}

PdfPagesView::~PdfPagesView() = default;

bool PdfPagesView::load(const QString& path)
{
    std::unique_ptr<PdfDocument> document = openPdfDocument(path);
    if (!document)
        return false;
    m_document = std::move(document);

    auto* pages = new QWidget;
    auto* layout = new QVBoxLayout(pages);
    layout->setSpacing(kPageSpacing);
    layout->setContentsMargins(kPageSpacing, kPageSpacing, kPageSpacing, kPageSpacing);
    // SetFixedSize makes the container exactly as big as its labels, so the scroll range follows
    // the page sizes.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    for (int i = 0; i < m_document->pageCount(); ++i) {
        const QSizeF points = m_document->pageSize(i);
        auto* label = new QLabel;
        // Points are 1/72 inch: an A4 page of 595 × 842 points at 96 dpi gives a 793 × 1123 label.
        label->setFixedSize(qRound(points.width() * m_dpi / 72.0), qRound(points.height() * m_dpi / 72.0));
        m_pageSizes << points;
        label->setBackgroundRole(QPalette::Base);
        label->setAutoFillBackground(true);
        layout->addWidget(label);
        m_pages << label;
    }
    setWidget(pages);
    // Only the first page is drawn here; the others wait for updateVisiblePages on show, resize or
    // scroll.
    drawPage(0);
    return true;
}

int PdfPagesView::pageCount() const
{
    return m_pages.size();
}

QPixmap PdfPagesView::pagePixmap(int i) const
{
    return i >= 0 && i < m_pages.size() ? m_pages[i]->pixmap(Qt::ReturnByValue) : QPixmap();
}

void PdfPagesView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // Fitting runs first, so visibility is judged on the new label geometry.
    fitToWidth();
    updateVisiblePages();
}

void PdfPagesView::fitToWidth()
{
    double widest = 0;
    for (const QSizeF& size : qAsConst(m_pageSizes))
        widest = qMax(widest, size.width());
    // With no pages, or only empty sizes, the resolution stays as it is and no division by zero
    // happens.
    if (widest <= 0)
        return;
    // Example: a 600-pixel viewport and a widest page of 595 points give (600 − 16) × 72 / 595 ≈
    // 70.7 dpi.
    const double dpi = qMax(kMinimumDpi, (viewport()->width() - 2 * kPageSpacing) * 72.0 / widest);
    // Changes under half a dot per inch are ignored, so small resizes do not throw away every
    // drawn page.
    if (qAbs(dpi - m_dpi) < 0.5)
        return;
    m_dpi = dpi;
    for (int i = 0; i < m_pages.size(); ++i) {
        // Pictures drawn at the old resolution are dropped; updateVisiblePages redraws the ones in
        // range.
        m_pages[i]->clear();
        m_pages[i]->setFixedSize(qRound(m_pageSizes[i].width() * m_dpi / 72.0),
                                 qRound(m_pageSizes[i].height() * m_dpi / 72.0));
    }
    // Activating the layout now moves the labels, so the geometry that updateVisiblePages reads is
    // current.
    widget()->layout()->activate();
}

void PdfPagesView::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    updateVisiblePages();
}

void PdfPagesView::drawPage(int i)
{
    QLabel* label = m_pages[i];
    // A label that already holds a picture is not rendered again; clearing it is what forces a
    // redraw.
    if (!label->pixmap(Qt::ReturnByValue).isNull())
        return;
    const QImage image = m_document->render(i, m_dpi);
    // An unreadable page stays a blank label.
    if (!image.isNull())
        label->setPixmap(QPixmap::fromImage(image));
}

void PdfPagesView::updateVisiblePages()
{
    if (!widget())
        return;
    // Pages within one screen above or below the visible part are kept drawn; the others are let go.
    const int top = verticalScrollBar()->value();
    const int height = viewport()->height();
    const int keepFrom = top - height;
    // Example: scroll value 1000 and viewport height 500 keep drawn the pages that overlap 500 to
    // 2000.
    const int keepTo = top + 2 * height;
    for (int i = 0; i < m_pages.size(); ++i) {
        const QRect r = m_pages[i]->geometry();
        if (r.bottom() >= keepFrom && r.top() <= keepTo)
            drawPage(i);
        else
            m_pages[i]->clear();
    }
}
