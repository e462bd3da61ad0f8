// One fuzz target per reader of outside input.
//
//   TESSAFORM_FUZZ_TARGET(csv_import) { ...use data, size...; return 0; }
//
// in fuzz/<name>.cpp, with its seed corpus in fuzz/corpus/<name>/. Built for
// libFuzzer (-DTESSAFORM_FUZZ=ON, clang) each file becomes its own fuzzer;
// in the normal build every target registers itself with the corpus replay
// test, which runs every corpus file through it.
//
// A target rejects its input by catching the errors the reader documents
// for bad input; anything else escaping it (or a sanitizer report) is a
// finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaform::fuzz {

using TargetFn = int (*)(const uint8_t* data, size_t size);

struct Target {
    const char* name;
    TargetFn fn;
};

bool register_target(const char* name, TargetFn fn);
const std::vector<Target>& targets();

} // namespace tessaform::fuzz

#ifdef TESSAFORM_FUZZ_ENTRY
#define TESSAFORM_FUZZ_TARGET(name)                                                  \
    static int tessaform_fuzz_##name(const uint8_t* data, size_t size);              \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {        \
        return tessaform_fuzz_##name(data, size);                                    \
    }                                                                                \
    static int tessaform_fuzz_##name(const uint8_t* data, size_t size)
#else
#define TESSAFORM_FUZZ_TARGET(name)                                                  \
    static int tessaform_fuzz_##name(const uint8_t* data, size_t size);              \
    [[maybe_unused]] static const bool tessaform_fuzz_registered_##name =            \
        ::tessaform::fuzz::register_target(#name, tessaform_fuzz_##name);            \
    static int tessaform_fuzz_##name(const uint8_t* data, size_t size)
#endif
