/*
 * Implements string lists in two layers. TStrings builds searching, name=value access, text
 * conversion and streaming on a few virtual primitives such as Get, Insert and Delete; TStringList
 * supplies these over a vector of string and object pairs and adds sorting, duplicate handling,
 * ownership and change events. Edits in TStringList are bracketed by Changing and Changed, which
 * stay silent while the update count is above zero. In a sorted list, positions follow from
 * CompareStrings, so Insert and Put are refused and new strings enter through Add or AddObject.
 */
#include "platform/classes/strings.h"

#include <algorithm>

#include "common/format.h"
#include "platform/classes/updating.h"
#include "platform/core/messages.h"
#include "platform/streaming/filer.h"
#include "platform/streams/stream.h"
#include "platform/sysutils/strutils.h"

namespace vcl {

void TStrings::Error(int index) const {
    throw EListError(vorn::format_to_string(msg::SListIndexError, index));
}

TObject* TStrings::GetObject(int) const {
    return nullptr;
}

void TStrings::Put(int index, const std::string& s) {
    // The object has to be read before Delete drops the entry, or the replacement would lose it.
    TObject* obj = GetObject(index);
    Delete(index);
    InsertObject(index, s, obj);
}

void TStrings::PutObject(int, TObject*) {}

int TStrings::Add(const std::string& s) {
    const int i = Count();
    Insert(i, s);
    return i;
}

int TStrings::AddObject(const std::string& s, TObject* object) {
    const int i = Add(s);
    // Uses the index that Add returned, since an overriding Add may place the string somewhere
    // other than the end.
    PutObject(i, object);
    return i;
}

void TStrings::InsertObject(int index, const std::string& s, TObject* object) {
    Insert(index, s);
    PutObject(index, object);
}

void TStrings::AddStrings(const TStrings* strings) {
    detail::while_updating(*this, [&] {
        for (int i = 0; i < strings->Count(); ++i) AddObject(strings->Get(i), strings->GetObject(i));
    });
}

int TStrings::CompareStrings(const std::string& a, const std::string& b) const {
    return AnsiCompareText(a, b);
}

int TStrings::IndexOf(const std::string& s) const {
    for (int i = 0; i < Count(); ++i)
        if (CompareStrings(Get(i), s) == 0) return i;
    return -1;
}

int TStrings::IndexOfName(const std::string& name) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string s = Get(i);
        const size_t eq = s.find('=');
        // Entries without '=' have no name and are passed over. The name may be empty: searching
        // for "" finds "=x" but not "x".
        if (eq != std::string::npos && CompareStrings(s.substr(0, eq), name) == 0) return i;
    }
    return -1;
}

int TStrings::IndexOfObject(const TObject* object) const {
    for (int i = 0; i < Count(); ++i)
        if (GetObject(i) == object) return i;
    return -1;
}

void TStrings::Exchange(int a, int b) {
    detail::while_updating(*this, [&] {
        // Both strings and objects are copied before the first Put, which overwrites entry a.
        const std::string sa = Get(a), sb = Get(b);
        TObject* oa = GetObject(a);
        TObject* ob = GetObject(b);
        Put(a, sb);
        Put(b, sa);
        PutObject(a, ob);
        PutObject(b, oa);
    });
}

void TStrings::Move(int from, int to) {
    if (from == to) return;
    detail::while_updating(*this, [&] {
        const std::string s = Get(from);
        TObject* o = GetObject(from);
        Delete(from);
        InsertObject(to, s, o);
    });
}

bool TStrings::Equals(const TStrings* other) const {
    if (!other || other->Count() != Count()) return false;
    for (int i = 0; i < Count(); ++i)
        if (Get(i) != other->Get(i)) return false;
    return true;
}

std::string TStrings::Names(int index) const {
    const std::string s = Get(index);
    const size_t eq = s.find('=');
    return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

std::string TStrings::Values(const std::string& name) const {
    const int i = IndexOfName(name);
    if (i < 0) return {};
    const std::string s = Get(i);
    return s.substr(name.size() + 1);
}

void TStrings::SetValues(const std::string& name, const std::string& value) {
    const int i = IndexOfName(name);
    if (!value.empty()) {
        if (i < 0)
            Add(name + "=" + value);
        else
            Put(i, name + "=" + value);
    } else if (i >= 0) {
        Delete(i);
    }
}

std::string TStrings::Text() const {
    std::string out;
    for (int i = 0; i < Count(); ++i) {
        out += Get(i);
        // The last string gets a line break too, so a trailing empty string survives SetText: "a"
        // and "" become "a\r\n\r\n", which splits into the same two strings.
        out += "\r\n";
    }
    return out;
}

void TStrings::SetText(const std::string& text) {
    detail::while_updating(*this, [&] {
        Clear();
        size_t i = 0;
        while (i < text.size()) {
            const size_t start = i;
            while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
            Add(text.substr(start, i - start));
            // Taking an optional CR and then an optional LF makes CR LF one break, while "a\n\nb"
            // still gives "a", "" and "b". A break at the very end adds no empty string.
            if (i < text.size() && text[i] == '\r') ++i;
            if (i < text.size() && text[i] == '\n') ++i;
        }
    });
}

std::string TStrings::CommaText() const {
    std::string out;
    for (int i = 0; i < Count(); ++i) {
        if (i) out += ',';
        const std::string s = Get(i);
        // An empty string must be quoted to stay visible. Blanks, control characters, commas and
        // quotes also force quoting, and inner quotes are doubled: the entries a, b c and x"y give
        // a,"b c","x""y".
        bool quote = s.empty();
        for (char c : s)
            if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == '"') quote = true;
        if (!quote) {
            out += s;
            continue;
        }
        out += '"';
        for (char c : s) {
            out += c;
            if (c == '"') out += '"';
        }
        out += '"';
    }
    return out;
}

void TStrings::BeginUpdate() {
    // Calls nest, and just the outermost one signals. The signal comes before the increment
    // because TStringList::Changing fires only while the count is still zero.
    if (update_count_ == 0) SetUpdateState(true);
    ++update_count_;
}

void TStrings::EndUpdate() {
    // A surplus call is ignored, so the count cannot become negative.
    if (update_count_ == 0) return;
    // The count drops before the signal, so that Changed finds it at zero and can fire.
    if (--update_count_ == 0) SetUpdateState(false);
}

void TStrings::Assign(TPersistent* source) {
    auto* other = dynamic_cast<TStrings*>(source);
    // Null and sources that are not string lists end up here; the inherited method tries AssignTo
    // or raises EConvertError.
    if (!other) {
        inherited::Assign(source);
        return;
    }
    detail::while_updating(*this, [&] {
        Clear();
        AddStrings(other);
    });
}

void TStrings::DefineProperties(TFiler* filer) {
    bool has_data;
    // With an ancestor list, the strings are written when they differ from it. An empty list is
    // therefore written if the ancestor has entries, as reading would otherwise leave those in
    // place.
    if (auto* ancestor = dynamic_cast<const TStrings*>(filer->Ancestor()))
        has_data = !Equals(ancestor);
    else
        has_data = Count() > 0;
    filer->DefineProperty(
        "Strings",
        [this](TReader* r) {
            r->ReadListBegin();
            detail::while_updating(*this, [&] {
                // Streamed strings replace the present ones instead of being appended to them.
                Clear();
                while (!r->EndOfList()) Add(r->ReadString());
            });
            r->ReadListEnd();
        },
        [this](TWriter* w) {
            w->WriteListBegin();
            for (int i = 0; i < Count(); ++i) w->WriteString(Get(i));
            w->WriteListEnd();
        },
        has_data);
}

void TStrings::LoadFromStream(TStream* stream) {
    // Reads from the current position to the end, not the whole stream. A position past the end
    // counts as zero bytes and leaves the list empty.
    const int64_t size = stream->Size() - stream->Position();
    std::string data(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
    stream->ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
    SetText(data);
}

void TStrings::SaveToStream(TStream* stream) const {
    const std::string t = Text();
    stream->WriteBuffer(t.data(), static_cast<int64_t>(t.size()));
}

void TStrings::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(&f);
}

void TStrings::SaveToFile(const std::string& fileName) const {
    TFileStream f(fileName, fmCreate);
    SaveToStream(&f);
}

// ---- TStringList ----

TStringList::~TStringList() {
    // Handlers are dropped first, so nothing that happens while the objects are freed can call
    // back into a listener.
    OnChange = nullptr;
    OnChanging = nullptr;
    if (owns_objects_)
        for (Item& it : items_) vcl::Free(it.object);
}

void TStringList::Changed() {
    if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::Changing() {
    if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

// Turns the outermost BeginUpdate and EndUpdate into one OnChanging and one OnChange for the whole
// batch.
void TStringList::SetUpdateState(bool updating) {
    if (updating)
        Changing();
    else
        Changed();
}

int TStringList::CompareStrings(const std::string& a, const std::string& b) const {
    return case_sensitive_ ? AnsiCompareStr(a, b) : AnsiCompareText(a, b);
}

std::string TStringList::Get(int index) const {
    if (index < 0 || index >= Count()) Error(index);
    return items_[static_cast<size_t>(index)].s;
}

TObject* TStringList::GetObject(int index) const {
    if (index < 0 || index >= Count()) Error(index);
    return items_[static_cast<size_t>(index)].object;
}

void TStringList::Put(int index, const std::string& s) {
    if (sorted_) throw EListError(msg::SSortedListError);
    if (index < 0 || index >= Count()) Error(index);
    Changing();
    items_[static_cast<size_t>(index)].s = s;
    Changed();
}

void TStringList::PutObject(int index, TObject* object) {
    if (index < 0 || index >= Count()) Error(index);
    Changing();
    items_[static_cast<size_t>(index)].object = object;
    Changed();
}

// Checks neither the index nor the sorted flag; callers do that. This lets AddObject insert into a
// sorted list at the position Find gave it.
void TStringList::insert_item(int index, const std::string& s, TObject* object) {
    Changing();
    items_.insert(items_.begin() + index, Item{s, object});
    Changed();
}

void TStringList::Insert(int index, const std::string& s) {
    if (sorted_) throw EListError(msg::SSortedListError);
    // An index equal to Count() is valid and appends.
    if (index < 0 || index > Count()) Error(index);
    insert_item(index, s, nullptr);
}

int TStringList::Add(const std::string& s) {
    // The base class has AddObject call Add; here it is the other way round, so sorting and
    // duplicates are handled in one place.
    return AddObject(s, nullptr);
}

int TStringList::AddObject(const std::string& s, TObject* object) {
    int index;
    if (!sorted_) {
        // When the list is sorted and the string is absent, Find still sets index to the insertion
        // point, which is used below.
        index = Count();
    } else if (Find(s, index)) {
        switch (duplicates_) {
        // The existing entry stays as it is, and neither the new string nor the new object is
        // stored.
        case dupIgnore: return index;
        case dupError: throw EListError(msg::SDuplicateString);
        case dupAccept: break;
        }
    }
    insert_item(index, s, object);
    return index;
}

void TStringList::Delete(int index) {
    if (index < 0 || index >= Count()) Error(index);
    Changing();
    TObject* obj = items_[static_cast<size_t>(index)].object;
    // The entry leaves the list before its object is freed, so code run by the free does not find
    // a dangling pointer here.
    items_.erase(items_.begin() + index);
    if (owns_objects_) vcl::Free(obj);
    Changed();
}

void TStringList::Clear() {
    if (items_.empty()) return;
    Changing();
    std::vector<Item> old;
    // Swapping the entries out makes the list empty before any object is freed.
    old.swap(items_);
    if (owns_objects_)
        for (Item& it : old) vcl::Free(it.object);
    Changed();
}

int TStringList::IndexOf(const std::string& s) const {
    if (!sorted_) return TStrings::IndexOf(s);
    int index;
    // Find sets index even on a miss, so its result decides whether the index means a match.
    return Find(s, index) ? index : -1;
}

bool TStringList::Find(const std::string& s, int& index) const {
    int lo = 0, hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = CompareStrings(items_[static_cast<size_t>(mid)].s, s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                // With dupAccept the search goes on to the left to reach the first of several
                // equal strings: for "b" in a, b, b, c it hits 1, then checks 0 and ends with
                // index 1. Otherwise one match is enough, and setting lo to mid ends the loop, as
                // hi is already mid - 1.
                if (duplicates_ != dupAccept) lo = mid;
            }
        }
    }
    // On a miss this is the first entry greater than s: "b" in a, c gives 1.
    index = lo;
    return found;
}

void TStringList::Sort() {
    CustomSort([](TStringList* list, int a, int b) {
        return list->CompareStrings(list->items_[static_cast<size_t>(a)].s, list->items_[static_cast<size_t>(b)].s);
    });
}

void TStringList::CustomSort(const std::function<int(TStringList*, int, int)>& compare) {
    Changing();
    // Sort indices, so that the comparer sees the list as it was.
    std::vector<int> order(items_.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
    // Stable, so entries that compare equal keep their relative order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(this, a, b) < 0; });
    std::vector<Item> sorted;
    sorted.reserve(items_.size());
    for (int i : order) sorted.push_back(items_[static_cast<size_t>(i)]);
    items_.swap(sorted);
    Changed();
}

void TStringList::SetSorted(bool value) {
    if (value == sorted_) return;
    // Sorts before the flag is set, since Find relies on the order as soon as sorted_ is true.
    // Switching it off leaves the entries where they are.
    if (value) Sort();
    sorted_ = value;
}

void TStringList::SetCaseSensitive(bool value) {
    if (value == case_sensitive_) return;
    case_sensitive_ = value;
    // The flag changes what CompareStrings returns, so the old order may no longer suit the binary
    // search in Find.
    if (sorted_) Sort();
}

}  // namespace vcl
