// String lists. Text joins the strings with CR LF after each; assigning Text
// splits at CR, LF and CR LF. Names and values are the parts of "name=value"
// entries. Lists store their strings in component streams as the defined
// property "Strings" (a list of string values), written when not empty.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/classes/persistent.h"

namespace vcl {

class TStream;

class TStrings : public TPersistent {
    VCL_CLASS(TStrings, TPersistent)
public:
    virtual int Count() const = 0;
    virtual std::string Get(int index) const = 0;
    virtual TObject* GetObject(int index) const;
    virtual void Put(int index, const std::string& s);
    virtual void PutObject(int index, TObject* object);
    virtual void Insert(int index, const std::string& s) = 0;
    virtual void Delete(int index) = 0;
    virtual void Clear() = 0;

    std::string Strings(int index) const { return Get(index); }
    TObject* Objects(int index) const { return GetObject(index); }
    virtual int Add(const std::string& s);
    virtual int AddObject(const std::string& s, TObject* object);
    void InsertObject(int index, const std::string& s, TObject* object);
    void Append(const std::string& s) { Add(s); }
    void AddStrings(const TStrings* strings);
    // Compared as the list compares (AnsiCompareText unless told otherwise).
    virtual int IndexOf(const std::string& s) const;
    int IndexOfName(const std::string& name) const;
    int IndexOfObject(const TObject* object) const;
    void Exchange(int a, int b);
    void Move(int from, int to);
    bool Equals(const TStrings* other) const;

    // The text before the first '=' ("" without one).
    std::string Names(int index) const;
    // The text after "name=" of the first entry with that name; "" if none.
    std::string Values(const std::string& name) const;
    // Replaces or appends "name=value"; an empty value deletes the entry.
    void SetValues(const std::string& name, const std::string& value);
    std::string Text() const;
    void SetText(const std::string& text);
    std::string CommaText() const;

    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const noexcept { return update_count_; }

    void Assign(TPersistent* source) override;
    void DefineProperties(TFiler* filer) override;

    void LoadFromStream(TStream* stream);
    void SaveToStream(TStream* stream) const;
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;

protected:
    virtual void SetUpdateState(bool) {}
    virtual int CompareStrings(const std::string& a, const std::string& b) const;
    [[noreturn]] void Error(int index) const;

private:
    int update_count_ = 0;
};

enum TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

class TStringList : public TStrings {
    VCL_CLASS(TStringList, TStrings)
public:
    TStringList() = default;
    ~TStringList() override;

    int Count() const override { return static_cast<int>(items_.size()); }
    std::string Get(int index) const override;
    TObject* GetObject(int index) const override;
    void Put(int index, const std::string& s) override;
    void PutObject(int index, TObject* object) override;
    void Insert(int index, const std::string& s) override;
    void Delete(int index) override;
    void Clear() override;
    int Add(const std::string& s) override;
    int AddObject(const std::string& s, TObject* object) override;
    int IndexOf(const std::string& s) const override;

    // Binary search in a sorted list; index is where s is or would go.
    bool Find(const std::string& s, int& index) const;
    void Sort();
    void CustomSort(const std::function<int(TStringList*, int, int)>& compare);
    bool Sorted() const noexcept { return sorted_; }
    void SetSorted(bool value);
    TDuplicates Duplicates() const noexcept { return duplicates_; }
    void SetDuplicates(TDuplicates value) noexcept { duplicates_ = value; }
    bool CaseSensitive() const noexcept { return case_sensitive_; }
    void SetCaseSensitive(bool value);
    // The list frees its objects when they leave it.
    bool OwnsObjects() const noexcept { return owns_objects_; }
    void SetOwnsObjects(bool value) noexcept { owns_objects_ = value; }

    std::function<void(TObject* sender)> OnChange;
    std::function<void(TObject* sender)> OnChanging;

protected:
    void SetUpdateState(bool updating) override;
    int CompareStrings(const std::string& a, const std::string& b) const override;
    virtual void Changed();
    virtual void Changing();

private:
    struct Item {
        std::string s;
        TObject* object;
    };
    void insert_item(int index, const std::string& s, TObject* object);
    std::vector<Item> items_;
    bool sorted_ = false;
    bool case_sensitive_ = false;
    bool owns_objects_ = false;
    TDuplicates duplicates_ = dupIgnore;
};

}  // namespace vcl
