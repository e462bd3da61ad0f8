// The enumerations the component subsystems share, and creation helpers for
// classes known only at run time.
//
// Published properties of these types are streamed by value name, so the
// names below are the identifiers stored in cube files and forms: they are
// spelled exactly and their order fixes the values (0 up, one byte each). A
// set of any of them holds value n in bit n.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/object.h"
#include "platform/core/set.h"
#include "platform/core/typinfo.h"

namespace vcl {
class TComponent;
}

namespace Quorvelenums {

enum TOLAPFieldType : uint8_t {
    oft_None,
    oft_String,
    oft_Boolean,
    oft_Word,
    oft_Smallint,
    oft_Integer,
    oft_Float,
    oft_Currency,
    oft_DateTime,
    oft_Date,
    oft_Time
};
VCL_ENUM(TOLAPFieldType, oft_None, oft_String, oft_Boolean, oft_Word, oft_Smallint, oft_Integer, oft_Float,
         oft_Currency, oft_DateTime, oft_Date, oft_Time)

// How a virtual dimension splits a date or time source field.
enum TDimModifier : uint8_t {
    mt_none,
    mt_y_split,
    mt_q_split,
    mt_m_split,
    mt_t_split,
    mt_w_split,
    mt_dw_split,
    mt_d_split,
    mt_date_split,
    mt_hour_split,
    mt_min_split,
    mt_sec_split,
    mt_time_split
};
VCL_ENUM(TDimModifier, mt_none, mt_y_split, mt_q_split, mt_m_split, mt_t_split, mt_w_split, mt_dw_split,
         mt_d_split, mt_date_split, mt_hour_split, mt_min_split, mt_sec_split, mt_time_split)

// How the values of a dimension map to display texts.
enum TDimValMapType : uint8_t {
    dmt_none,
    dmt_standard,
    dmt_user,
    dmt_month_short,
    dmt_month_long,
    dmt_dw_long,
    dmt_dw_short
};
VCL_ENUM(TDimValMapType, dmt_none, dmt_standard, dmt_user, dmt_month_short, dmt_month_long, dmt_dw_long,
         dmt_dw_short)

// The axis of a slice dimension (the engine numbers the two geometrical
// axes the other way round).
enum TDimAxis : uint8_t { da_vertical, da_horizontal, da_outside, da_invisible };
VCL_ENUM(TDimAxis, da_vertical, da_horizontal, da_outside, da_invisible)

enum TDimOption : uint8_t { do_ban_vertical_pos, do_ban_horizontal_pos, do_ban_outside_pos };
VCL_ENUM(TDimOption, do_ban_vertical_pos, do_ban_horizontal_pos, do_ban_outside_pos)
using TDimOptions = vcl::Set<TDimOption, uint8_t>;
VCL_SET_NAME(TDimOptions, "TDimOptions")

enum TDatapointCategory : uint8_t { dpcLeaf, dpcNode, dpcTop, dpcRoot };
VCL_ENUM(TDatapointCategory, dpcLeaf, dpcNode, dpcTop, dpcRoot)
using TDatapointCategories = vcl::Set<TDatapointCategory, uint8_t>;
VCL_SET_NAME(TDatapointCategories, "TDatapointCategories")

enum TDatasetAggrID : uint8_t { dsa_SUM, dsa_MIN, dsa_MAX, dsa_COUNT };
VCL_ENUM(TDatasetAggrID, dsa_SUM, dsa_MIN, dsa_MAX, dsa_COUNT)

enum TFactAggrID : uint8_t { fa_NONE, fa_SUM, fa_MIN, fa_MAX, fa_LAST };
VCL_ENUM(TFactAggrID, fa_NONE, fa_SUM, fa_MIN, fa_MAX, fa_LAST)

enum TFactAggrModifier : uint8_t {
    fam_NONE,
    fam_COUNT,
    fam_SUM,
    fam_MIN,
    fam_MAX,
    fam_AVG,
    fam_AVEDEV,
    fam_VAR,
    fam_STDDEV,
    fam_VARP,
    fam_STDDEVP,
    fam_RMS,
    fam_RANKUP,
    fam_RANKDOWN
};
VCL_ENUM(TFactAggrModifier, fam_NONE, fam_COUNT, fam_SUM, fam_MIN, fam_MAX, fam_AVG, fam_AVEDEV, fam_VAR,
         fam_STDDEV, fam_VARP, fam_STDDEVP, fam_RMS, fam_RANKUP, fam_RANKDOWN)

enum TFactCountLevel : uint8_t { fcnt_CHILDCOUNT, fcnt_LEAFCOUNT, fcnt_CUBECOUNT, fcnt_RECCOUNT };
VCL_ENUM(TFactCountLevel, fcnt_CHILDCOUNT, fcnt_LEAFCOUNT, fcnt_CUBECOUNT, fcnt_RECCOUNT)

// The kind of a cube's data source.
enum TQCubeDSType : uint8_t { cdt_ADO, cdt_BDE, cdt_MicroCube, cdt_Recordset, cdt_vcl_datasource };
VCL_ENUM(TQCubeDSType, cdt_ADO, cdt_BDE, cdt_MicroCube, cdt_Recordset, cdt_vcl_datasource)

enum TCBorderStyle : uint8_t { cbsNone, cbsSingle };
VCL_ENUM(TCBorderStyle, cbsNone, cbsSingle)

enum TChartAxisSource : uint8_t { ca_none, ca_vertical, ca_horizontal, ca_fact };
VCL_ENUM(TChartAxisSource, ca_none, ca_vertical, ca_horizontal, ca_fact)

enum TFilterState : uint8_t { fs_Visible, fs_FilteredOut, fs_Hidden };
VCL_ENUM(TFilterState, fs_Visible, fs_FilteredOut, fs_Hidden)
using TFilterStates = vcl::Set<TFilterState, uint8_t>;

enum TComparisonOperator : uint8_t { co_LT, co_LE, co_GT, co_GE, co_EQ, co_NE };
VCL_ENUM(TComparisonOperator, co_LT, co_LE, co_GT, co_GE, co_EQ, co_NE)

enum TValueBound : uint8_t { vb_Lower, vb_Upper };
VCL_ENUM(TValueBound, vb_Lower, vb_Upper)
using TValueBounds = vcl::Set<TValueBound, uint8_t>;
VCL_SET_NAME(TValueBounds, "TValueBounds")

// A new component of the given class, made by its virtual constructor with
// the owner, so the most derived constructor runs. EInvalidOperation when
// the class is no (concrete) component class.
vcl::TComponent* CCreateComponent(vcl::TClass componentClass, vcl::TComponent* owner);

// A new, empty object of the given class: only the bare construction of the
// class library runs, so every field is zero or empty. The caller owns it
// (release with Free). EInvalidOperation when the class cannot be built so.
vcl::TObject* CCreateObject(vcl::TClass objectClass);

// The text as a number, read with the process-wide format settings (the
// decimal separator '.' unless changed), never with the host locale. On
// failure the target is left unchanged and the result is false.
bool CStringToDouble(const std::string& text, double* value);
double CStringToDoubleDef(const std::string& text, double default_value);

} // namespace Quorvelenums
