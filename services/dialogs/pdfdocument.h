// A PDF document read by the PDF module (libnimbopdf.so, over poppler), which is loaded when the first document is
// opened: a start that shows no PDF does not map poppler and the libraries behind it.
#pragma once

#include <QImage>
#include <QSizeF>
#include <QString>

#include <memory>

class PdfDocument
{
public:
    virtual ~PdfDocument() = default;
    virtual int pageCount() const = 0;
    // The size of page i in points; empty when the page cannot be read.
    virtual QSizeF pageSize(int i) const = 0;
    // Page i drawn at the resolution given (antialiased); null when the page cannot be read.
    virtual QImage render(int i, double dpi) const = 0;
};

// The document at the path; null when the file is no readable PDF, has a password or no page, or when the PDF
// module cannot be loaded.
std::unique_ptr<PdfDocument> openPdfDocument(const QString& path);

// The module's entry: a document it made, or null.
using OpenPdfDocumentFunction = PdfDocument* (*)(const QString& path);
constexpr char PdfModuleName[] = "libnimbopdf.so";
constexpr char PdfModuleEntry[] = "nimboOpenPdfDocument";
