// Text put into the XML messages the program writes.
#pragma once

#include <QString>

// The value with &, <, >, " and ' written as entities, so it cannot end an element or attribute early.
QString xmlEscaped(QString value);
