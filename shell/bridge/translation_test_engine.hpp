// A deterministic translation engine for tests, built only with QV_TRANSLATION_TEST_ENGINE
// (scripts/test sets it; the build of scripts/run never does) and chosen at run time by
// QUORVANTIS_TRANSLATION_ENGINE=test.
//
// Each text becomes "[" target "] " text; a text "__fail__" fails the whole request with
// "test engine failure". Answers come after one turn of the main loop, as a real service's would.
#pragma once

#include <memory>

#include "shell/bridge/translation_bridge.hpp"

namespace shell::translation {

bool test_engine_chosen();
std::unique_ptr<TranslationEngine> make_test_engine(TranslationHost& host);

}  // namespace shell::translation
