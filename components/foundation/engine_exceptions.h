// Translation of the engine's errors into component exceptions.
//
// The component layer never lets an engine error escape: every engine call
// runs inside EngineCall (or its own catch of std::exception) and what it
// catches becomes the matching component exception. Component exceptions
// are class-library exceptions, not std::exceptions, so they pass through
// such a handler unchanged.
#pragma once

#include <exception>
#include <utility>

namespace Quorvelcube {

// Always throws, by the first matching test:
// - vorn::temporary_error (a working file that cannot be made or written):
//   EOLAPCubeStorage with its text, which names the folder and what to do;
// - context_error 51 / 54: EOLAPCalcContextError 314 / 315 (315 names the
//   engine's text), the exception's text the engine's text;
// - storage_error: EOLAPCubeRead 162-168 (0x80001-0x80004, 0x80006-0x80008),
//   EOLAPCubeWrite 169 / 170 (0x80005 / 0x80009), else EOLAPCubeStorage 161;
// - olap_error<std::runtime_error> 0x800008 / 9 / A: EOLAPRuntimeError 115 /
//   117 / 116;
// - field_error 0x20009 / 0x2000A: EOLAPFieldError 99 naming the engine's text;
// - any other engine error: EOLAPEngineError with the engine's code;
// - any other std::exception (std::bad_alloc ...): EOLAPEngineError, code -1.
[[noreturn]] void TranslateEngineException(const std::exception& error);

// Runs an engine call and translates what it throws; returns its result.
template <class F> decltype(auto) EngineCall(F&& call) {
    try {
        return std::forward<F>(call)();
    } catch (const std::exception& e) {
        TranslateEngineException(e);
    }
}

} // namespace Quorvelcube
