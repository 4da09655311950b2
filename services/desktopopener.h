// Opens files and addresses with the user's own programs (QDesktopServices, that is xdg-open); tests put a
// recorder in its place.
#pragma once

#include <QUrl>

#include <functional>

namespace DesktopOpener {

// Gets the address instead of the desktop and returns whether it was opened.
using Opener = std::function<bool(const QUrl& url)>;

// QDesktopServices::openUrl unless an opener is set.
bool openUrl(const QUrl& url);

// For tests: an empty function brings the desktop back.
void setOpener(Opener opener);

}  // namespace DesktopOpener
