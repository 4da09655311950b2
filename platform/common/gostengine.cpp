#include "gostengine.h"

#include <openssl/engine.h>

#include <mutex>

bool ensureGostEngine()
{
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        ENGINE_load_builtin_engines();
        ENGINE* engine = ENGINE_by_id("gost");
        if (!engine)
            return;
        if (ENGINE_init(engine)) {
            loaded = ENGINE_set_default(engine, ENGINE_METHOD_ALL) == 1;
            ENGINE_finish(engine);
        }
        ENGINE_free(engine);
    });
    return loaded;
}
