// Tool tips that show a text from outside (a file path, a certificate name) exactly as it is.
#pragma once

#include <QString>

// Qt takes a tool tip that looks like markup as rich text; this one is rich text on purpose, holding the text
// escaped, so "<" and "&" in a name show as they are and the line is not wrapped.
QString plainToolTip(const QString& text);
