// Why a token refused an operation, in the user's words.
#pragma once

#include <p11-kit/pkcs11.h>

#include <QString>

// A token that is not connected (never inserted, pulled out, its session gone with it) is told apart from a wrong
// or locked PIN, so that nobody types a right PIN again into a token that is not there.
QString tokenFailureReason(CK_RV result);
