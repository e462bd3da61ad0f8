// Stylesheets: which style a cell of a view gets. A stylesheet holds an
// ordered list of rules, each a cell condition with a style; a rule with a
// higher index wins over the rules below it, and a stylesheet's rules over
// those of its base stylesheet. Stylesheets form a tree through their bases,
// rooted at the built-in stylesheet (quorvel_builtin_styles.h), whose rules
// give every cell a complete style.
//
// A change of a stylesheet (its rules, their styles and conditions, its
// status texts, its base) reaches the stylesheets based on it and then its
// own clients (views, facts, grids) as the notice 0x100 on its chain.
//
// Stored: the base (unless built-in), the status texts, the style holder,
// the rules (each naming its style by a qualified name, resolved after
// loading) and their conditions as owned components bound by rule index.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "components/foundation/notify_chain.h"
#include "components/foundation/quorvel_struct.h"
#include "components/foundation/weak_ref.h"
#include "components/views/quorvel_condition.h"
#include "components/views/quorvel_status_texts.h"
#include "components/views/quorvel_style.h"

namespace Quorvelcube {

class TQuorvelDatapoint;
class TQuorvelStylesheet;
class TStyleRulesCollection;
class TViewFact;

class TStyleRule : public TWRefCollectionItem {
    VCL_CLASS(TStyleRule, TWRefCollectionItem)
public:
    explicit TStyleRule(vcl::TCollection* collection);
    // Frees the condition and stops listening to the style.
    ~TStyleRule() override;

    // "StyleName": the style's qualified name relative to the stylesheet.
    void DefineProperties(vcl::TFiler* filer) override;
    // From another rule: its condition (cloned) and its style.
    void Assign(vcl::TPersistent* source) override;
    // "<style>: <condition>", "<NULL>" without a style.
    std::string DisplayName() const override;
    void SetIndex(int index) override;

    TStyleRulesCollection* collection() const;
    TQuorvelStylesheet* stylesheet() const;
    notify_client_t* listener() const;
    // Announces 256 to the collection.
    void changed();

    // Made when missing: a false condition (a formula condition at design
    // time, none while the stylesheet loads).
    TQuorvelCondition* get_condition();
    TQuorvelCondition* condition() const noexcept { return FCondition; }
    void create_condition();
    // A condition of another rule or owner is cloned first; the old one is
    // freed.
    void set_condition(TQuorvelCondition* condition);
    void set_cond(TQuorvelCondition* condition);
    void drop_condition();
    // The condition is being destroyed elsewhere: forget it.
    void forget_condition(TQuorvelCondition* condition);

    TQuorvelStyle* get_style() const { return FStyle.get(); }
    void set_style(TQuorvelStyle* style);

    static void DeclareProperties(vcl::TPropertyBuilder<TStyleRule>& b);

private:
    TQuorvelCondition* FCondition = nullptr;
    TWeakReference<TQuorvelStyle> FStyle;
};

class TStyleRulesCollection : public TQuorvelBaseCollection {
    VCL_CLASS(TStyleRulesCollection, TQuorvelBaseCollection)
public:
    explicit TStyleRulesCollection(TQuorvelStylesheet* stylesheet = nullptr);
    ~TStyleRulesCollection() override;

    TStyleRule* get_item(int index) const { return static_cast<TStyleRule*>(Items(index)); }
    void set_item(int index, TStyleRule* rule) { get_item(index)->Assign(rule); }
    // EOLAPValueError 21 for a null style; the condition may be null.
    TStyleRule* Add(TQuorvelStyle* style, TQuorvelCondition* condition);
    TStyleRule* Insert(int index, TQuorvelStyle* style, TQuorvelCondition* condition);

    void obj_changed(vcl::TObject* sender, uint32_t flags);
    void obj_destroy(vcl::TObject* sender);
    void on_changed(uint32_t flags) override;

    TQuorvelStylesheet* stylesheet() const noexcept { return stylesheet_; }
    notify_client_t* listener() noexcept { return &listener_; }

private:
    TQuorvelStylesheet* stylesheet_;
    notify_client_t listener_;
};

class TQuorvelStylesheet : public TNodeComponent {
    VCL_CLASS(TQuorvelStylesheet, TNodeComponent)
public:
    // Based on the built-in stylesheet.
    explicit TQuorvelStylesheet(vcl::TComponent* owner);
    // Based on base (null: a root, which only the built-in stylesheet is);
    // a sub-component is marked as such for the class library.
    TQuorvelStylesheet(vcl::TComponent* owner, TQuorvelStylesheet* base, bool sub_component);
    ~TQuorvelStylesheet() override;
    // Sends the destruction notice, then stays in an update that never ends
    // and re-bases its dependents on its own base.
    void BeforeDestruction() override;

    // "Cube" (skipped), "Rules" (written only) and "Conditions".
    void DefineProperties(vcl::TFiler* filer) override;
    // From another stylesheet its rules, status texts and style holder (not
    // its base); from null empty rules and texts.
    void Assign(vcl::TPersistent* source) override;
    void InitBeforeReading() override;
    TLoadingData* CreateLoadingData() override;

    // The base stylesheet (null stands for the built-in one). Both bases
    // stay in an update meanwhile, so each announces one change.
    void set_parent_node(TNodeComponent* node) override;
    // Also EOLAPValueError 1336 when the node is this stylesheet or one of
    // its bases: no cycles.
    void check_child(TNodeComponent* child) override;
    vcl::TClass get_child_class() const override;
    vcl::TClass get_parent_class() const override;
    void ParentNodeChanged() override { changed(); }
    void ChildrenChanged() override { changed(); }
    // EOLAPValueError 205: a stylesheet is always stored.
    void set_microcube_persistable(bool value) override;

    TQuorvelStylesheet* get_base_stylesheet() const;
    void set_base_stylesheet(TQuorvelStylesheet* base) { set_parent_node(base); }
    bool store_base_stylesheet() const;
    bool sub_component() const noexcept { return sub_component_; }

    TStyleRulesCollection* Rules() const noexcept { return rules_.get(); }
    void set_rules(TStyleRulesCollection* rules) { rules_->Assign(rules); }
    TQuorvelStatusTexts* StatusTexts() const noexcept { return status_texts_.get(); }
    void set_status_texts(TQuorvelStatusTexts* texts) { status_texts_->Assign(texts); }
    TQuorvelStyleHolder* get_styleholder() const { return holder_.get(); }
    void set_styleholder(TQuorvelStyleHolder* holder) { holder_ = holder; }

    // Composes into target the wanted properties for a data point of fact:
    // every rule whose condition holds gives the enabled properties of its
    // style that no rule consulted before gave. A damaged built-in base rule
    // is repaired once. EOLAPValueError 21 for a null target or fact.
    TQuorvelStyle* Fill(TQuorvelStyle* target, const TQuorvelDatapoint& point, const TViewFact* fact,
                        TStyledProperties wanted) const;
    // The standard styles of holder (made when missing) with the built-in
    // rules' conditions, before the own rules. 21 for null.
    void PopulateWithStandardRules(TQuorvelStyleHolder* holder);
    // Puts a true-condition rule with the base style at index 0 of the
    // built-in stylesheet and drops its other rules of that style.
    static void restore_base_rules();

    // Nothing while loading or inside an update; otherwise the dependents'
    // changed (last first), then 0x100 on the chain.
    virtual void changed();
    void BeginUpdate() noexcept { ++update_count_; }
    // The outermost end runs changed.
    void EndUpdate();
    int32_t update_count() const noexcept { return update_count_; }
    // Its own or its owner's writing state.
    bool is_writing() const;

    static void DeclareProperties(vcl::TPropertyBuilder<TQuorvelStylesheet>& b);

private:
    bool fill(TQuorvelStyle* target, const TQuorvelDatapoint& point, const TViewFact* fact,
              TStyledProperties wanted) const;

    vcl::TOwned<TStyleRulesCollection> rules_;
    vcl::TOwned<TQuorvelStatusTexts> status_texts_;
    TWeakReference<TQuorvelStyleHolder> holder_;
    int32_t update_count_ = 0;
    bool sub_component_ = false;
};

// What a stylesheet being read keeps until loading ends: the style names of
// its rules and the conditions read without their rule.
class TLoadingStylesheetData : public TLoadingData {
public:
    explicit TLoadingStylesheetData(TQuorvelStylesheet* sheet) : sheet_(sheet) {}
    // Trimmed; an empty name is ignored.
    void AddStyleRef(TStyleRule* rule, const std::string& name);
    void AddCondition(TQuorvelCondition* condition);
    // Binds the rules to the styles their names find relative to the
    // stylesheet's owner, and the conditions to the rules of their index.
    void FixComponent() override;

private:
    TQuorvelStylesheet* sheet_;
    std::vector<std::pair<std::string, TWeakReference<TStyleRule>>> styles_;
    std::vector<TWeakReference<TQuorvelComponent>> conditions_;
};

// A stylesheet based on base, or on the built-in stylesheet for null.
TQuorvelStylesheet* CreateStylesheet(vcl::TComponent* owner, TQuorvelStylesheet* base, bool sub_component);

// The root of every stylesheet tree: "BuiltinStylesheet", no owner, no
// base, the default status texts. Destroying it while the registry exists
// is fatal.
class TQuorvelBuiltinStylesheet : public TQuorvelStylesheet {
    VCL_CLASS(TQuorvelBuiltinStylesheet, TQuorvelStylesheet)
public:
    TQuorvelBuiltinStylesheet();
    void BeforeDestruction() override;
    // Null does nothing; any base raises EOLAPStateError 114.
    void set_parent_node(TNodeComponent* node) override;

    // While set, destroying the built-in stylesheet aborts the process.
    static void set_guard(bool on) noexcept;
};

} // namespace Quorvelcube
