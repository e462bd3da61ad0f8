/*
 * Brings the facts of an older cube stream to the present layout after reading. Entries made per
 * fact during the read carry the old pre-grouping and count level; the fix-up consumes them, so it
 * must run when the stream is complete. Old pre-grouping words become numbers through an integer
 * type registered on first request.
 */
#include "components/storage/load_data.h"

#include "components/cube/quorvel_cube.h"
#include "platform/sysutils/strutils.h"

namespace Quorvelutils {

using namespace Quorvelenums;
using Quorvelcube::TCubeFact;

namespace {

constexpr vcl::TIdentMapEntry OldPreGroupIdents[] = {
    {0, "fpg_SUM"}, {1, "fpg_MIN"}, {2, "fpg_MAX"}, {-1, "fpg_AVG"}, {3, "fpg_COUNT"},
};

// Closes an update bracket of a collection on every exit.
template <class C> class UpdateBracket {
public:
    explicit UpdateBracket(C* collection) : collection_(collection) { collection_->BeginUpdate(); }
    ~UpdateBracket() { collection_->EndUpdate(); }
    UpdateBracket(const UpdateBracket&) = delete;
    UpdateBracket& operator=(const UpdateBracket&) = delete;

private:
    C* collection_;
};

} // namespace

bool IsOldStream(uint32_t resource_version) noexcept {
    return resource_version < OldStreamThreshold;
}

const vcl::TTypeInfo* GetOldEnumValueType() {
    static const vcl::TTypeInfo info = [] {
        vcl::TTypeInfo t =
            vcl::TTypeInfo::Ordinal(vcl::tkInteger, "TOldEnumValue", vcl::otSLong, INT32_MIN, INT32_MAX);
        return t;
    }();
    // Comes after info, whose address it takes; as the initializer of a static it runs once, even
    // when threads race.
    static const bool registered = [] {
        vcl::RegisterIntegerConsts(
            &info,
            [](const std::string& ident, int32_t& value) {
                return vcl::IdentToInt(ident, value, OldPreGroupIdents);
            },
            [](int32_t, std::string& ident) {
                ident = "Old value not converts to!!!";
                return false;
            });
        return true;
    }();
    (void)registered;
    return &info;
}

void TLoadingCubeData::FixComponent() {
    if (!cube_ || !IsOldStream(cube_->resource_version())) return;
    Quorvelcube::TCubeBaseFacts* base_facts = cube_->BaseFacts();
    Quorvelcube::TCubeFacts* facts = cube_->Facts();
    UpdateBracket base_bracket(base_facts);
    // Emptied before the loop, so Find sees just the base facts made here: when two facts share a
    // source, the first one's pre-grouping stays.
    base_facts->Clear();
    UpdateBracket facts_bracket(facts);
    for (int i = 0; i < facts->Count(); ++i) {
        TCubeFact* fact = facts->Items(i);
        // Must precede the test below: a plain fact becomes fa_SUM here and so gets its base fact
        // in the same pass.
        if (fact->Aggregator() == fa_NONE && fact->Modifier() == fam_NONE && !fact->IsFormula())
            fact->set_aggregator(fa_SUM);
        if (fact->Aggregator() != fa_NONE) {
            const std::string source = fact->get_sourcename();
            if (!base_facts->Find(source)) {
                Quorvelcube::TCubeBaseFact* base = base_facts->Add(source, dsa_SUM);
                base->set_source_aggregator(fact_data(fact).pregroup);
            }
        } else if (fact->Modifier() != fam_NONE) {
            fact->set_count_level(fact_data(fact).count_level);
        }
    }
    facts->set_pending_kinds(Quorvelcube::ckBatch);
}

} // namespace Quorvelutils
