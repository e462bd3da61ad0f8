/*
 * Opens, binds and closes a cube. activate picks the source of the data: a filled feeder first,
 * then the data path, then the dataset. Cursor and feeder each lead to a new engine cube, which
 * set_datacube installs; there the dimensions and facts get the numbers of their columns, and a
 * failure takes cube and numbers away again. Derived dimensions either reuse a matching stored
 * column or are added to the engine cube as virtual ones. deactivate undoes all this.
 */
#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "common/stopwatch.h"
#include "components/cube/cube_feeder.h"
#include "components/cube/data_cursor.h"
#include "components/cube/quorvel_cube.h"
#include "components/cube/time_splitters.h"
#include "components/cube/vcl_dataset.h"
#include "components/foundation/engine_exceptions.h"
#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/start_stop.h"
#include "engine/core/data_cube.h"
#include "platform/data/dataset.h"
#include "recordtypes/scalar_desc.h"

namespace Quorvelcube {

using namespace Quorvelenums;

namespace {

// A field may be half destroyed when its removal closes the cube.
void unnumber(TOLAPFields* fields) {
    // -1 stands for a field without a column. The cast yields null for an item whose TCubeField
    // part is already destroyed, and that item is skipped.
    for (int i = 0; i < fields->Count(); ++i)
        if (auto* field = dynamic_cast<TCubeField*>(fields->Items(i))) field->set_no(-1);
}

} // namespace

// ---- activation ----

void TQuorvelCube::set_active(bool value) {
    if (value == get_active()) return;
    // While loading, the request is dropped here without an error or a note of the wanted value.
    if (is_loading()) return;
    if (value)
        activate();
    else
        deactivate();
}

void TQuorvelCube::activate() {
    // An empty feeder counts as no feeder, so the data path or the dataset is used instead.
    const bool feeding = FFeeder && !FFeeder->is_empty();
    if (!feeding && !FDataPath.empty()) {
        load_data_path();
        return;
    }
    try {
        // Inside the try block, so an exception from a BeforeOpen handler stops the opening and
        // takes the same path as an engine error.
        call_notify_event(BeforeOpen);
        ActionWorking wait(this, OnActionWait.Function(), 0, true);
        if (feeding) {
            open_feeder();
        } else {
            vcl::TDataSet* dataset = ensure_dataset();
            TQuorvelDataCursor cursor(this);
            cursor.open_dataset(dataset, nullptr);
            OpenCursor(&cursor);
        }
        call_notify_event(AfterOpen);
    } catch (...) {
        // AfterOpen may have raised with the cube already open, so it is closed here. Errors of
        // the closing are swallowed to let the first one reach the caller.
        try {
            set_active(false);
        } catch (...) {
        }
        // With the inner handler finished, the bare throw raises the original exception again,
        // which gives the translation a typed reference. Anything not derived from std::exception
        // passes through untranslated.
        try {
            throw;
        } catch (const std::exception& e) {
            TranslateEngineException(e);
        }
    }
}

vcl::TDataSet* TQuorvelCube::ensure_dataset() const {
    vcl::TDataSet* dataset = FDataSource ? FDataSource->DataSet() : nullptr;
    if (!dataset) throw EOLAPStateError(ERR_C_NO_DATASOURCE);
    return dataset;
}

void TQuorvelCube::OpenCursor(TQuorvelCursor* cursor) {
    if (!cursor) NullArgument();
    // set_datacube demands an inactive cube, so an open one is closed before the new data is read.
    set_active(false);
    auto* internal = dynamic_cast<TInternalCursor*>(cursor);
    if (!internal) BadArgument("cursor");
    open_data(internal);
}

void TQuorvelCube::open_data(TInternalCursor* cursor) {
    PXOLAP::Dataset* dataset = cursor->engine_dataset();
    const osk::STypeRep& type = *dataset->type();
    std::vector<std::string> names;
    for (int i = 0; i < FBaseFacts->Count(); ++i) {
        const std::string source = FBaseFacts->Items(i)->get_sourcename();
        // A source column that is missing is replaced by the record count, so the build can go on.
        // update_fact_numbers later accepts this for dsa_COUNT facts and raises
        // ERR_C_BASE_FACT_NOT_FOUND for the others.
        names.push_back(type.find_field(source) ? source : std::string(PXOLAP::DataCube::record_count_fact));
    }
    const std::string counts = PXOLAP::DataCube::record_count_fact;
    // The cursor may need the record count even if no fact asks for it; the search avoids naming
    // it twice.
    if (cursor->counts_records() && std::find(names.begin(), names.end(), counts) == names.end())
        names.push_back(counts);
    // Just the pointer to the first name is passed on, without a length, so an empty name closes
    // the list.
    names.emplace_back();
    CubePtr built;
    EngineCall([&] {
        vorn::TStopwatchGuard guard(vorn::swe_cube_open, this);
        built.set_cube(new PXOLAP::DataCube(*dataset, names.data(), nullptr, true));
        guard.Stop(true);
        // A column that no record gave a value holds the NULL of the type
        // its dimension keeps.
        PXOLAP::HyperCube& cube = *built.cube();
        for (const TInternalCursor::null_dimension_t& d : cursor->null_dimensions()) {
            const osk::SFieldRep* field = cube.record_type->find_field(d.name);
            if (!field) continue;
            int8_t scalar = EngineScalarType(d.type);
            // Fixed-size text is handled as a string pointer here, so its null is a pointer and
            // not a run of characters.
            if (scalar == osk::st_char) scalar = osk::st_string_ptr;
            const osk::SValueType type{osk::scalar_desc(scalar), 0};
            std::vector<unsigned char> null =
                PXOLAP::VCLDataSet::null_value(d.type, false, type.desc->size());
            // What goes into the buffer is the address of the literal, not its characters. The
            // literal lives as long as the program, so the pointer stays valid after this block.
            const char* empty = "";
            if (scalar == osk::st_string_ptr) std::memcpy(null.data(), &empty, sizeof empty);
            cube.set_single_value(uint32_t(field->index), type, null.data());
        }
    });
    TOLAPFields::Updating dims_bracket(FDims.get(), 1);
    // The types are taken over before the cube is installed, while the dimensions can still be
    // changed. They then agree with the cursor, which is why set_datacube is called without its
    // check.
    fix_dimtypes(cursor);
    TStartStop<TUpdating<notify_chain_t>> chain_bracket(chain());
    set_datacube(built, false);
    FDims->set_pending_kinds(ckBatch);
    StateChanged(ckEverything);
}

void TQuorvelCube::open_feeder() {
    auto* feeder = dynamic_cast<TCubeFeederImpl*>(FFeeder.get());
    // No usable feeder: the error names the missing dimensions first, and missing facts only if
    // there are dimensions.
    if (!feeder) throw EOLAPStateError(FDims->Count() == 0 ? ERR_C_NO_DIMS : ERR_C_NO_FACTS);
    std::vector<std::string> names;
    for (int i = 0; i < FBaseFacts->Count(); ++i) names.push_back(FBaseFacts->Items(i)->get_sourcename());
    names.emplace_back();
    CubePtr built;
    try {
        EngineCall([&] {
            vorn::TStopwatchGuard guard(vorn::swe_cube_open, this);
            built.set_cube(new PXOLAP::DataCube(feeder->engine_dataset(), names.data(), nullptr, true));
            guard.Stop(true);
        });
    } catch (...) {
        // What the build left of the records is of no further use.
        feeder->Clear();
        feeder->consumed();
        throw;
    }
    // The build took the records: the next activation reads the source again.
    feeder->consumed();
    set_datacube(built, false);
    StateChanged(ckEverything);
}

void TQuorvelCube::fix_dimtypes(TQuorvelCursor* cursor) {
    for (int i = FDims->Count() - 1; i >= 0; --i) {
        TCubeDim* dim = FDims->Items(i);
        if (!dim->IsBase()) continue;
        const int32_t index = cursor->get_field_index(dim->get_sourcename());
        // A dimension whose source is not among the cursor's fields keeps its type.
        if (index >= 0) dim->set_field_type(cursor->field_type(index));
    }
}

void TQuorvelCube::bind(TQuorvelCube* other) {
    if (!other) NullArgument();
    other->check_active_state(true, true);
    // A second pointer to the same engine cube. The other cube keeps its own until this one has
    // been set up, so a failure leaves it open.
    CubePtr taken(other->cube_ptr().cube());
    try {
        set_datacube(taken, true);
    } catch (...) {
        // set_datacube may fail in StateChanged, after the cube was installed, so it has to be
        // closed here as well.
        try {
            set_active(false);
        } catch (...) {
        }
        throw;
    }
    other->set_active(false);
}

void TQuorvelCube::deactivate() {
    // Raised while the cube is still open: a handler can read its data, and an exception from it
    // leaves the cube as it was.
    call_notify_event(BeforeClose);
    // The facts are shut down before the engine cube is released, and the numbers are reset once
    // it is gone.
    FFacts->deactivate();
    FCube.set_cube(nullptr);
    unnumber(FDims.get());
    unnumber(FBaseFacts.get());
    StateChanged(ckEverything);
    call_notify_event(AfterClose);
}

// Takes over the engine cube and empties the caller's pointer, on failure too. With check, the
// cube must already fit the design; without it, missing derived dimensions are added. An error in
// numbering or checking leaves this cube inactive, whereas one from StateChanged comes after the
// cube is in place.
void TQuorvelCube::set_datacube(CubePtr& cube, bool check) {
    check_active_state(false, true);
    FCube.set_cube(cube.cube());
    cube.set_cube(nullptr);
    try {
        EngineCall([&] {
            if (check) check_base_dims(*FCube.cube()->record_type, false);
            // Base dimensions are numbered first because the derived ones are checked or built
            // through the number of their source. The derived ones get -1, which
            // update_virtual_dims reads as still to do.
            update_dim_numbers(false);
            if (check) {
                check_virtual_dims();
                update_dim_numbers(true);
            } else {
                update_virtual_dims();
            }
            update_fact_numbers();
        });
    } catch (...) {
        FCube.set_cube(nullptr);
        unnumber(FDims.get());
        unnumber(FBaseFacts.get());
        throw;
    }
    StateChanged(ckEverything);
}

void TQuorvelCube::check_base_dims(const osk::STypeRep& type, bool fix) {
    for (int i = FDims->Count() - 1; i >= 0; --i) {
        TCubeDim* dim = FDims->Items(i);
        if (!dim->IsBase()) continue;
        const osk::SFieldRep* field = type.find_field(EngineFieldName(dim));
        if (!field) throw EOLAPFieldError(ERR_C_BASE_DIM_NOT_FOUND, {dim->FieldName()});
        const TOLAPFieldType engine_type = OlapTypeOfEngineType(field->desc->scalar_id());
        // Both sides are reduced to OLAP types before they are compared, so differing engine types
        // of the same OLAP type are accepted.
        if (OlapTypeOfEngineType(EngineScalarType(dim->get_field_type())) == engine_type) continue;
        if (!fix) throw EOLAPFieldError(ERR_C_BASE_DIM_INCOMPAT, {dim->FieldName()});
        dim->fix_field_type(DBFieldType(engine_type));
    }
}

namespace {

int32_t field_index(const osk::STypeRep& type, const std::string& name) {
    const osk::SFieldRep* field = type.find_field(name);
    return field ? field->index : -1;
}

// Whether the stored column `index` holds what the dimension's splitter
// derives from its source.
bool column_fits_splitter(PXOLAP::HyperCube& cube, int32_t index, const TCubeDim* dim,
                          const TCubeDim* source) {
    if (index < 0 || source->no() < 0) return false;
    const osk::STypeRep& type = *cube.record_type;
    if (index >= type.field_count() || source->no() >= type.field_count()) return false;
    try {
        const osk::SValueType result = MakeSplitter(dim)->result_type(type.field(source->no()));
        const osk::SFieldRep& column = type.field(index);
        // Type and element count are compared, not the values. A splitter that cannot be made or
        // cannot take the source counts as not fitting.
        return result.desc && column.desc && result.desc->scalar_id() == column.desc->scalar_id() &&
               result.count() == column.count();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

void TQuorvelCube::update_dim_numbers(bool all) {
    const osk::STypeRep& type = *FCube.cube()->record_type;
    for (int i = FDims->Count() - 1; i >= 0; --i) {
        TCubeDim* dim = FDims->Items(i);
        dim->set_no(dim->IsBase() || all ? field_index(type, EngineFieldName(dim)) : -1);
    }
}

void TQuorvelCube::update_virtual_dims() {
    PXOLAP::HyperCube* hc = FCube.cube();
    EngineCall([&] {
        for (int i = 0; i < FDims->Count(); ++i) {
            TCubeDim* dim = FDims->Items(i);
            // Numbered dimensions are skipped, so TCubeDims::Add can call this on an open cube and
            // add just the new one. Going forward, a dimension derived from an earlier derived one
            // finds its source numbered.
            if (dim->no() != -1 || dim->IsBase()) continue;
            std::unique_ptr<PXOLAP::Generator> splitter = MakeSplitter(dim);
            TCubeDim* source = FDims->Find(dim->get_sourcename(), true);
            // A cube file stores derived dimensions as plain columns.
            const int32_t stored = field_index(*hc->record_type, dim->FieldName());
            if (stored >= 0 && column_fits_splitter(*hc, stored, dim, source)) {
                dim->set_no(stored);
                continue;
            }
            hc->add_virtual_dimension(dim->FieldName(), static_cast<uint32_t>(source->no()),
                                      std::move(splitter));
            dim->set_no(field_index(*hc->record_type, dim->FieldName()));
        }
    });
    // The record type may have grown, so all numbers are read again from it.
    update_dim_numbers(true);
}

void TQuorvelCube::check_virtual_dims() {
    PXOLAP::HyperCube* hc = FCube.cube();
    for (int i = 0; i < FDims->Count(); ++i) {
        TCubeDim* dim = FDims->Items(i);
        if (dim->IsBase()) continue;
        const int32_t index = field_index(*hc->record_type, dim->FieldName());
        TCubeDim* source = FDims->Find(dim->get_sourcename(), true);
        bool fits = false;
        // The signed comparison matters for a missing column: -1 is below the count and goes to
        // column_fits_splitter, which refuses it. As an unsigned 32-bit number it would be
        // 4294967295 and look like a virtual dimension.
        if (index >= static_cast<int32_t>(hc->real_dim_count)) {
            const std::span<const int32_t> from = hc->virtual_dim(static_cast<uint32_t>(index));
            // A virtual dimension fits if the source's number is among the columns it is made
            // from.
            fits = std::find(from.begin(), from.end(), source->no()) != from.end();
        } else {
            fits = column_fits_splitter(*hc, index, dim, source);
        }
        if (!fits) throw EOLAPFieldError(ERR_C_SPLITTER_INCOMPAT, {dim->FieldName()});
    }
}

void TQuorvelCube::update_fact_numbers() {
    PXOLAP::HyperCube* hc = FCube.cube();
    for (int i = FBaseFacts->Count() - 1; i >= 0; --i) {
        TCubeBaseFact* fact = FBaseFacts->Items(i);
        int32_t n = hc->fact_number(fact->get_sourcename());
        // A counting fact may name a column the cube does not have; it then takes the record
        // count.
        if (n < 0 && fact->SourceAggregator() == dsa_COUNT)
            n = hc->fact_number(PXOLAP::DataCube::record_count_fact);
        if (n < 0) throw EOLAPFieldError(ERR_C_BASE_FACT_NOT_FOUND, {fact->FieldName()});
        fact->set_no(n);
    }
}

} // namespace Quorvelcube
