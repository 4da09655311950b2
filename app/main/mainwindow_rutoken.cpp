// The menu action "Управление рутокеном", present only when the Rutoken module is loaded: the administration dialog.
#include "mainwindow.h"

#include "dialogseam.h"
#include "rutokenadmin.h"

void MainWindow::actionRutokenClicked()
{
    RutokenAdmin dialog(this);
    DialogSeam::exec(&dialog);
}
