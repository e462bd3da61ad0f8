// The converter of old metadata: cube files whose metadata block has a
// version of 1001 or lower (LastOldMetaVersion) carry the component tree in
// an older layout, which the converter rewrites as a binary component stream
// of the current form for the metadata reader. See
// docs/formats/metadata-stream.md ("Old metadata").
//
// The old "cube object" chunk is a tree of nodes in the value encoding of
// component streams: class name (string value), object name (string value,
// blocks above version 1000 only), node data size n (integer value), n bytes
// of node data, child count k (integer value), k child nodes. The node data
// holds the node's own version (integer value), property lists and
// class-dependent items. The output is "TPF0", then TMetaDataObject holding
// TQuorvelMicroCube holding the converted objects:
//   TQuorvelCube   its properties, "CalculateContext" from an old context;
//   TQuorvelSlice  its properties, "OldFilterData" from old filter data;
//   TQuorvelGrid   its properties and those of its old view as "View.<name>";
//   TQuorvelChart, TQuorvelChartBuilder (own version 2000 or above): a
//                  TQuorvelViewChartClient (axis properties renamed, the
//                  stored series as "SrcSeries") holding a TQuorvelChart
//                  (holding the stored series object);
//   the old view classes write nothing; a node that writes nothing passes
//   its children to the enclosing object.
//
// The chunk is outside input: every size and count is checked against the
// bytes of the chunk before anything is read or allocated, nodes nest at
// most MaxOldMetaDepth levels, and renames apply to property names only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/streams/stream.h"

namespace Quorvelutils {

inline constexpr int MaxOldMetaDepth = 64;

class TMetaDataConverter {
public:
    // Converts the source from its position to its end, a chunk of a block
    // of that version. Raises EOLAPCubeRead 193 "Bad old meta data format."
    // for a chunk that does not read as the old layout (a value cut short or
    // of the wrong kind, a size or count beyond the chunk, nesting deeper
    // than MaxOldMetaDepth, a name longer than 255 bytes), 191 "Unknown
    // object type '%s'." for a node class outside the ones above; the errors
    // of loading an old calculation context pass unchanged.
    TMetaDataConverter(vcl::TStream* source, int32_t version);
    ~TMetaDataConverter();
    TMetaDataConverter(const TMetaDataConverter&) = delete;
    TMetaDataConverter& operator=(const TMetaDataConverter&) = delete;

    // The converted stream, positioned at 0; owned by the converter.
    vcl::TMemoryStream* Output() const noexcept { return output_.get(); }
    int32_t Version() const noexcept { return version_; }

private:
    vcl::TOwned<vcl::TMemoryStream> output_;
    int32_t version_;
};

} // namespace Quorvelutils
