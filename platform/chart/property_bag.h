// Stored sub-properties kept as they were read.
//
// The chart stand-in models only what its users call; every other stored
// property of a chart object is kept in a property bag: an ordered list of
// (name, raw tagged value) entries. A bag takes any property name a
// component stream offers it through DefineProperties (a dotted name such as
// "Font.Color" included), keeps the value's bytes exactly (tag and payload),
// and writes the entries back in the order read, so a stream read and
// written again is byte-identical. Typed accessors read and replace single
// entries for the few values code sets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classes/persistent.h"

namespace vcl {

class TFiler;

struct TBagEntry {
    std::string Name;
    std::vector<uint8_t> Value; // one tagged value as a component stream holds it
    friend bool operator==(const TBagEntry&, const TBagEntry&) = default;
};

class TPropertyBag {
public:
    const std::vector<TBagEntry>& Entries() const noexcept { return entries_; }
    bool Empty() const noexcept { return entries_.empty(); }
    void Clear() noexcept { entries_.clear(); }
    // The last entry of that name (ASCII case ignored); null when none.
    const TBagEntry* Find(std::string_view name) const noexcept;
    bool Has(std::string_view name) const noexcept { return Find(name) != nullptr; }
    void Remove(std::string_view name);

    // Typed reads: empty when the entry is missing or holds another kind.
    std::optional<int64_t> GetInteger(std::string_view name) const;
    std::optional<bool> GetBoolean(std::string_view name) const;
    std::optional<double> GetFloat(std::string_view name) const;
    std::optional<std::string> GetString(std::string_view name) const;
    std::optional<std::string> GetIdent(std::string_view name) const;
    // Typed writes replace the last entry of that name or append one. An
    // empty string removes the entry (streams leave empty strings out).
    void SetInteger(std::string_view name, int64_t value);
    void SetBoolean(std::string_view name, bool value);
    void SetFloat(std::string_view name, double value);
    void SetString(std::string_view name, std::string_view value);
    void SetIdent(std::string_view name, std::string_view ident);
    void SetRaw(std::string_view name, std::vector<uint8_t> value);

    // Reading: takes the reader's current property (any name) and clears
    // it. Writing: defines every entry, in order, with its stored bytes.
    void DefineProperties(TFiler* filer);

    friend bool operator==(const TPropertyBag&, const TPropertyBag&) = default;

private:
    std::vector<TBagEntry> entries_;
};

// A persistent object of the chart stand-in whose stored properties beyond
// its published ones live in a bag.
class TChartPersistent : public TPersistent {
    VCL_CLASS(TChartPersistent, TPersistent)
public:
    TPropertyBag& Bag() noexcept { return bag_; }
    const TPropertyBag& Bag() const noexcept { return bag_; }
    // Copies the bag (and, in descendants, their own values).
    void Assign(TPersistent* source) override;
    void DefineProperties(TFiler* filer) override;
    TNotifyEvent OnChange;

protected:
    void Changed();

private:
    TPropertyBag bag_;
};

} // namespace vcl
