/*
 * Loads OpenSSL's gost engine once per process and makes it the default, then builds the curve of
 * each listed parameter set once. Two flags, set before the first load, change this.
 * s_errorTextsSkipped is read only inside the one-time load, so skipOpensslErrorTexts has effect
 * only before the first ensureGostEngine or buildGostCurves. s_curvesDeferred makes
 * ensureGostEngine leave the curves to buildGostCurves.
 */
#include "gostengine.h"

#include <openssl/crypto.h>
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <atomic>
#include <mutex>

namespace {

// Atomic, as they are set and read from calls that may run on different threads.
std::atomic<bool> s_curvesDeferred{false};
std::atomic<bool> s_errorTextsSkipped{false};

// Twelve sets: nine 256-bit and three 512-bit. A parameter generation per set makes the engine
// build that curve, and the generated parameters are freed right away.
void buildCurves()
{
    const struct
    {
        int algorithm;
        const char* paramset;
    } sets[] = {
        {NID_id_GostR3410_2012_256, "A"},   {NID_id_GostR3410_2012_256, "B"},   {NID_id_GostR3410_2012_256, "C"},
        {NID_id_GostR3410_2012_256, "XA"},  {NID_id_GostR3410_2012_256, "XB"},  {NID_id_GostR3410_2012_256, "TCA"},
        {NID_id_GostR3410_2012_256, "TCB"}, {NID_id_GostR3410_2012_256, "TCC"}, {NID_id_GostR3410_2012_256, "TCD"},
        {NID_id_GostR3410_2012_512, "A"},   {NID_id_GostR3410_2012_512, "B"},   {NID_id_GostR3410_2012_512, "C"},
    };
    for (const auto& set : sets) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(set.algorithm, nullptr);
        EVP_PKEY* params = nullptr;
        if (ctx && EVP_PKEY_paramgen_init(ctx) > 0 && EVP_PKEY_CTX_ctrl_str(ctx, "paramset", set.paramset) > 0)
            EVP_PKEY_paramgen(ctx, &params);
        EVP_PKEY_free(params);
        EVP_PKEY_CTX_free(ctx);
    }
    // Failures of the generations are not reported; clearing the queue keeps them from showing up
    // in later error checks.
    ERR_clear_error();
}

bool loadEngine()
{
    static std::once_flag once;
    static bool loaded = false;
    // The outcome is kept for the process; a failed load is never retried.
    std::call_once(once, [] {
        // OpenSSL's state lives as long as the process: its clean-up at exit would only spend the program's last
        // moments freeing memory that the end of the process frees anyway.
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT | (s_errorTextsSkipped ? OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS : 0),
                            nullptr);
        ENGINE_load_builtin_engines();
        ENGINE* engine = ENGINE_by_id("gost");
        // Without the engine, loaded stays false.
        if (!engine)
            return;
        if (ENGINE_init(engine)) {
            loaded = ENGINE_set_default(engine, ENGINE_METHOD_ALL) == 1;
            // Drops the references taken here.
            ENGINE_finish(engine);
        }
        ENGINE_free(engine);
    });
    return loaded;
}

void buildCurvesOnce()
{
    static std::once_flag once;
    std::call_once(once, buildCurves);
}

}  // namespace

bool ensureGostEngine()
{
    const bool loaded = loadEngine();
    // Once deferGostCurves has been called, only buildGostCurves builds the curves.
    if (loaded && !s_curvesDeferred)
        buildCurvesOnce();
    return loaded;
}

void buildGostCurves()
{
    // Builds the curves even when they were deferred, as long as the engine loaded.
    if (loadEngine())
        buildCurvesOnce();
}

void deferGostCurves()
{
    s_curvesDeferred = true;
}

void skipOpensslErrorTexts()
{
    s_errorTextsSkipped = true;
}
