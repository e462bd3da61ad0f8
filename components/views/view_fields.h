// The dimensions and facts of a view. A view dimension stands for the slice
// dimension of its name (axis and position come from there) and adds
// descending order and the suppression of totals; a view fact stands for
// the cube fact of its name and adds whether and where it is shown, a scale
// factor, its own style (Appearance) and a stylesheet.
//
// Both keep in step with the slice and the cube by name: view dimensions are
// bound while the view is active; a view fact re-binds whenever the cube's
// fact generation moved since it last looked, and a visible fact whose cube
// fact is gone or inactive is hidden while the view is active.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "components/cube/cube_facts.h"
#include "components/cube/cube_fields.h"
#include "components/views/quorvel_datapoint.h"
#include "components/views/quorvel_style.h"
#include "components/views/quorvel_view.h"

namespace Quorvelcube {

class TQuorvelStylesheet;

class TViewDim : public TDimField {
    VCL_CLASS(TViewDim, TDimField)
public:
    explicit TViewDim(vcl::TCollection* collection);

    // The class library's move inside an update of the collection.
    void SetIndex(int index) override;
    // From a slice dimension: its cube dimension first; then the field's
    // own copy; from a view dimension also Descending and NoTotals.
    void assign(vcl::TPersistent* source) override;
    // The engine number of the slice dimension, -1 without one.
    int32_t no() const override;
    // Those of the cube dimension behind the slice dimension; without a
    // slice dimension EInvalidOperation "Field has no parent.".
    vcl::TFieldType get_db_field_type() const override;
    TOLAPFieldType get_field_type() const override;
    // The linked slice dimension, else the one of the same name in the
    // view's slice, else null.
    TCubeField* get_parent_item() const override;
    std::string GetMapped(const vcl::Variant& value) override;
    // Null gives the view's NULLValueString.
    std::string GetDisplayText(const vcl::Variant& value) override;

    // The slice dimension's axis (exchanged while the view is Transposed);
    // da_invisible without one.
    Quorvelenums::TDimAxis get_axis() const;
    bool Descending() const noexcept { return FDescending; }
    void set_descending(bool value);
    bool NoTotals() const noexcept { return FNoTotals; }
    void set_no_totals(bool value);
    uint32_t GetDimFlags() const noexcept { return (FNoTotals ? 2u : 0u) | (FDescending ? 1u : 0u); }
    void SetDimFlags(uint32_t flags);
    // Collapses or expands the dimension's level (deeper: and every level
    // below it but the last) on the active view. 26 off the geometric axes,
    // 275 while inactive. 0x6000 when the drill-down level changed, else
    // the axis's 0x2000 / 0x4000, when the entries changed.
    void Collapse(bool collapse, bool deeper);

    // The view owning the collection; EOLAPFieldError 40 without one.
    TQuorvelView* view() const;

    static void DeclareProperties(vcl::TPropertyBuilder<TViewDim>& b);

private:
    bool FDescending = false;
    bool FNoTotals = false;
};

class TViewDims : public TOLAPCubeFieldsBase<TViewDim, TQuorvelView> {
    VCL_CLASS(TViewDims, TOLAPCubeFields)
public:
    using Base = TOLAPCubeFieldsBase<TViewDim, TQuorvelView>;

    // item_class must derive from TViewDim (EInvalidOperation).
    explicit TViewDims(TQuorvelView* view, vcl::TClass item_class = TViewDim::StaticClass());

    // The item of that name, made when missing.
    TViewDim* Add(const std::string& name);
    // Add(field's name) taking the field's format.
    TViewDim* add(TDimField* field);
    // One view dimension per slice dimension, each bound to it; while the
    // view is active the ones without an engine dimension go (the view stays
    // active: it is their own resync, not a removal by a caller).
    void Resync();
    bool resyncing() const noexcept { return resyncing_; }
    int32_t GetAxisWidth(Quorvelenums::TDimAxis axis) const;
    // Drill-down level + 1 of the view's axis object.
    int32_t get_axis_current_width(Quorvelenums::TDimAxis axis) const;
    // The view dimension at position of axis (made for its slice
    // dimension when missing); EOLAPOutOfRange 278 when there is none.
    TViewDim* GetDim(Quorvelenums::TDimAxis axis, int32_t position);

private:
    bool resyncing_ = false;
};

class TViewFact : public TFactField {
    VCL_CLASS(TViewFact, TFactField)
public:
    explicit TViewFact(vcl::TCollection* collection);
    // Hidden, out of the visibility order, owned stylesheet freed.
    ~TViewFact() override;

    // The old "Scale" (read into ScaleFactor) and "Format" (read into
    // Appearance.Format.Value).
    void DefineProperties(vcl::TFiler* filer) override;
    // Moves the fact; 8 announced when its visible position changes.
    void SetIndex(int index) override;
    // From a view fact also ScaleFactor, Appearance, visibility and the
    // stylesheet.
    void assign(vcl::TPersistent* source) override;
    // The cube fact's engine number (-1 without), re-binding first when
    // the link is dead or without engine number.
    int32_t no() const override;
    TCubeField* get_parent_item() const override;
    // Keeps the generation of the bound parent collection.
    void set_parent_item(TCubeField* field) override;

    // Re-binds to the cube fact of its name when the cube's fact generation
    // moved; the cube fact or null.
    TCubeFact* do_resync() const;
    bool get_visible() const;
    // Showing a fact without engine fact on an active view raises
    // EOLAPStateError 285 and changes nothing. Announces 0x400 before and
    // after; switches the engine fact on, or recomputes the slice's facts.
    void set_visible(bool value);
    // Among the visible facts; -1 for a hidden one.
    int32_t get_position() const;
    // A hidden fact becomes visible there (0 .. visible count, else 282).
    void set_position(int32_t index);

    double ScaleFactor() const noexcept { return FScaleFactor; }
    void set_scalefactor(double value);
    bool store_scalefactor() const noexcept { return FScaleFactor != 1.0; }
    TQuorvelStyle* get_appearance() const noexcept { return FAppearance.get(); }
    void set_appearance(TQuorvelStyle* style) { FAppearance->Assign(style); }
    bool store_appearance() const noexcept { return !FAppearance->get_enabled_properties().Empty(); }

    bool OwnsStylesheet() const noexcept { return FOwnsStylesheet; }
    void set_owns_stylesheet(bool value);
    // With OwnsStylesheet the own one, made on first use over the fact's
    // effective stylesheet.
    TQuorvelStylesheet* get_stylesheet();
    void set_stylesheet(TQuorvelStylesheet* stylesheet);
    void set_owned_stylesheet(TQuorvelStylesheet* stylesheet);
    void set_unowned_stylesheet(TQuorvelStylesheet* stylesheet);
    bool store_stylesheet() const;
    // The fact's stylesheet, else the view's, else the built-in one.
    TQuorvelStylesheet* get_effective_stylesheet() const;

    // The style for a data point from the effective stylesheet, with the
    // properties Appearance enables taken from Appearance. Owned by the
    // fact and kept until another point is asked for or on_change runs.
    TQuorvelStyle* get_style(const TQuorvelDatapoint& point);
    // The value and the display text of the fact in the view cell at
    // (column, row) of the fact's view.
    TCalcResult GetValue(int32_t column, int32_t row);
    std::string GetDisplayText(int32_t column, int32_t row);

    // SortByFact of the view with this fact.
    void SortView(Quorvelenums::TDimAxis axis, int32_t section);
    // Drops what depends on the fact's styles; announces 256.
    void on_change(vcl::TObject* sender, uint32_t flags);
    void on_destroy(vcl::TObject* sender);

    TQuorvelView* view() const;
    TViewFacts* facts() const;

    static void DeclareProperties(vcl::TPropertyBuilder<TViewFact>& b);

private:
    friend class TViewFacts;
    bool view_active() const;

    mutable int32_t FParentGeneration = 0;
    notify_client_t FListener;
    double FScaleFactor = 1.0;
    mutable bool FVisible = false;
    bool FOwnsStylesheet = false;
    vcl::TOwned<TQuorvelStyle> FAppearance;
    TQuorvelStylesheet* FStylesheet = nullptr;
    vcl::TOwned<TQuorvelStyle> FCachedStyle;
    TQuorvelDatapoint FCachedPoint;
};

class TViewFacts : public TOLAPCubeFieldsBase<TViewFact, TQuorvelView> {
    VCL_CLASS(TViewFacts, TOLAPCubeFields)
public:
    using Base = TOLAPCubeFieldsBase<TViewFact, TQuorvelView>;

    // item_class must derive from TViewFact (EInvalidOperation).
    explicit TViewFacts(TQuorvelView* view, vcl::TClass item_class = TViewFact::StaticClass());
    ~TViewFacts() override;

    // Drops the visibility order on changes of visibility (0x400), removal,
    // insertion and order.
    void on_changing(uint32_t flags) override;

    TViewFact* Add(const std::string& name, const std::string& caption);
    TViewFact* Add(TCubeFact* fact);
    // The facts the view facts bind to: the bound parent while the view is
    // active, else those of the cube of the view's slice; null without.
    TCubeFacts* get_parent() const;
    // Unbinds every fact; while the view is active binds to the cube's facts.
    void reset_parent();
    void resync();
    void reset_visibility();
    // Builds the visibility order and the counts when missing.
    void sync_counts();
    int32_t visible_count();
    int32_t invisible_count();
    // EOLAPOutOfRange 282 / 283.
    TViewFact* get_visible_item(int32_t index);
    TViewFact* get_invisible_item(int32_t index);
    void MoveVisible(int32_t from, int32_t to);
    // -1: not counted yet.
    int32_t resolved_count() const noexcept { return resolved_; }
    int32_t bound_count() const noexcept { return bound_; }

private:
    friend class TViewFact;
    int32_t seen_generation_ = 0;
    TCubeFacts* bound_parent_ = nullptr;
    std::vector<TViewFact*> order_;
    bool has_order_ = false;
    int32_t visible_end_ = 0;
    int16_t resolved_ = -1;
    int16_t bound_ = -1;
};

// Fills the view's facts from its cube (asking first, question 2422, flags
// as QueryReplaceFields), each made visible or not; true when the facts
// changed. 21 for null, 271 / 251 without slice / cube.
bool CreateFactsFromCube(TQuorvelView* view, uint8_t flags, bool visible);

} // namespace Quorvelcube
