// The PDF module: documents read and drawn by poppler. Only its entry is exported.
#include "pdfdocument.h"

#include <poppler-qt5.h>

namespace {

// Owns one loaded poppler document for its whole life and answers the PdfDocument calls from it.
class PopplerDocument : public PdfDocument
{
public:
    explicit PopplerDocument(std::unique_ptr<Poppler::Document> document) : m_document(std::move(document)) {}

    int pageCount() const override { return m_document->numPages(); }

    QSizeF pageSize(int i) const override
    {
        // poppler hands over a page the caller must free; each call fetches it anew and frees it
        // on return, and no page gives an empty size.
        const std::unique_ptr<Poppler::Page> page(m_document->page(i));
        return page ? page->pageSizeF() : QSizeF();
    }

    QImage render(int i, double dpi) const override
    {
        const std::unique_ptr<Poppler::Page> page(m_document->page(i));
        // Renders at the same resolution on both axes; no page gives a null image.
        return page ? page->renderToImage(dpi, dpi) : QImage();
    }

private:
    std::unique_ptr<Poppler::Document> m_document;
};

}  // namespace

// Returns null for a file poppler cannot load, one that is locked, or one with no pages; otherwise
// the caller owns the result.
extern "C" __attribute__((visibility("default"))) PdfDocument* nimboOpenPdfDocument(const QString& path)
{
    std::unique_ptr<Poppler::Document> document(Poppler::Document::load(path));
    if (!document || document->isLocked() || document->numPages() < 1)
        return nullptr;
    // The hints are set before wrapping, so every render is smoothed.
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    return new PopplerDocument(std::move(document));
}
