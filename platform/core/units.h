// Unit initialisation and finalisation from one explicit ordered list, in
// place of static-initialisation order: the program hands its list over once
// at start; finalisation runs in reverse order at exit.
#pragma once

#include <span>

namespace vcl {

struct TUnitEntry {
    const char* Name;
    void (*Initialize)();  // may be null
    void (*Finalize)();    // may be null
};

// Runs the Initialize entries in list order. When one throws, the units
// already initialised are finalised in reverse order and the exception passes
// on. A unit already initialised (by name) is skipped.
void InitializeUnits(std::span<const TUnitEntry> units);
// Finalises every initialised unit, last initialised first. Exceptions of a
// Finalize entry are swallowed so that the others still run.
void FinalizeUnits() noexcept;
bool IsUnitInitialized(const char* name);

// Initialises on construction and finalises on destruction.
class TUnitsGuard {
public:
    explicit TUnitsGuard(std::span<const TUnitEntry> units) { InitializeUnits(units); }
    ~TUnitsGuard() { FinalizeUnits(); }
    TUnitsGuard(const TUnitsGuard&) = delete;
    TUnitsGuard& operator=(const TUnitsGuard&) = delete;
};

}  // namespace vcl
