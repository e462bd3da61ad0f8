// Cube dimensions: a dimension of a TQuorvelCube either reads its values
// from a source field (a base dimension) or is derived from another
// dimension by a date or time modifier (year, quarter, ...). While the cube
// is active it gives its sorted distinct values and turns a value into its
// display text through its value mapping and the cube's OnDimMapping event.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "components/cube/cube_fields.h"
#include "components/cube/value_mapping.h"

namespace Quorvelcube {

class TQuorvelCube;

// What a dimension shows for a value that nobody can map.
inline constexpr const char* UNKNOWN_VALUE = "???";
inline constexpr const char* EMPTYSTR_VALUE = "";

class TCubeDim : public TDimField {
    VCL_CLASS(TCubeDim, TDimField)
public:
    using TFetchValuesProc = std::function<void(TCubeDim* dim, const vcl::Variant& value,
                                                Quorvelenums::TFilterState state, bool& stop)>;

    // No source name, no modifier, field type ftUnknown, mapping dmt_standard.
    explicit TCubeDim(vcl::TCollection* collection);
    ~TCubeDim() override;

    // "DimValueMapping" (the user's pairs, when there are any) and the old
    // "OutFormat", read into Format.
    void DefineProperties(vcl::TFiler* filer) override;
    // A derived dimension: "<name> from '<source>'".
    std::string DisplayName() const override;
    // Also modifier, source name, field type, mapping type and, for a user
    // mapping, its pairs.
    void assign(vcl::TPersistent* source) override;
    // No modifier.
    bool IsBase() const override { return FModifier == Quorvelenums::mt_none; }
    // SrcName, or the field name when it is empty.
    std::string get_sourcename() const override;
    vcl::TFieldType get_db_field_type() const override { return FFieldType; }
    // The mapped text: the value's text without a mapping; otherwise the
    // mapping's text for it, else what the cube's OnDimMapping supplies
    // (kept in a writable mapping, so the handler is asked once per key),
    // else UNKNOWN_VALUE.
    std::string GetMapped(const vcl::Variant& value) override;
    bool format_as_string() const override;

    const std::string& SrcName() const noexcept { return FSrcName; }
    // Trimmed; announced before (kind 2, so it needs an inactive cube) and
    // reported after.
    void set_sourcename(const std::string& name);
    bool store_srcname() const { return get_sourcename() != FFieldName; }
    Quorvelenums::TDimModifier Modifier() const noexcept { return FModifier; }
    // Announced (kind 19). A modifier fixes the field type; mt_none drops the
    // source name and the type. A standard mapping is made anew.
    void set_modifier(Quorvelenums::TDimModifier modifier);
    // The modifier's type when it fixes one, else DBFieldType(type);
    // announced (kind 19) when it changes.
    void set_field_type(TOLAPFieldType type);
    // Sets the field type without announcement (the cube adopting the type
    // of engine data).
    void fix_field_type(vcl::TFieldType type) noexcept { FFieldType = type; }
    Quorvelenums::TDimValMapType MappingType() const noexcept { return FMappingType; }
    // Reported (256); the mapping is made anew, except that a user table
    // stays for dmt_user.
    void set_mapping_type(Quorvelenums::TDimValMapType type);
    // The mapping, made on first use; null for dmt_none. Owned by the
    // dimension.
    TOLAPValueMapping* get_mapping() const;
    void read_map_val(vcl::TReader* reader);
    void write_map_val(vcl::TWriter* writer);

    // The cube owning the dimension; EOLAPFieldError 40 outside a cube.
    TQuorvelCube* GetSafeSite() const;
    // The values need an active cube (EOLAPStateError 94).
    int32_t get_values_count() const;
    // EOLAPOutOfRange 113 outside 0..count-1.
    vcl::Variant& GetValue(int32_t index, vcl::Variant& value) const;
    vcl::Variant get_values(int32_t index) const;
    // The value's index among the distinct values (ascending), -1 when absent.
    int32_t GetValueNdx(const vcl::Variant& value) const;
    // Every value in index order with fs_Visible, until the callback stops.
    void FetchValues(const TFetchValuesProc& proc);

    static void DeclareProperties(vcl::TPropertyBuilder<TCubeDim>& b);

private:
    std::string FSrcName;
    mutable std::unique_ptr<TOLAPValueMapping> FMapping;
    Quorvelenums::TDimModifier FModifier = Quorvelenums::mt_none;
    vcl::TFieldType FFieldType = vcl::ftUnknown;
    Quorvelenums::TDimValMapType FMappingType = Quorvelenums::dmt_standard;
};

class TCubeDims : public TOLAPCubeFieldsBase<TCubeDim, TQuorvelCube> {
    VCL_CLASS(TCubeDims, TOLAPCubeFields)
public:
    using Base = TOLAPCubeFieldsBase<TCubeDim, TQuorvelCube>;
    using Base::Find;

    // Pattern "DIM%.03d".
    TCubeDims(TQuorvelCube* cube, TFieldsChangeEvent callback);

    TCubeDim* Add(const std::string& name, TOLAPFieldType type);
    // A derived dimension (or a base one for mt_none) with the modifier's
    // default display format. A derived dimension added to an active cube
    // joins the live engine cube at once.
    TCubeDim* Add(const std::string& name, TOLAPFieldType type, Quorvelenums::TDimModifier modifier,
                  const std::string& source);
    // The first dimension whose source name is exactly `source` and whose
    // modifier is `modifier`; null, or EOLAPFieldError 38 with raise.
    TCubeDim* Find(const std::string& source, Quorvelenums::TDimModifier modifier, bool raise) const;
};

// "Quarter %d", "%d ten-days", "%d week" (localised), the short time format
// for mt_time_split, "" for the others.
std::string GetDimModifierDefaultFormat(Quorvelenums::TDimModifier modifier);

} // namespace Quorvelcube
