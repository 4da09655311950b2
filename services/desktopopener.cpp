// The desktop opener and its test replacement.
#include "desktopopener.h"

#include <QDesktopServices>

namespace DesktopOpener {

namespace {
Opener s_opener;
}  // namespace

bool openUrl(const QUrl& url)
{
    if (s_opener)
        return s_opener(url);
    return QDesktopServices::openUrl(url);
}

void setOpener(Opener opener)
{
    s_opener = std::move(opener);
}

}  // namespace DesktopOpener
