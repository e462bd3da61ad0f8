/*
 * Composes the style of a cell from an ordered list of rules, each pairing a condition with a
 * style, and from the stylesheets it is based on up to the built-in one. Fill walks rules from
 * last to first and then to the base sheet, and the first matching style that enables a property
 * supplies it. Changes in the styles reach the sheet through one listener held by the rule
 * collection; outside an update the sheet tells dependent sheets, then its own chain. Loading
 * keeps style names and conditions aside until FixComponent joins them to their rules.
 */
#include "components/views/quorvel_stylesheet.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/start_stop.h"
#include "components/storage/storage_helper.h"
#include "components/views/quorvel_builtin_styles.h"
#include "components/views/quorvel_datapoint.h"
#include "platform/classes/class_registry.h"
#include "platform/core/exceptions.h"
#include "platform/streaming/filer.h"
#include "platform/sysutils/format.h"
#include "platform/sysutils/strutils.h"

namespace Quorvelcube {

using Quorvelutils::TStorageHelper;

namespace {

using SheetUpdate = TStartStop<TUpdating<TQuorvelStylesheet>>;
using StyleUpdate = TStartStop<TUpdating<TQuorvelStyle>>;

bool builtin_guard = false;

TQuorvelStylesheet* builtin_stylesheet() {
    return TQuorvelBuiltinStyles::Self().stylesheet();
}

bool writing_state(const vcl::TComponent* c) {
    if (!c) return false;
    if (auto* q = dynamic_cast<const TQuorvelComponent*>(c))
        if (q->object_state().Contains(vcl::csWriting)) return true;
    return c->ComponentState().Contains(vcl::csWriting);
}

} // namespace

// ---- TStyleRule ----

TStyleRule::TStyleRule(vcl::TCollection* collection) : TWRefCollectionItem(collection) {}

TStyleRule::~TStyleRule() {
    drop_condition();
    if (TQuorvelStyle* style = FStyle.get())
        if (notify_client_t* l = listener()) style->chain().remove(l);
}

void TStyleRule::DeclareProperties(vcl::TPropertyBuilder<TStyleRule>& b) {
    // Both properties are kept out of normal storage: the stylesheet writes the conditions as a
    // list of their own, and DefineProperties writes the style by name.
    b.object("Condition", [](const TStyleRule& r) { return const_cast<TStyleRule&>(r).get_condition(); },
             [](TStyleRule& r, TQuorvelCondition* c) { r.set_condition(c); })
        .stored(false);
    b.object("Style", &TStyleRule::get_style, &TStyleRule::set_style).stored(false);
}

TStyleRulesCollection* TStyleRule::collection() const {
    return dynamic_cast<TStyleRulesCollection*>(Collection());
}

TQuorvelStylesheet* TStyleRule::stylesheet() const {
    TStyleRulesCollection* c = collection();
    return c ? c->stylesheet() : nullptr;
}

notify_client_t* TStyleRule::listener() const {
    TStyleRulesCollection* c = collection();
    return c ? c->listener() : nullptr;
}

void TStyleRule::changed() {
    if (TStyleRulesCollection* c = collection()) c->do_changed(256);
}

// Supplies a default without a change notice. While the sheet loads outside the designer the rule
// stays without a condition, because FixComponent attaches the stored one later.
void TStyleRule::create_condition() {
    TQuorvelStylesheet* sheet = stylesheet();
    if (!sheet) return;
    if (sheet->ComponentState().Contains(vcl::csDesigning))
        set_cond(vcl::Create<TFormulaCondition>(sheet));
    else if (!sheet->is_loading())
        set_cond(vcl::Create<TFalseCondition>(sheet));
}

TQuorvelCondition* TStyleRule::get_condition() {
    if (!FCondition) create_condition();
    return FCondition;
}

// Gives each rule a condition of its own, since drop_condition frees it. One that belongs to
// another rule or owner is cloned: assigning rule A to rule B leaves A's condition with A. After
// null, get_condition creates a default on demand.
void TStyleRule::set_condition(TQuorvelCondition* condition) {
    if (condition == FCondition) return;
    TQuorvelStylesheet* sheet = stylesheet();
    if (condition && ((condition->rule() && condition->rule() != this) ||
                      (condition->Owner() && condition->Owner() != sheet)))
        condition = condition->Clone(sheet);
    drop_condition();
    set_cond(condition);
    changed();
}

void TStyleRule::set_cond(TQuorvelCondition* condition) {
    FCondition = condition;
    if (!condition) return;
    if (!condition->Owner())
        if (TQuorvelStylesheet* sheet = stylesheet()) sheet->InsertComponent(condition);
    condition->set_rule(this);
}

void TStyleRule::drop_condition() {
    TQuorvelCondition* condition = FCondition;
    // Cleared before Free, so a forget_condition for this object during its destruction finds no
    // match and sends no change notice.
    FCondition = nullptr;
    if (!condition) return;
    condition->set_rule(nullptr);
    condition->Free();
}

void TStyleRule::forget_condition(TQuorvelCondition* condition) {
    if (condition != FCondition) return;
    FCondition = nullptr;
    changed();
}

void TStyleRule::set_style(TQuorvelStyle* style) {
    TQuorvelStyle* current = FStyle.get();
    if (style == current) return;
    notify_client_t* l = listener();
    if (current && l) current->chain().remove(l);
    FStyle = style;
    if (style && l) style->chain().add(l);
    changed();
}

void TStyleRule::Assign(vcl::TPersistent* source) {
    auto* other = dynamic_cast<TStyleRule*>(source);
    if (!other) {
        TWRefCollectionItem::Assign(source);
        return;
    }
    TStyleRulesCollection* c = collection();
    if (c) c->BeginUpdate();
    try {
        set_condition(other->get_condition());
        set_style(other->get_style());
    } catch (...) {
        if (c) c->EndUpdate();
        throw;
    }
    if (c) c->EndUpdate();
}

std::string TStyleRule::DisplayName() const {
    TQuorvelStyle* style = FStyle.get();
    const std::string name = style ? style->FieldName() : "<NULL>";
    const std::string condition = FCondition ? FCondition->get_display_text() : std::string();
    return vcl::Format("%s: %s", {vcl::TVarRec(name), vcl::TVarRec(condition)});
}

// fill gives a later rule precedence over an earlier one, so moving a rule can change the look of
// cells and has to be announced.
void TStyleRule::SetIndex(int index) {
    TWRefCollectionItem::SetIndex(index);
    changed();
}

void TStyleRule::DefineProperties(vcl::TFiler* filer) {
    TWRefCollectionItem::DefineProperties(filer);
    TQuorvelStylesheet* sheet = stylesheet();
    if (!sheet) return;
    std::string name;
    if (TQuorvelStyle* style = FStyle.get(); style && sheet->is_writing())
        name = TQuorvelBuiltinStyles::TStyleHolders::GetStyleName(sheet, style);
    TStorageHelper helper;
    // A name that was read is queued, not looked up: FixComponent resolves it at the end, so the
    // style may come later in the stream than the rule.
    if (helper.DefineProperty(filer, "StyleName", name, !name.empty()) == TStorageHelper::stRead)
        static_cast<TLoadingStylesheetData*>(sheet->loading_data())->AddStyleRef(this, name);
}

// ---- TStyleRulesCollection ----

TStyleRulesCollection::TStyleRulesCollection(TQuorvelStylesheet* stylesheet)
    : TQuorvelBaseCollection(stylesheet, TStyleRule::StaticClass()),
      stylesheet_(stylesheet),
      listener_([this](vcl::TObject* s, uint32_t f) { obj_changed(s, f); },
                [this](vcl::TObject* s) { obj_destroy(s); }) {}

TStyleRulesCollection::~TStyleRulesCollection() {
    // The rules' destructors look for their collection's listener.
    stylesheet_ = nullptr;
    // Clearing here, while listener_ and this class still exist, lets the rules find their
    // collection by dynamic_cast; the null stylesheet_ makes on_changed do nothing meanwhile.
    Clear();
}

TStyleRule* TStyleRulesCollection::Add(TQuorvelStyle* style, TQuorvelCondition* condition) {
    return Insert(Count(), style, condition);
}

TStyleRule* TStyleRulesCollection::Insert(int index, TQuorvelStyle* style, TQuorvelCondition* condition) {
    if (!style) NullArgument();
    BeginUpdate();
    try {
        auto* rule = static_cast<TStyleRule*>(vcl::TCollection::Add());
        // Add has put the rule last. With three rules present before, Insert(0) finds 0 < 3 and
        // moves it, while Insert(3) leaves it in place. The base class SetIndex avoids an extra
        // changed call.
        if (index < Count() - 1) rule->TWRefCollectionItem::SetIndex(index);
        rule->set_style(style);
        rule->set_condition(condition);
        EndUpdate();
        return rule;
    } catch (...) {
        EndUpdate();
        throw;
    }
}

void TStyleRulesCollection::obj_changed(vcl::TObject*, uint32_t) {
    on_changed(0);
}

// A style going away leaves its rules in place with a null style, which fill skips. The update
// joins the notices of several rules into one.
void TStyleRulesCollection::obj_destroy(vcl::TObject* sender) {
    auto* style = dynamic_cast<TQuorvelStyle*>(sender);
    if (!style) {
        on_changed(0);
        return;
    }
    BeginUpdate();
    for (int i = Count() - 1; i >= 0; --i)
        if (get_item(i)->get_style() == style) get_item(i)->set_style(nullptr);
    EndUpdate();
}

void TStyleRulesCollection::on_changed(uint32_t) {
    // Dropping the notice during an update loses nothing, since the outermost EndUpdate calls
    // changed itself. stylesheet_ is null while the collection is being destroyed.
    if (stylesheet_ && stylesheet_->update_count() == 0) stylesheet_->changed();
}

// ---- TQuorvelStylesheet ----

TQuorvelStylesheet::TQuorvelStylesheet(vcl::TComponent* owner)
    : TQuorvelStylesheet(owner, builtin_stylesheet(), false) {}

TQuorvelStylesheet::TQuorvelStylesheet(vcl::TComponent* owner, TQuorvelStylesheet* base, bool sub_component)
    : TNodeComponent(owner),
      rules_(vcl::Create<TStyleRulesCollection>(this)),
      status_texts_(vcl::Create<TQuorvelStatusTexts>(this, base != nullptr)),
      sub_component_(sub_component) {
    if (sub_component) SetSubComponent(true);
    if (base) set_parent_node(base);
}

TQuorvelStylesheet::~TQuorvelStylesheet() {
    rules_.reset();
    status_texts_.reset();
}

void TQuorvelStylesheet::DeclareProperties(vcl::TPropertyBuilder<TQuorvelStylesheet>& b) {
    b.object("BaseStylesheet", &TQuorvelStylesheet::get_base_stylesheet, &TQuorvelStylesheet::set_base_stylesheet)
        .stored(&TQuorvelStylesheet::store_base_stylesheet);
    b.object("Rules", &TQuorvelStylesheet::Rules, &TQuorvelStylesheet::set_rules).stored(false);
    b.object("StatusTexts", &TQuorvelStylesheet::StatusTexts, &TQuorvelStylesheet::set_status_texts);
    b.object("StyleHolder", &TQuorvelStylesheet::get_styleholder, &TQuorvelStylesheet::set_styleholder);
}

void TQuorvelStylesheet::BeforeDestruction() {
    // Sets the destroying state first, so a parent change of this sheet from here on takes the
    // direct path in set_parent_node.
    Destroying();
    chain().destroy_notification();
    // No change notice goes out any more.
    ++update_count_;
    TQuorvelStylesheet* base = get_base_stylesheet();
    // A copy, because moving a dependent to another base changes the list being walked. With C
    // based on B and B on A, destroying B puts C on A.
    const std::vector<TNodeComponent*> dependents = get_children();
    for (auto it = dependents.rbegin(); it != dependents.rend(); ++it) {
        try {
            (*it)->set_parent_node(base);
        } catch (...) {
        }
    }
    TNodeComponent::BeforeDestruction();
}

vcl::TClass TQuorvelStylesheet::get_child_class() const {
    return TQuorvelStylesheet::StaticClass();
}

vcl::TClass TQuorvelStylesheet::get_parent_class() const {
    return TQuorvelStylesheet::StaticClass();
}

void TQuorvelStylesheet::set_microcube_persistable(bool) {
    throw EOLAPValueError(ERR_METADATA_PERSISTABLE, {ClassName()});
}

TQuorvelStylesheet* TQuorvelStylesheet::get_base_stylesheet() const {
    return dynamic_cast<TQuorvelStylesheet*>(parent_node());
}

bool TQuorvelStylesheet::store_base_stylesheet() const {
    TQuorvelStylesheet* base = get_base_stylesheet();
    return base && base != builtin_stylesheet();
}

void TQuorvelStylesheet::set_parent_node(TNodeComponent* node) {
    // A sheet being destroyed may end up without a parent; further down, null would be replaced by
    // the built-in stylesheet.
    if (ComponentState().Contains(vcl::csDestroying)) {
        TNodeComponent::set_parent_node(node);
        return;
    }
    if (!node) node = builtin_stylesheet();
    if (node == parent_node()) return;
    auto* new_base = dynamic_cast<TQuorvelStylesheet*>(node);
    auto* old_base = get_base_stylesheet();
    if (!old_base) old_base = new_base;
    if (!new_base) {
        // The node component refuses it.
        TNodeComponent::set_parent_node(node);
        return;
    }
    // Both updates end after the link has changed, so each base runs changed with its new list of
    // dependents, and the new base passes the notice on to this sheet.
    SheetUpdate new_update(*new_base);
    SheetUpdate old_update(*old_base);
    TNodeComponent::set_parent_node(node);
}

// Refuses a child that is this sheet or one of its bases. With B based on A, making A a child of B
// walks B, then A, finds the match and raises. The built-in stylesheet ends the walk.
void TQuorvelStylesheet::check_child(TNodeComponent* child) {
    TNodeComponent::check_child(child);
    TQuorvelStylesheet* builtin = builtin_stylesheet();
    for (TQuorvelStylesheet* s = this; s && s != builtin; s = s->get_base_stylesheet())
        if (s == child) throw EOLAPValueError(ERR_STYLE_RULES_CYCLIC);
}

void TQuorvelStylesheet::changed() {
    if (is_loading() || update_count_ != 0) return;
    // Dependents go first, as their cells are composed from these rules too. The copy keeps the
    // iterators valid if a listener changes a base meanwhile.
    const std::vector<TNodeComponent*> dependents = get_children();
    for (auto it = dependents.rbegin(); it != dependents.rend(); ++it)
        if (auto* sheet = dynamic_cast<TQuorvelStylesheet*>(*it)) sheet->changed();
    chain().announce(0x100);
}

void TQuorvelStylesheet::EndUpdate() {
    if (update_count_ <= 0) return;
    if (--update_count_ == 0) changed();
}

bool TQuorvelStylesheet::is_writing() const {
    if (writing_state(this)) return true;
    return writing_state(Owner());
}

// From another sheet it takes rules, status texts and holder, but not the base stylesheet. Null
// empties the rules and status texts and leaves the holder.
void TQuorvelStylesheet::Assign(vcl::TPersistent* source) {
    if (source == this) return;
    auto* other = dynamic_cast<TQuorvelStylesheet*>(source);
    if (source && !other) {
        TNodeComponent::Assign(source);
        return;
    }
    SheetUpdate update(*this);
    if (other) {
        rules_->Assign(other->rules_.get());
        status_texts_->Assign(other->status_texts_.get());
        holder_ = other->get_styleholder();
    } else {
        rules_->Clear();
        status_texts_->Assign(nullptr);
    }
}

void TQuorvelStylesheet::InitBeforeReading() {
    TQuorvelBuiltinStyles::Self();
    TNodeComponent::InitBeforeReading();
}

// TStyleRule::DefineProperties casts the loading data to this class without a check, so the type
// returned here has to stay that or a derived one.
TLoadingData* TQuorvelStylesheet::CreateLoadingData() {
    return new TLoadingStylesheetData(this);
}

void TQuorvelStylesheet::DefineProperties(vcl::TFiler* filer) {
    TNodeComponent::DefineProperties(filer);
    TStorageHelper::IgnoreProperty(filer, "Cube");
    bool has_data = is_writing();
    if (has_data && filer->Ancestor()) {
        auto* ancestor = dynamic_cast<TQuorvelStylesheet*>(filer->Ancestor());
        has_data = !ancestor || !TStorageHelper::CollectionsEqual(rules_.get(), this, ancestor->rules_.get(),
                                                                  ancestor);
    }
    filer->DefineProperty("Rules", nullptr,
                          [this](vcl::TWriter* writer) { TStorageHelper::WriteCollection(rules_.get(), writer); },
                          has_data);
    filer->DefineProperty(
        "Conditions",
        [this](vcl::TReader* reader) {
            TStorageHelper::ReadComponentCollection(reader, this, this, TQuorvelCondition::StaticClass());
        },
        [this](vcl::TWriter* writer) {
            int i = 0;
            // Null marks the end of the list. A rule without a condition gets a default from
            // get_condition, so a gap does not cut the list short.
            TStorageHelper::WriteComponentCollection(writer, [&]() -> vcl::TComponent* {
                return i < rules_->Count() ? rules_->get_item(i++)->get_condition() : nullptr;
            });
        },
        has_data && rules_->Count() > 0);
}

TQuorvelStyle* TQuorvelStylesheet::Fill(TQuorvelStyle* target, const TQuorvelDatapoint& point,
                                        const TViewFact* fact, TStyledProperties wanted) const {
    if (!target || !fact) NullArgument();
    if (fill(target, point, fact, wanted)) return target;
    // Only a damaged base rule of the built-in stylesheet leaves properties
    // unresolved; repaired once, the base rule completes every set.
    restore_base_rules();
    if (!fill(target, point, fact, wanted))
        throw EOLAPStateError(ERR_STYLE_NOT_FOUND, {std::string("GlobalDefault")});
    return target;
}

bool TQuorvelStylesheet::fill(TQuorvelStyle* target, const TQuorvelDatapoint& point, const TViewFact* fact,
                              TStyledProperties wanted) const {
    // Properties that are not wanted count as done, with the target as their source, so they are
    // left alone. For wanted = {spropBkColor}, bit 7, done starts as 0x1FF - 0x80 = 0x17F and one
    // property is searched.
    TStyledProperties done = AllStyledProperties - wanted;
    std::array<TQuorvelStyle*, 9> sources{};
    for (int i = 0; i < 9; ++i)
        if (done.Contains(TStyledProperty(i))) sources[size_t(i)] = target;
    TQuorvelStyle* whole_font = nullptr;
    const bool none = point.IsNone();
    for (const TQuorvelStylesheet* s = this; s; s = s->get_base_stylesheet()) {
        for (int r = s->rules_->Count() - 1; r >= 0; --r) {
            TStyleRule* rule = s->rules_->get_item(r);
            TQuorvelStyle* style = rule->get_style();
            TQuorvelCondition* condition = rule->get_condition();
            if (!condition || !style) continue;
            // If a match before this enabled the colour and this style enables colour and format,
            // the format alone is taken from it. An empty rest skips the rule before its condition
            // is evaluated.
            TStyledProperties props = style->get_enabled_properties() - done;
            if (props.Empty()) continue;
            if (none && !condition->applies_to_none()) continue;
            if (!condition->Eval(point, fact)) continue;
            done = done + props;
            // All six from one style are copied as a whole font. sources[0] to sources[5] then
            // stay null, which is why whole_font is tested before they are used.
            if ((props * StyledFontProperties) == StyledFontProperties) {
                whole_font = style;
                props = props - StyledFontProperties;
            }
            for (int i = 0; i < 9; ++i)
                if (props.Contains(TStyledProperty(i))) sources[size_t(i)] = style;
            // Nothing is written until every property has a source, so returning false leaves the
            // target as it was and Fill can try again. The update joins the setters' notices into
            // one.
            if (done == AllStyledProperties) {
                StyleUpdate update(*target);
                TQuorvelFontStyle* font = target->get_font();
                if (whole_font) {
                    if (whole_font != target) font->Assign(whole_font->get_font());
                } else {
                    if (sources[0] != target) font->set_color(sources[0]->get_font()->Color());
                    if (sources[1] != target) font->set_name(sources[1]->get_font()->Name());
                    if (sources[2] != target) font->set_style(sources[2]->get_font()->Style());
                    if (sources[3] != target) font->set_size(sources[3]->get_font()->Size());
                    if (sources[4] != target) font->set_pitch(sources[4]->get_font()->Pitch());
                    if (sources[5] != target) font->SetCharset(sources[5]->get_font()->Charset());
                }
                if (sources[6] != target) target->get_format()->Assign(sources[6]->get_format());
                if (sources[7] != target) target->get_bkcolor()->Assign(sources[7]->get_bkcolor());
                if (sources[8] != target) target->get_alignment()->Assign(sources[8]->get_alignment());
                return true;
            }
        }
    }
    return false;
}

void TQuorvelStylesheet::PopulateWithStandardRules(TQuorvelStyleHolder* holder) {
    if (!holder) NullArgument();
    SheetUpdate update(*this);
    holder->PopulateWithStandardStyles(false);
    TStyleRulesCollection* builtin = builtin_stylesheet()->Rules();
    // The copies go in front, in the built-in order, so rules already in the sheet stay behind
    // them and win. Built-in rules G1 and G2 and an own rule X give G1, G2, X.
    int front = 0;
    for (int i = 0; i < builtin->Count(); ++i) {
        TStyleRule* source = builtin->get_item(i);
        TQuorvelStyle* style = source->get_style();
        if (!style) continue;
        TQuorvelStyle* own = holder->get_styles()->Find(StandardStyleName(style->FieldName()));
        if (!own || own->IsBuiltin()) continue;
        TStyleRule* rule = rules_->Insert(front++, own, nullptr);
        // Assign also brings the built-in style along, so the holder's own style has to be set
        // after it.
        rule->Assign(source);
        rule->set_style(own);
    }
}

void TQuorvelStylesheet::restore_base_rules() {
    TQuorvelStylesheet* builtin = builtin_stylesheet();
    TQuorvelStyle* base = TQuorvelBaseStyle::current();
    // A replacement is kept for the rest of the process, like the registry.
    if (!base) base = vcl::Create<TQuorvelBaseStyle>();
    TStyleRulesCollection* rules = builtin->Rules();
    // Index 0 is the last rule tried, so the base style fills just what the others left open. The
    // condition is created with the built-in sheet as owner and is therefore used as it is, not
    // cloned.
    rules->Insert(0, base, vcl::Create<TTrueCondition>(builtin));
    // Older rules for the base style go; running down to 1 keeps the indexes valid and spares the
    // new rule at 0.
    for (int i = rules->Count() - 1; i >= 1; --i)
        if (rules->get_item(i)->get_style() == base) rules->get_item(i)->Free();
}

// ---- loading ----

void TLoadingStylesheetData::AddStyleRef(TStyleRule* rule, const std::string& name) {
    const std::string trimmed = vcl::Trim(name);
    if (trimmed.empty()) return;
    styles_.emplace_back(trimmed, TWeakReference<TStyleRule>(rule));
}

void TLoadingStylesheetData::AddCondition(TQuorvelCondition* condition) {
    conditions_.emplace_back(condition);
}

void TLoadingStylesheetData::FixComponent() {
    SheetUpdate update(*sheet_);
    for (auto it = styles_.rbegin(); it != styles_.rend(); ++it)
        if (TStyleRule* rule = it->second.get())
            rule->set_style(TQuorvelBuiltinStyles::TStyleHolders::Find(sheet_->Owner(), it->first));
    for (auto it = conditions_.rbegin(); it != conditions_.rend(); ++it) {
        auto* condition = static_cast<TQuorvelCondition*>(it->get());
        if (!condition) continue;
        // The index read with the condition names its rule. One that fits no rule, such as 3 among
        // three rules, would leave an unused component in the sheet, so the condition is freed.
        const int32_t index = condition->rule_index();
        if (index >= 0 && index < sheet_->Rules()->Count())
            sheet_->Rules()->get_item(index)->set_condition(condition);
        else
            condition->Free();
    }
}

TQuorvelStylesheet* CreateStylesheet(vcl::TComponent* owner, TQuorvelStylesheet* base, bool sub_component) {
    // A null base has to be replaced here, since the constructor takes null as no parent at all.
    return vcl::Create<TQuorvelStylesheet>(owner, base ? base : builtin_stylesheet(), sub_component);
}

// ---- the built-in stylesheet ----

TQuorvelBuiltinStylesheet::TQuorvelBuiltinStylesheet() : TQuorvelStylesheet(nullptr, nullptr, false) {
    SetName("BuiltinStylesheet");
}

void TQuorvelBuiltinStylesheet::BeforeDestruction() {
    // Sheets given no other base are parented to this object, so destroying it with the guard on
    // ends the process; set_guard(false) has to come first.
    if (builtin_guard) {
        std::fputs("Attempt to delete the builtin TQuorvelStylesheet object.\n", stderr);
        std::abort();
    }
    TQuorvelStylesheet::BeforeDestruction();
}

void TQuorvelBuiltinStylesheet::set_parent_node(TNodeComponent* node) {
    // Null matches the state it already has and is ignored; another node raises, so the walk over
    // the bases in fill ends here.
    if (!node) return;
    throw EOLAPStateError(ERR_C_BUILTIN_OBJECT, {std::string("TQuorvelBuiltinStylesheet")});
}

void TQuorvelBuiltinStylesheet::set_guard(bool on) noexcept {
    builtin_guard = on;
}

} // namespace Quorvelcube
