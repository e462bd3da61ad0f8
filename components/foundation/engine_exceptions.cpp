/*
 * Turns an exception caught from the engine into the component exception that matches it.
 * TranslateEngineException tests the dynamic type step by step and looks the error's code up in a
 * table for that type. A code that is not listed mostly falls through to the next test, down to
 * the general EOLAPEngineError at the end. The specific types must therefore stay ahead of
 * olap_exception, which would otherwise take their errors first.
 */
#include "components/foundation/engine_exceptions.h"

#include <cstdint>

#include "common/temporary_files.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "engine/core/olap_error.h"
#include "engine/formula/calc_error.h"
#include "engine/storage/storage_error.h"

namespace Quorvelcube {

namespace {

// An engine value of -1 ends a table, so -1 itself cannot be mapped, and a table without that
// entry would be read past its end.
struct CodeMap {
    int32_t engine;
    int32_t message;
};

constexpr CodeMap context_table[] = {
    {51, ERR_CALC_CTX_DUPNAME},
    {54, ERR_CALC_REQ_FUNCTION},
    {-1, 0},
};

constexpr CodeMap storage_read_table[] = {
    {0x80001, ERR_MICRO_NOSTORAGE},  {0x80002, ERR_MICRO_NOMICROCUBE},
    {0x80003, ERR_MICRO_BADHEADER},  {0x80004, ERR_MICRO_STORAGEREAD},
    {0x80006, ERR_MICRO_STORAGEEOF}, {0x80007, ERR_MICRO_CORRUPT},
    {0x80008, ERR_MICRO_METAREAD},   {-1, 0},
};

constexpr CodeMap storage_write_table[] = {
    {0x80005, ERR_MICRO_STORAGEWRITE},
    {0x80009, ERR_MICRO_METAWRITE},
    {-1, 0},
};

constexpr CodeMap runtime_table[] = {
    {0x800008, ERR_C_CSVOUTSTREAM},
    {0x800009, ERR_C_CSVFORMAT},
    {0x80000A, ERR_C_CSVEXPORT},
    {-1, 0},
};

constexpr CodeMap field_table[] = {
    {0x2000A, ERR_C_BASE_FIELD_DUPLICATE},
    {0x20009, ERR_C_BASE_FIELD_DUPLICATE},
    {-1, 0},
};

// The message id of an engine code, or 0.
int32_t lookup(const CodeMap* table, int32_t engine) {
    for (; table->engine != -1; ++table)
        if (table->engine == engine) return table->message;
    // Zero is free to mean "not found" because the callers use the result directly as a condition;
    // a message with id 0 could not be mapped.
    return 0;
}

} // namespace

void TranslateEngineException(const std::exception& error) {
    // The working files of cube storage: the folder and what to do are the
    // user's to know, no fault of the program's.
    if (auto* e = dynamic_cast<const vorn::temporary_error*>(&error))
        throw EOLAPCubeStorage(std::string(e->what()));
    if (auto* e = dynamic_cast<const PXOLAP::context_error*>(&error)) {
        // Looks up number, not code. Error 52, for example, is in no table and goes on to the
        // olap_exception test.
        if (const int32_t id = lookup(context_table, e->number)) {
            // The engine's text names the formula or name that 315's placeholder asks for.
            if (id == ERR_CALC_REQ_FUNCTION)
                throw EOLAPCalcContextError(id, e->what(), {std::string(e->what())});
            throw EOLAPCalcContextError(id, e->what());
        }
    }
    if (auto* e = dynamic_cast<const PXOLAP::storage_error*>(&error)) {
        const auto code = static_cast<int32_t>(e->code);
        if (const int32_t id = lookup(storage_read_table, code)) throw EOLAPCubeRead(id);
        if (const int32_t id = lookup(storage_write_table, code)) throw EOLAPCubeWrite(id);
        // Storage errors do not fall through: 0x8000A is in neither table and ends here.
        throw EOLAPCubeStorage(ERR_MICRO_GENERAL);
    }
    // Matches this one instantiation; an olap_error<std::domain_error> is another type and passes
    // on.
    if (auto* e = dynamic_cast<const PXOLAP::olap_error<std::runtime_error>*>(&error)) {
        if (const int32_t id = lookup(runtime_table, static_cast<int32_t>(e->code)))
            throw EOLAPRuntimeError(id);
    }
    if (auto* e = dynamic_cast<const PXOLAP::field_error*>(&error)) {
        if (const int32_t id = lookup(field_table, static_cast<int32_t>(e->code)))
            throw EOLAPFieldError(id, {std::string(e->what())});
    }
    if (auto* e = dynamic_cast<const PXOLAP::olap_exception*>(&error)) throw EOLAPEngineError(*e);
    throw EOLAPEngineError(error);
}

} // namespace Quorvelcube
