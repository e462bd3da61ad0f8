// What a component keeps while it is read from a component stream and
// applies once the whole stream is read (from its Loaded): values that name
// objects read later, and values of older streams whose meaning moved.
#pragma once

#include <cstdint>
#include <map>

#include "components/foundation/quorvel_enums.h"
#include "components/foundation/quorvel_struct.h"
#include "platform/core/typinfo.h"

namespace Quorvelcube {
class TQuorvelCube;
class TCubeFact;
} // namespace Quorvelcube

namespace Quorvelutils {

// A component read with a resource version below 2.0.0.01 (unsigned
// comparison of the packed numbers) was stored by an older version.
inline constexpr uint32_t OldStreamThreshold = 0x02000001;
bool IsOldStream(uint32_t resource_version) noexcept;

// The integer type of the old pre-grouping identifiers "fpg_SUM" 0,
// "fpg_MIN" 1, "fpg_MAX" 2, "fpg_AVG" -1, "fpg_COUNT" 3 (ASCII case
// ignored). Its identifier map is registered on first use; numbers never
// convert back to identifiers.
const vcl::TTypeInfo* GetOldEnumValueType();

// An old fact's settings, for the fix-up: the pre-grouping of the base
// fact it makes and the count level of a modified fact.
struct TCubeFactLoadData {
    Quorvelenums::TDatasetAggrID pregroup = Quorvelenums::dsa_SUM;
    Quorvelenums::TFactCountLevel count_level = Quorvelenums::fcnt_LEAFCOUNT;
};

// The loading data of a cube.
class TLoadingCubeData : public Quorvelcube::TLoadingData {
public:
    explicit TLoadingCubeData(Quorvelcube::TQuorvelCube* cube) : cube_(cube) {}

    // The fact's entry, made with the defaults on first mention.
    TCubeFactLoadData& fact_data(Quorvelcube::TCubeFact* fact) { return facts_[fact]; }

    // Only for a cube of an old stream: the base facts are made anew from
    // the facts (one summing base fact per aggregated fact's source name, its
    // pre-grouping from the fact's entry), facts with neither aggregator,
    // modifier nor formula become summing facts, and modified facts take
    // their count level from their entry. The facts report the batch kind
    // alone.
    void FixComponent() override;

private:
    Quorvelcube::TQuorvelCube* cube_;
    std::map<Quorvelcube::TCubeFact*, TCubeFactLoadData> facts_;
};

} // namespace Quorvelutils
