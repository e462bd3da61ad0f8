// Dimension value mappings: tables from the text of a dimension value (the
// key) to the text shown for it. A user table is edited by the designer and
// stored with the cube; the month and weekday tables are read-only and
// built from the process-wide format settings (English names unless a
// program changes them) on first use; the dummy mapping maps every key to
// itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/hashtable.h"
#include "components/foundation/quorvel_enums.h"

namespace vcl {
class TReader;
class TWriter;
class TStrings;
} // namespace vcl

namespace Quorvelcube {

class TOLAPValueMapping {
public:
    using TPairProc = std::function<void(const std::string& key, const std::string& text)>;

    virtual ~TOLAPValueMapping() = default;

    // Adds the pair unless the key is present (its text then stays).
    // Read-only mappings raise EOLAPStateError 81 here and in clear, assign
    // and read, before anything changes.
    virtual void insert(const std::string& key, const std::string& text) = 0;
    // The key's text; false (text unchanged) when absent.
    virtual bool lookup(const std::string& key, std::string& text) = 0;
    virtual void clear() = 0;
    // Every pair, in the table's order.
    virtual void for_each(const TPairProc& proc) = 0;
    // clear, then every pair of other inserted (nothing for itself).
    virtual void assign(TOLAPValueMapping& other);
    // The number of pairs; -1 for a mapping that does not count them.
    virtual int32_t size() { return -1; }
    virtual bool is_empty() { return size() == 0; }
    // clear, then the pairs of a list value of a component stream: key and
    // text as strings, pair after pair.
    virtual void read(vcl::TReader* reader);
    virtual void write(vcl::TWriter* writer);

    // clear, then one pair per line holding '=': the key before the first
    // '=', the text after it (at most 5,000 characters); nothing is trimmed,
    // lines without '=' are skipped.
    void assign(const vcl::TStrings* lines);
    // Clears list and adds every key. EOLAPValueError 21 for null.
    void keys(vcl::TStrings* list);
};

using TMappingTable = vorn::hashtable<std::string, std::string>;

// The user's table (dmt_user).
class TDimHashTable : public TOLAPValueMapping {
public:
    void insert(const std::string& key, const std::string& text) override;
    bool lookup(const std::string& key, std::string& text) override;
    void clear() override { table_.clear(); }
    void for_each(const TPairProc& proc) override;
    int32_t size() override { return static_cast<int32_t>(table_.size()); }

private:
    TMappingTable table_;
};

class TReadonlyMapping : public TOLAPValueMapping {
public:
    void insert(const std::string& key, const std::string& text) override;
    void clear() override;
};

// Every key maps to itself; size 0.
class TDummyMapping : public TReadonlyMapping {
public:
    bool lookup(const std::string& key, std::string& text) override;
    void for_each(const TPairProc&) override {}
    int32_t size() override { return 0; }
};

// A read-only table that fills itself at its first lookup, for_each or size
// (with the names of that moment) and never again.
class TStandardMapping : public TReadonlyMapping {
public:
    bool lookup(const std::string& key, std::string& text) override;
    void for_each(const TPairProc& proc) override;
    int32_t size() override;

protected:
    virtual void fill() = 0;
    TMappingTable table_;

private:
    void ensure_filled();
};

// Keys "1".."12": the long or short month names, January first.
class TMonthsMapping : public TStandardMapping {
public:
    explicit TMonthsMapping(bool long_names) : long_names_(long_names) {}

protected:
    void fill() override;

private:
    bool long_names_;
};

// Keys "1".."7": Monday to Sunday in long or short day names.
class TDayOfWeekMapping : public TStandardMapping {
public:
    explicit TDayOfWeekMapping(bool long_names) : long_names_(long_names) {}

protected:
    void fill() override;

private:
    bool long_names_;
};

// None for dmt_none; the user table for dmt_user; month and weekday tables
// for their kinds; the dummy mapping for dmt_standard and any other value.
std::unique_ptr<TOLAPValueMapping> CreateValueMapping(Quorvelenums::TDimValMapType kind);
// The kind a dmt_standard dimension uses: month names (long) for months,
// weekday names (short) for days of the week, dmt_standard otherwise.
Quorvelenums::TDimValMapType StandardMappingKind(Quorvelenums::TDimModifier modifier);

} // namespace Quorvelcube
