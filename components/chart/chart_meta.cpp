/*
 * Creates and drives the meta objects through which charts, chart views and series are stored and
 * read back. ChartMetaFactory chooses the meta object from the type name, or from the view's
 * client when it is given a view. A chart's meta object works on a fixed list of property names,
 * that of a series on the list init() collects from the series class. Both registration functions
 * enter the same names with the same factory.
 */
#include "components/chart/chart_meta.h"

#include <mutex>

#include "platform/classes/class_registry.h"
#include "platform/sysutils/strutils.h"

namespace Quorvelutils {

using Quorvelcube::TQuorvelChart;

namespace {

// A name added here must also be accepted by ChartMetaFactory: names whose first "Series" ends
// them are, others need a test of their own, as TChartShape has.
constexpr const char* chart_type_names[] = {
    "TQuorvelViewChartClient",
    "TQuorvelChart",
    "TLineSeries",
    "TAreaSeries",
    "TPointSeries",
    "TBarSeries",
    "THorizBarSeries",
    "TPieSeries",
    "TBubbleSeries",
    "TGanttSeries",
    "TArrowSeries",
    "TFastLineSeries",
    "TChartShape",
};

constexpr const char* view_chart_client = "TQuorvelViewChartClient";

} // namespace

// ---- TMetaQuorvelChart ----

const TQuorvelMetaObject::TStoredNames* TMetaQuorvelChart::GetStoredPropNames(PropAction) {
    static const TStoredNames names{
        "AllowPanning",
        "AllowZoom",
        "AnimatedZoom",
        "AnimatedZoomSteps",
        "BackImage",
        "BackImageInside",
        "BackImageMode",
        "BackWall",
        "BottomWall",
        "Foot",
        "Gradient",
        "LeftWall",
        "MarginBottom",
        "MarginLeft",
        "MarginRight",
        "MarginTop",
        "PrintProportional",
        "Title",
        "AxisVisible",
        "BackColor",
        "BottomAxis",
        "Chart3DPercent",
        "ClipPoints",
        "DepthAxis",
        "Frame",
        "LeftAxis",
        "Legend",
        "MaxPointsPerPage",
        "Monochrome",
        "Page",
        "RightAxis",
        "ScaleLastPage",
        "TopAxis",
        "View3D",
        "View3DOptions",
        "View3DWalls",
    };
    return &names;
}

// The listed properties are handed on whatever the source is; the views follow only when both
// sides are charts.
void TMetaQuorvelChart::assign(vcl::TObject* source) {
    AssignSimpleProps(source, GetStoredPropNames(pa_assign));
    auto* from = dynamic_cast<TQuorvelChart*>(source);
    TQuorvelChart* to = chart();
    if (from && to) TQuorvelMetaObject::Assign(to->get_view(), from->get_view());
}

vcl::TComponentState TMetaQuorvelChart::get_object_state() {
    TQuorvelChart* c = chart();
    return c ? c->object_state() + c->ComponentState() : vcl::TComponentState{};
}

void TMetaQuorvelChart::set_object_state(vcl::TComponentState state) {
    if (TQuorvelChart* c = chart()) c->set_object_state(state);
}

// Compares type names and not objects, so another chart's meta object is refused as a parent, just
// like null.
bool TMetaQuorvelChart::set_parent_object(TQuorvelMetaObject* parent) {
    return parent && parent->GetObjectTypeName() == view_chart_client;
}

int TMetaQuorvelChart::get_child_count() {
    TQuorvelChart* c = chart();
    return c && c->get_view()->SrcSeries() ? 1 : 0;
}

vcl::TObject* TMetaQuorvelChart::get_child(int index) {
    TQuorvelChart* c = chart();
    if (index == 0 && c && c->get_view()->SrcSeries()) return c->get_view()->SrcSeries();
    // Any other index, and index 0 without a source series, is left to the base class.
    return TMetaComponent<TQuorvelChart>::get_child(index);
}

// ---- TMetaViewChartClient ----

bool TMetaViewChartClient::IsPropertyStored(const std::string& name, PropAction action) {
    return vcl::SameText(name, "SourceFactName") || TMetaViewClient::IsPropertyStored(name, action);
}

// ---- TMetaChartSeries ----

TMetaChartSeries::TMetaChartSeries(vcl::TChartSeries* series) {
    FObject = series;
    class_ = series ? series->ClassType() : nullptr;
    if (class_) class_name_ = class_->ClassName();
    init();
}

TMetaChartSeries::TMetaChartSeries(const std::string& class_name)
    : class_(vcl::GetClass(class_name)), class_name_(class_name) {
    init();
}

// Runs at the end of both constructors, once class_ is set. Events are left out by their Method
// category; without a class the list stays empty.
void TMetaChartSeries::init() {
    names_.clear();
    if (!class_) return;
    for (vcl::PPropInfo prop : vcl::GetPropInfos(class_))
        if (prop->Category != vcl::TPropCategory::Method) names_.push_back(prop->Name);
}

std::string TMetaChartSeries::GetObjectTypeName() const {
    return class_ ? class_->ClassName() : class_name_;
}

const TQuorvelMetaObject::TStoredNames* TMetaChartSeries::GetStoredPropNames(PropAction) {
    return &names_;
}

vcl::TComponentState TMetaChartSeries::get_object_state() {
    auto* series = dynamic_cast<vcl::TChartSeries*>(FObject);
    return series ? series->ComponentState() : vcl::TComponentState{};
}

vcl::TObject* TMetaChartSeries::create_object(vcl::TComponent* owner) {
    // A name ending in "Series" that no registered class has: the class
    // library's class-not-found error.
    vcl::TClass cls = class_ ? class_ : vcl::FindClass(class_name_);
    return vcl::CCreateComponent(cls, owner);
}

bool TMetaChartSeries::check_object(vcl::TObject* object) {
    return object && class_ && object->InheritsFrom(class_);
}

void TMetaChartSeries::set_object_name(const std::string& stored_name) {
    if (auto* series = dynamic_cast<vcl::TChartSeries*>(FObject)) series->SetName(stored_name);
}

// No parent, or a parent without an object, detaches the series and still succeeds; only an object
// that is no chart gives false, before the series is touched.
bool TMetaChartSeries::set_parent_object(TQuorvelMetaObject* parent) {
    vcl::TObject* parent_object = parent ? parent->object() : nullptr;
    auto* parent_chart = dynamic_cast<vcl::TCustomChart*>(parent_object);
    if (parent_object && !parent_chart) return false;
    if (auto* series = dynamic_cast<vcl::TChartSeries*>(FObject)) series->SetParentChart(parent_chart);
    return true;
}

// ---- factory ----

TQuorvelMetaObject* ChartMetaFactory(uint32_t, const std::string& type_name, vcl::TObject* object) {
    std::string name = type_name;
    if (auto* view = dynamic_cast<Quorvelcube::TQuorvelView*>(object)) {
        if (vcl::TComponent* client = view->get_client()) {
            // The class must be TQuorvelChart itself, not a descendant. A view without a client
            // falls through to type_name.
            if (client->ClassType() != TQuorvelChart::StaticClass()) return nullptr;
            name = view_chart_client;
        }
    }
    if (name.empty()) return nullptr;
    if (name == view_chart_client) return new TMetaViewChartClient();
    if (name == "TQuorvelChart") return new TMetaQuorvelChart();
    // find gives the first "Series", and that one must end the name: in "TLineSeries" it is at 5,
    // and 5 + 6 is the length 11; in "TSeriesSeries" it is at 1, 7 is not 13, and the result is
    // null.
    const size_t series_at = name.find("Series");
    if ((series_at != std::string::npos && series_at + 6 == name.size()) || name == "TChartShape") {
        auto* series = dynamic_cast<vcl::TChartSeries*>(object);
        // The object's class decides when there is a series; the name is used only without one.
        return series ? new TMetaChartSeries(series) : new TMetaChartSeries(name);
    }
    return nullptr;
}

void RegisterChartMetaObjects() {
    static std::once_flag once;
    std::call_once(once, [] {
        vcl::RegisterChartClasses();
        vcl::RegisterClasses({TQuorvelChart::StaticClass()});
        for (const char* name : chart_type_names) TQuorvelMetaObject::RegisterMetaObject(name, ChartMetaFactory);
    });
}

// Entries already in m under these names are replaced.
void AddChartMetaTypes(std::map<std::string, TQuorvelMetaObject::TFactory>& m) {
    vcl::RegisterChartClasses();
    vcl::RegisterClasses({TQuorvelChart::StaticClass()});
    for (const char* name : chart_type_names) m[name] = ChartMetaFactory;
}

} // namespace Quorvelutils
