// A slice's stored dimension filter ("OldFilterData") from arbitrary bytes:
// kept as the filter's raw data (every count checked), staged into an active
// slice over a small cube (dimensions of 3 and 40 values), applied, and
// written back; what is written must be accepted again.
#include "fuzz/fuzz_target.h"

#include <cstring>
#include <string>
#include <vector>

#include "components/cube/quorvel_cube.h"
#include "components/views/quorvel_slice.h"
#include "components/views/slice_filter.h"
#include "engine/core/data_cube.h"
#include "engine/core/dataset.h"
#include "platform/streams/stream.h"
#include "recordtypes/type.h"
#include "recordtypes/type_engine.h"
#include "recordtypes/type_rep.h"

namespace {

using namespace Quorvelcube;
using namespace Quorvelenums;

// The slice is created with the cube as its owner, so only the cube needs an owning pointer here.
struct Tree {
    vcl::TOwned<TQuorvelCube> cube;
    TQuorvelSlice* slice = nullptr;
};

// Made once and kept to the end of the process.
Tree& tree() {
    static Tree* tree = [] {
        auto* t = new Tree;
        t->cube.reset(vcl::Create<TQuorvelCube>(nullptr));
        t->cube->Dims()->Add("Small", oft_Integer);
        t->cube->Dims()->Add("Wide", oft_Integer);
        t->cube->BaseFacts()->Add("Amount", dsa_SUM);
        t->cube->Facts()->add("Sales", "Amount", fa_SUM);
        osk::require_type_engine();
        // The field names repeat those of the dimensions and the base fact above. The offsets used
        // to fill a record are asked of the finished type by these names.
        const osk::SType type(nullptr, osk::SLayout({osk::SLayout::Item(osk::st_int32, 0, 0, "Small"),
                                                     osk::SLayout::Item(osk::st_int32, 0, 0, "Wide"),
                                                     osk::SLayout::Item(osk::st_double, 0, 0, "Amount")}));
        PXOLAP::DatasetP dataset(new PXOLAP::Dataset(type));
        std::vector<unsigned char> record(size_t(type->record_size()));
        // Each pass overwrites all three fields of the one record buffer, so no value of the row
        // before is left in it. Wide differs in every row while Small cycles through 0, 1 and 2:
        // the last row, i = 39, has Small 0, Wide 39 and Amount 40.
        for (int32_t i = 0; i < 40; ++i) {
            const int32_t small = i % 3;
            const double amount = i + 1;
            std::memcpy(record.data() + type->find_field("Small")->offset, &small, sizeof small);
            std::memcpy(record.data() + type->find_field("Wide")->offset, &i, sizeof i);
            std::memcpy(record.data() + type->find_field("Amount")->offset, &amount, sizeof amount);
            dataset->insert(osk::CStructPtr(type, record.data()));
        }
        const std::string names[] = {"Amount", "$reccount", ""};
        TQuorvelCube::CubePtr engine(new PXOLAP::DataCube(*dataset, names, nullptr, true));
        t->cube->set_datacube(engine, false);
        t->slice = vcl::Create<TQuorvelSlice>(t->cube.get(), t->cube.get());
        t->slice->Dims()->Add("Small", da_vertical, -1);
        t->slice->Dims()->Add("Wide", da_horizontal, -1);
        t->slice->set_active(true);
        return t;
    }();
    return *tree;
}

} // namespace

TESSAFORM_FUZZ_TARGET(slice_filter_data) {
    Tree& t = tree();
    TDimsFilter* filter = t.slice->GetDimensionsFilter();
    // The slice outlives each input, so the filter the previous input applied is cleared first;
    // otherwise a result could depend on the order of the inputs.
    filter->Reset()->Apply();
    TDimsFilterImpl* impl = filter->impl();
    vcl::TStringStream in(std::string(reinterpret_cast<const char*>(data), size));
    try {
        // A read error at this point is the normal refusal of malformed data and ends the input
        // quietly.
        impl->keep_raw_data(&in);
    } catch (const vcl::EReadError&) {
        return 0;
    }
    // From here on no exception is caught: data accepted above has to be staged, applied and
    // written without one, and a read error from the second keep_raw_data, which takes the written
    // data, counts as a failure.
    impl->read_data();
    filter->Apply();
    vcl::TMemoryStream out;
    impl->write_data(&out);
    impl->keep_raw_data(&out);
    impl->discard();
    return 0;
}
