// Loading of the GOST engine that the CryptoAPI layer and the software token both run on.
#pragma once

// Loads the "gost" engine once per process and makes it the default for all its methods; true when it is. The
// curves of the parameter sets are built then too (buildGostCurves) unless the program defers them.
bool ensureGostEngine();

// Builds the curve of every GOST parameter set, once per process. The engine builds a set's curve on its first use
// and keeps it for the process, with nothing that orders that first use against other threads: every set is built
// before several threads may use the engine at the same time.
void buildGostCurves();

// Settings for a short run on one thread (the console), made before the engine loads: the curves are built only
// when the program calls buildGostCurves before its threads start, and OpenSSL loads none of its error texts, as
// the program reports failures by their codes and never prints them.
void deferGostCurves();
void skipOpensslErrorTexts();
