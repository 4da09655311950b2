// The menu action "Управление рутокеном", present only when the Rutoken module is loaded.
// The administration dialog is not built yet: the action opens nothing.
#include "mainwindow.h"

void MainWindow::actionRutokenClicked()
{
}
