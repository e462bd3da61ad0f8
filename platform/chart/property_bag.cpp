/*
 * Keeps stream values as raw tagged bytes and converts them only when code asks for a typed value.
 * Typed setters run a TWriter over a memory stream and hand the bytes to SetRaw; typed getters
 * look the entry up and run a TReader over a copy of its bytes. DefineProperties moves the same
 * bytes between a component stream and the entry list without interpreting them. TChartPersistent
 * puts such a bag behind the persistent interface and reports changes through OnChange.
 */
#include "platform/chart/property_bag.h"

#include <algorithm>

#include "platform/streaming/filer.h"
#include "platform/streams/stream.h"
#include "platform/sysutils/strutils.h"

namespace vcl {

namespace {

template <class F> std::vector<uint8_t> encode(F write) {
    TMemoryStream stream;
    {
        TWriter writer(&stream);
        write(writer);
        // The writer buffers, so its bytes must reach the stream before Memory and Size are read.
        writer.FlushBuffer();
    }
    const auto* p = static_cast<const uint8_t*>(stream.Memory());
    return std::vector<uint8_t>(p, p + stream.Size());
}

// Runs `read` over the stored value; empty when it does not fit (a read
// error) or leaves bytes unread.
template <class T, class F> std::optional<T> decode(const TBagEntry* e, F read) {
    // A missing entry and one with no bytes give the same empty result, so the getters can pass on
    // what Find returns unchecked.
    if (!e || e->Value.empty()) return std::nullopt;
    TMemoryStream stream;
    stream.WriteBuffer(e->Value.data(), static_cast<int64_t>(e->Value.size()));
    stream.SetPosition(0);
    try {
        TReader reader(&stream);
        T value = read(reader);
        if (reader.Position() != static_cast<int64_t>(e->Value.size())) return std::nullopt;
        return value;
    } catch (const Exception&) {
        return std::nullopt;
    }
}

} // namespace

// Searches from the back because reading a stream appends without looking for an equal name; the
// later value wins. The pointer leads into the entry list and may dangle after the next change to
// it.
const TBagEntry* TPropertyBag::Find(std::string_view name) const noexcept {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (SameText(it->Name, name)) return &*it;
    return nullptr;
}

// Drops every entry of the name, not just the last: otherwise an earlier duplicate would become
// visible to Find.
void TPropertyBag::Remove(std::string_view name) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [&](const TBagEntry& e) { return SameText(e.Name, name); }),
                   entries_.end());
}

void TPropertyBag::SetRaw(std::string_view name, std::vector<uint8_t> value) {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
        if (SameText(it->Name, name)) {
            it->Value = std::move(value);
            return;
        }
    entries_.push_back({std::string(name), std::move(value)});
}

std::optional<int64_t> TPropertyBag::GetInteger(std::string_view name) const {
    return decode<int64_t>(Find(name), [](TReader& r) { return r.ReadInt64(); });
}

std::optional<bool> TPropertyBag::GetBoolean(std::string_view name) const {
    return decode<bool>(Find(name), [](TReader& r) { return r.ReadBoolean(); });
}

std::optional<double> TPropertyBag::GetFloat(std::string_view name) const {
    return decode<double>(Find(name), [](TReader& r) { return r.ReadFloat(); });
}

std::optional<std::string> TPropertyBag::GetString(std::string_view name) const {
    return decode<std::string>(Find(name), [](TReader& r) { return r.ReadString(); });
}

std::optional<std::string> TPropertyBag::GetIdent(std::string_view name) const {
    return decode<std::string>(Find(name), [](TReader& r) {
        // Only the identifier tag is accepted; the error raised for another tag is caught in
        // decode and becomes an empty result.
        if (r.NextValue() != vaIdent) r.PropValueError();
        return r.ReadIdent();
    });
}

void TPropertyBag::SetInteger(std::string_view name, int64_t value) {
    SetRaw(name, encode([&](TWriter& w) { w.WriteInteger(value); }));
}

void TPropertyBag::SetBoolean(std::string_view name, bool value) {
    SetRaw(name, encode([&](TWriter& w) { w.WriteBoolean(value); }));
}

void TPropertyBag::SetFloat(std::string_view name, double value) {
    SetRaw(name, encode([&](TWriter& w) { w.WriteFloat(value); }));
}

void TPropertyBag::SetString(std::string_view name, std::string_view value) {
    if (value.empty()) {
        Remove(name);
        return;
    }
    SetRaw(name, encode([&](TWriter& w) { w.WriteString(value); }));
}

void TPropertyBag::SetIdent(std::string_view name, std::string_view ident) {
    SetRaw(name, encode([&](TWriter& w) {
               // The tag is written separately, followed by the bare name, which is the form
               // GetIdent expects.
               w.WriteValue(vaIdent);
               w.WriteStr(ident);
           }));
}

void TPropertyBag::DefineProperties(TFiler* filer) {
    if (auto* reader = dynamic_cast<TReader*>(filer)) {
        const std::string name = reader->PropName();
        // An empty name means the property has already been taken, so there is no value to claim.
        if (name.empty()) return;
        const int64_t start = reader->Position();
        // Skipping finds the end of the value whatever its type; the reader then goes back and
        // copies exactly the bytes between both positions.
        reader->SkipValue();
        const int64_t end = reader->Position();
        std::vector<uint8_t> bytes(static_cast<size_t>(end - start));
        reader->SetPosition(start);
        if (!bytes.empty()) reader->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
        entries_.push_back({name, std::move(bytes)});
        // Clearing the name tells the caller that the property was consumed.
        reader->SetPropName(std::string());
        return;
    }
    for (const TBagEntry& e : entries_) {
        const std::vector<uint8_t>* value = &e.Value;
        // The callback holds a pointer into the entry list, so the list must not change until it
        // has run.
        filer->DefineProperty(
            e.Name, nullptr,
            [value](TWriter* w) {
                if (!value->empty()) w->Write(value->data(), static_cast<int64_t>(value->size()));
            },
            true);
    }
}

// ---- TChartPersistent ----

void TChartPersistent::Assign(TPersistent* source) {
    if (auto* s = dynamic_cast<TChartPersistent*>(source)) {
        // Assigning an object to itself changes nothing and raises no change event.
        if (s == this) return;
        bag_ = s->bag_;
        Changed();
        return;
    }
    inherited::Assign(source);
}

void TChartPersistent::DefineProperties(TFiler* filer) {
    inherited::DefineProperties(filer);
    // The bag takes any name still pending, so the base class must have its turn first.
    bag_.DefineProperties(filer);
}

void TChartPersistent::Changed() {
    if (OnChange) OnChange(this);
}

} // namespace vcl
