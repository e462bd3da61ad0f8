// The process-wide registry of built-in styles: six styles that every holder
// may replicate by name, the built-in stylesheet at the root of every
// stylesheet tree with five rules that give every cell a complete style
// (default, grand total, total, subtotal, rank: the later ones win), and the
// list of the style holders that exist.
//
// Built-in styles, in registry order: "GlobalDefault" (all nine properties
// fixed and enabled: clWindow background, font "MS Sans Serif" of size 8,
// character set 1 and colour clWindowText, format "###,###,###,##0.00",
// right aligned), "GlobalGrandtotal" (background clInfoBk), "GlobalTotal"
// (0x00C0DCC0), "GlobalSubtotal" (0x00F0FBFF), "GlobalRank" (format "##0")
// and "{StyleError}" (all fixed: black background, format "'#STY'", bold
// yellow font). Their names and fixed properties never change; their
// values change through their replicas.
//
// The registry is made on first use and kept to the end of the process.
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "components/views/quorvel_style.h"
#include "platform/classes/strings.h"

namespace Quorvelcube {

class TQuorvelStylesheet;

// A style outside any collection with a fixed name and fixed properties.
class TQuorvelBuiltinStyle : public TQuorvelStyle {
    VCL_CLASS(TQuorvelBuiltinStyle, TQuorvelStyle)
public:
    // Named, with the fixed properties enabled.
    TQuorvelBuiltinStyle(const std::string& name, TStyledProperties fixed);

    // EOLAPStateError 114 for any name but the fixed one.
    void validate_name(const std::string& name) override;
    // A built-in style never replicates.
    void name_changed() override {}
    // EOLAPStateError 114 for a set without every fixed property.
    void set_enabled_properties(TStyledProperties props) override;

    TStyledProperties fixed_properties() const noexcept { return fixed_; }

private:
    std::string fixed_name_;
    TStyledProperties fixed_;
};

// "GlobalDefault": at most one exists at a time.
class TQuorvelBaseStyle : public TQuorvelBuiltinStyle {
    VCL_CLASS(TQuorvelBaseStyle, TQuorvelBuiltinStyle)
public:
    // EAssertionFailed "Attempt to create the second instance of
    // TQuorvelBaseStyle" while another exists.
    TQuorvelBaseStyle();
    ~TQuorvelBaseStyle() override;

    // The current one, or null.
    static TQuorvelBaseStyle* current() noexcept;
};

class TQuorvelBuiltinStyles {
public:
    // The registered style holders (not owned), in order of creation.
    class TStyleHolders {
    public:
        void add(TQuorvelStyleHolder* holder);
        void remove(TQuorvelStyleHolder* holder);
        const std::vector<TQuorvelStyleHolder*>& items() const noexcept { return holders_; }

        // The name under which a rule of stylesheet names style: the bare
        // name inside the stylesheet's own holder, "holder.style" while the
        // stylesheet is written or when the holder's owner is one of the
        // stylesheet's owners, else "owner.holder.style"; "" for no style.
        static std::string GetStyleName(TQuorvelStylesheet* stylesheet, TQuorvelStyle* style);
        // The style a qualified name ("holder.style" among the holders of
        // component's owners, or "owner.holder.style"; names of holders and
        // owners compared without case) denotes; null when none.
        static TQuorvelStyle* Find(vcl::TComponent* component, const std::string& name);
        // Clears strings, then lists the styles of the stylesheet's holder
        // and of every other holder with their names; the count.
        // EOLAPValueError 21 for null strings.
        static int EnumStyleNames(TQuorvelStylesheet* stylesheet, vcl::TStrings* strings);
        // Every style of holder whose name is not "{...}".
        static void AppendStyleNames(TQuorvelStyleHolder* holder, TQuorvelStylesheet* stylesheet,
                                     vcl::TStrings* strings);

    private:
        std::vector<TQuorvelStyleHolder*> holders_;
    };

    // The registry, made on first use.
    static TQuorvelBuiltinStyles& Self();

    int32_t count() const noexcept { return int32_t(styles_.size()); }
    // EListError outside the list.
    TQuorvelBuiltinStyle* operator[](int32_t index) const;
    // EOLAPFieldError 1331 for a name no built-in style has (case-sensitive).
    TQuorvelBuiltinStyle* operator[](const std::string& name) const;
    // Null for a name no built-in style has.
    TQuorvelBuiltinStyle* find_style(const std::string& name) const;

    TQuorvelStylesheet* stylesheet() const noexcept { return stylesheet_; }
    TStyleHolders& holders() noexcept { return holders_; }

    // Enters a style (owned from now on): it replaces the style of its name,
    // or is appended. EOLAPValueError 21 for null.
    void enter(TQuorvelBuiltinStyle* style);

    // The condition classes in registration order, then null.
    static const vcl::TClass* GetConditionClasses();

    TQuorvelBuiltinStyles(const TQuorvelBuiltinStyles&) = delete;
    TQuorvelBuiltinStyles& operator=(const TQuorvelBuiltinStyles&) = delete;

private:
    TQuorvelBuiltinStyles() = default;
    void create();

    std::vector<vcl::TOwned<TQuorvelBuiltinStyle>> styles_;
    std::unordered_map<std::string, size_t> index_;
    TQuorvelStylesheet* stylesheet_ = nullptr;
    TStyleHolders holders_;
};

} // namespace Quorvelcube
