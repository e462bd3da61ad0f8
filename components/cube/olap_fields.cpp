/*
 * Implements named field items and their collections, which keep a map from name to item in step
 * with joins, leaves and renames. A change has two halves: changing asks the listener, which may
 * refuse by throwing, and renaming checks the new name and drops the old map entry; after the
 * change, renamed enters the new name and on_changed reports it. Update brackets gather the
 * reports and send them as one when the outermost bracket closes. Separate functions classify
 * field names and describe the date and time modifiers.
 */
#include "components/cube/olap_fields.h"

#include <exception>

#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/quorvel_struct.h"
#include "components/foundation/text_messages.h"
#include "platform/app/application.h"
#include "platform/classes/component.h"
#include "platform/classes/strings.h"
#include "platform/sysutils/format.h"
#include "platform/sysutils/strutils.h"

namespace Quorvelcube {

using namespace Quorvelenums;

// Components of this library answer through their own is_loading; for others the csLoading state
// decides. Null counts as not loading.
bool is_loading_component(const vcl::TComponent* component) {
    if (!component) return false;
    if (auto* q = dynamic_cast<const TQuorvelComponent*>(component)) return q->is_loading();
    return component->ComponentState().Contains(vcl::csLoading);
}

// ---- items ----

TOLAPFieldItem::TOLAPFieldItem(vcl::TCollection* collection) : TWRefCollectionItem(nullptr) {
    // The base class starts without a collection, so that the join goes through set_collection and
    // the item gets its default name and its map entry.
    set_collection(collection);
}

TOLAPFieldItem::~TOLAPFieldItem() {
    // Read before the leave, since afterwards the item no longer knows its collection.
    TOLAPFields* f = fields();
    try {
        set_collection(nullptr);
    } catch (...) {
        // A listener refused the leave; the item goes all the same and must
        // not stay in the name map.
        if (f && f->names_) {
            // The entry is erased only if it points to this item; another item may hold the same
            // name by now.
            auto it = f->names_->find(FFieldName);
            if (it != f->names_->end() && it->second == this) f->names_->erase(it);
        }
    }
}

void TOLAPFieldItem::DeclareProperties(vcl::TPropertyBuilder<TOLAPFieldItem>& b) {
    b.string("FieldName", &TOLAPFieldItem::FFieldName, &TOLAPFieldItem::set_name);
}

TOLAPFields* TOLAPFieldItem::fields() const noexcept {
    return dynamic_cast<TOLAPFields*>(Collection());
}

// Moves the item between collections. The new collection is asked first, so a refusal or a
// duplicate name throws before the old one has changed. The bracket holds back the old
// collection's report until the item has really left it.
void TOLAPFieldItem::set_collection(vcl::TCollection* collection) {
    vcl::TCollection* old = Collection();
    if (collection == old) return;
    TOLAPFields* old_fields = dynamic_cast<TOLAPFields*>(old);
    TOLAPFields::Updating bracket(old_fields, 0);
    auto* new_fields = dynamic_cast<TOLAPFields*>(collection);
    if (new_fields) {
        // Only a nameless item gets a default name; a moved one keeps its own, and raises if the
        // new collection already has it.
        if (FFieldName.empty()) FFieldName = new_fields->default_name();
        new_fields->changing(ckItemJoin);
        new_fields->renaming(this, FFieldName);
    } else if (collection) {
        throw vcl::EInvalidOperation("The owner TOLAPFieldItem is not TOLAPFields descendant.");
    }
    if (old_fields) {
        old_fields->changing(ckItemLeave);
        // An empty new name means a leave: the map entry goes, and ckItemLeave waits in the
        // bracket.
        old_fields->renaming(this, std::string());
    }
    vcl::TCollectionItem::SetCollection(collection);
    if (new_fields) {
        new_fields->on_changed(ckItemJoin);
        new_fields->renamed(this);
    }
}

// Blanks around the name are dropped before the comparison, so a name that differs only in them
// changes nothing and notifies nobody.
void TOLAPFieldItem::set_name(const std::string& name) {
    const std::string trimmed = vcl::Trim(name);
    if (trimmed == FFieldName) return;
    validate_name(trimmed);
    TOLAPFields* f = fields();
    if (f) {
        f->changing(ckRename);
        // Must run while FFieldName still holds the old name, which is the key of the map entry to
        // erase.
        f->renaming(this, trimmed);
    }
    FFieldName = trimmed;
    name_changed();
    if (f) {
        f->renamed(this);
        f->on_changed(ckRename);
    }
}

void TOLAPFieldItem::validate_name(const std::string& name) {
    if (name.empty()) throw EOLAPFieldError(ERR_FLD_EMPTYNAME);
}

void TOLAPFieldItem::Assign(vcl::TPersistent* source) {
    if (source == this) return;
    TOLAPFields* f = fields();
    if (f) f->changing(ckRename);
    TOLAPFields::Updating bracket(f, 0);
    assign(source);
}

// Copies nothing but the name, so copying from another item of the same collection raises
// ERR_FLD_DUPLICATE.
void TOLAPFieldItem::assign(vcl::TPersistent* source) {
    if (auto* item = dynamic_cast<TOLAPFieldItem*>(source)) {
        set_name(item->FFieldName);
        return;
    }
    vcl::TCollectionItem::Assign(source);
}

vcl::TPersistent* TOLAPFieldItem::GetSafeOwner() const {
    vcl::TCollection* c = Collection();
    vcl::TPersistent* owner = c ? c->GetOwner() : nullptr;
    if (!owner) throw EOLAPFieldError(ERR_FLD_UNBOUND);
    return owner;
}

// ---- brackets ----

TOLAPFields::Updating::Updating(TOLAPFields* fields, int32_t share)
    : fields_(fields), share_(share), exceptions_(std::uncaught_exceptions()) {
    if (!fields_) return;
    fields_->BeginUpdate();
    // With share 1 changing() stays silent inside the bracket, for callers such as Clear that have
    // already asked; share 0 only gathers the reports.
    fields_->silence_count_ += share_;
}

// May throw, because EndUpdate can run the listener and its error must reach the caller. When the
// bracket closes during unwinding, that second exception is swallowed, as it would end the
// process. Comparing with the count taken at construction also works for a bracket opened while
// another exception was already in flight.
TOLAPFields::Updating::~Updating() noexcept(false) {
    if (!fields_) return;
    fields_->silence_count_ -= share_;
    if (std::uncaught_exceptions() > exceptions_) {
        try {
            fields_->EndUpdate();
        } catch (...) {
        }
    } else {
        fields_->EndUpdate();
    }
}

// Raises the bracket's own share too, so that the destructor takes back exactly what was added.
void TOLAPFields::Updating::add_share() {
    if (!fields_) return;
    ++share_;
    ++fields_->silence_count_;
}

TOLAPFields::UpdatingBase::UpdatingBase(TOLAPFields* fields) : fields_(fields) {
    if (fields_) ++fields_->move_count_;
}

TOLAPFields::UpdatingBase::~UpdatingBase() {
    if (fields_) --fields_->move_count_;
}

// ---- collections ----

namespace {

// Tests whether the number shows in the result: "FIELD%.03d" gives FIELD000 and FIELD001 and
// passes, a plain "FIELD" gives the same text twice and fails. default_name depends on this, as it
// would loop forever on a pattern that ignores the number.
bool numbers_items(const std::string& pattern) {
    try {
        if (vcl::Format(pattern, {1}) == vcl::Format(pattern, {0})) return false;
        return vcl::Format(pattern, {999}) != vcl::Format(pattern, {998});
    } catch (const vcl::EConvertError&) {
        return false;
    }
}

} // namespace

TOLAPFields::TOLAPFields(vcl::TPersistent* owner, vcl::TClass itemClass, const std::string& pattern,
                         TFieldsChangeEvent callback)
    : TWRefOwnedCollection(owner, itemClass), callback_(std::move(callback)), pattern_(vcl::Trim(pattern)) {
    if (!itemClass || !itemClass->InheritsFrom(TOLAPFieldItem::StaticClass()))
        throw vcl::EInvalidOperation("The collection cannot contain items of this type");
    if (pattern_.empty()) pattern_ = "FIELD%.03d";
    if (!numbers_items(pattern_)) throw EOLAPFieldError(ERR_FLD_BADNAMEFMT, {pattern_});
}

TOLAPFields::~TOLAPFields() {
    free_items();
}

// The counters are raised once and never lowered, so the leaving items neither ask nor report. The
// map goes first, which spares each item its search there. A further call just frees what is left.
void TOLAPFields::free_items() noexcept {
    if (!destroying_) {
        destroying_ = true;
        ++update_count_;
        ++move_count_;
        ++silence_count_;
    }
    names_.reset();
    while (Count() > 0) TWRefOwnedCollection::Items(Count() - 1)->Free();
}

bool TOLAPFields::owner_loading() const {
    return is_loading_component(get_owner_component());
}

void TOLAPFields::Assign(vcl::TPersistent* source) {
    if (source == this) return;
    changing(ckEverything);
    Updating bracket(this, 0);
    assign(source);
}

void TOLAPFields::assign(vcl::TPersistent* source) {
    TWRefOwnedCollection::Assign(source);
}

int TOLAPFields::IndexOf(const vcl::TCollectionItem* item) const noexcept {
    if (!item || item->Collection() != this) return -1;
    return item->Index();
}

// Only the outermost call resets the gathered kinds; a nested one must keep what has been
// collected so far.
void TOLAPFields::BeginUpdate() {
    if (!updating()) pending_ = ckBatch;
    ++update_count_;
}

void TOLAPFields::EndUpdate() {
    if (update_count_ > 0) --update_count_;
    if (!updating()) on_changed(pending_);
}

// The listener is asked once for the whole clearing; the share keeps the single items from asking
// again.
void TOLAPFields::Clear() {
    changing(ckClear);
    Updating bracket(this, 1);
    do_clear();
}

void TOLAPFields::do_clear() {
    TWRefOwnedCollection::Clear();
}

TOLAPFieldItem* TOLAPFields::Insert(int index) {
    return static_cast<TOLAPFieldItem*>(TWRefOwnedCollection::Insert(index));
}

// The map does not exist until the first name is entered, and free_items drops it; both count as
// not found, as does an empty name.
TOLAPFieldItem* TOLAPFields::Find(const std::string& name, bool raise) const {
    if (!name.empty() && names_) {
        auto it = names_->find(name);
        if (it != names_->end()) return it->second;
    }
    if (raise) throw EOLAPFieldError(ERR_FLD_NOT_FOUND, {name});
    return nullptr;
}

// The item joins under a default name and is then renamed. If the name is empty or taken, the item
// is freed again before the error passes on. A null name keeps the default one.
TOLAPFieldItem* TOLAPFields::add(const std::string* name) {
    changing(ckItemJoin);
    Updating bracket(this, 1);
    auto* item = static_cast<TOLAPFieldItem*>(TWRefOwnedCollection::Add());
    if (name) {
        try {
            item->set_name(*name);
        } catch (...) {
            item->Free();
            throw;
        }
    }
    return item;
}

// Climbs through collections owned by other collections up to the first component; an owner of any
// other kind ends the search with null.
vcl::TComponent* TOLAPFields::get_owner_component() const {
    vcl::TPersistent* owner = GetOwner();
    while (owner) {
        if (auto* c = dynamic_cast<vcl::TComponent*>(owner)) return c;
        auto* f = dynamic_cast<TOLAPFields*>(owner);
        if (!f) return nullptr;
        owner = f->GetOwner();
    }
    return nullptr;
}

void TOLAPFields::changing(uint32_t kind) {
    if (silence_count_ != 0 || owner_loading()) return;
    on_changing(kind);
}

void TOLAPFields::on_changing(uint32_t kind) {
    if (callback_ && (kind & ckNotBatch) != 0) callback_(this, kind, true);
}

void TOLAPFields::on_changed(uint32_t kind) {
    if (updating()) {
        pending_ |= kind;
        return;
    }
    // EndUpdate passes the gathered kinds; a kind of 0 also falls back to them.
    if (kind == 0) kind = pending_;
    // Cleared before the loading check and the callback, so changes made while the owner loads are
    // dropped, not reported later.
    pending_ = 0;
    if (owner_loading()) return;
    if ((kind & ckNotBatch) != 0 && callback_) callback_(this, kind, false);
}

// Copies into the existing item and does not replace it, so pointers to the item stay valid.
void TOLAPFields::set_item(int index, vcl::TCollectionItem* source) {
    Updating bracket(this, 0);
    Items(index)->Assign(source);
}

void TOLAPFields::GetFieldNames(vcl::TStrings* list) const {
    for (int i = 0; i < Count(); ++i) list->Add(Items(i)->FieldName());
}

void TOLAPFields::set_sorted(bool value) {
    if (value == sorted_) return;
    sorted_ = value;
    if (!sorted_ || !names_) return;
    int index = 0;
    // The order is that of the map, which compares bytes: "Zeta" comes before "alpha". Switching
    // sorting off leaves the items where they are.
    for (auto& [name, item] : *names_) item->vcl::TCollectionItem::SetIndex(index++);
}

void TOLAPFields::renaming(TOLAPFieldItem* item, const std::string& new_name) {
    if (names_) {
        // Checked before the old entry is erased, so a refused rename leaves the map as it was.
        if (Find(new_name)) throw EOLAPFieldError(ERR_FLD_DUPLICATE, {new_name});
        auto it = names_->find(item->FieldName());
        if (it != names_->end() && it->second == item) names_->erase(it);
    }
    if (new_name.empty()) on_changed(ckItemLeave);
}

void TOLAPFields::renamed(TOLAPFieldItem* item) {
    if (!names_) names_ = std::make_unique<std::map<std::string, TOLAPFieldItem*>>();
    if (item->FieldName().empty()) return;
    auto it = names_->insert_or_assign(item->FieldName(), item).first;
    if (!sorted_ || item->Collection() != this) return;
    auto next = std::next(it);
    const int current = item->Index();
    int target = Count() - 1;
    if (next != names_->end()) {
        const int at = next->second->Index();
        // The index is counted as if the item were already taken out. With A, C, D and A renamed
        // to Cx, the next name is D at 2; the item comes from 0, so it goes to 1, giving C, Cx, D.
        // Without a next name it goes to the end.
        target = at > current ? at - 1 : at;
    }
    item->vcl::TCollectionItem::SetIndex(target);
}

std::string TOLAPFields::default_name() const {
    // Starts at the number of items, so with three items the default pattern first tries FIELD003,
    // then FIELD004 if that is taken.
    for (int n = Count();; ++n) {
        std::string name = vcl::Format(pattern_, {n});
        if (!Find(name)) return name;
    }
}

// ---- names ----

uint8_t GetFieldNameKind(const std::string& name) noexcept {
    auto blank = [](unsigned char c) { return c >= 0x01 && c <= 0x20; };
    // NUL counts with the control bytes: a name is a text, never binary.
    auto forbidden = [](unsigned char c) { return c <= 0x1F || c == '{' || c == '}' || c == '.'; };
    bool all_blank = true;
    for (unsigned char c : name) all_blank = all_blank && blank(c);
    // An empty name also ends here, as the loop finds nothing that is not blank; front() and
    // back() below therefore have a character to read.
    if (all_blank) return fnkBlank;
    // Blanks are refused only at the ends: " Price" is invalid, while "Unit Price" is fnkOther.
    if (blank(static_cast<unsigned char>(name.front())) || blank(static_cast<unsigned char>(name.back())))
        return fnkInvalid;
    for (unsigned char c : name)
        if (forbidden(c)) return fnkInvalid;
    auto letter = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    bool identifier = letter(static_cast<unsigned char>(name.front()));
    for (unsigned char c : name) identifier = identifier && (letter(c) || (c >= '0' && c <= '9'));
    // Counts bytes, not characters, and comes after the checks for bad characters, so a name that
    // is both too long and invalid is reported as invalid.
    if (name.size() > size_t(MaxFieldNameLength)) return fnkTooLong;
    return identifier ? fnkIdentifier : fnkOther;
}

void CheckFieldName(const std::string& name) {
    switch (GetFieldNameKind(name)) {
    case fnkBlank:
        throw EOLAPFieldError(ERR_FLD_EMPTYNAME);
    case fnkInvalid:
        throw EOLAPFieldError(ERR_FLD_BADNAME, {name});
    case fnkTooLong:
        throw EOLAPFieldError(ERR_FLD_LONGNAME, {name, MaxFieldNameLength});
    default:
        break;
    }
}

// Bit 1 (value 2) wins: flags 3 answer No without a question. The user is asked only with flag 1
// alone and at least one field to replace; otherwise the answer is Yes.
int QueryReplaceFields(const TOLAPFields* fields, uint8_t flags, int32_t message_id) {
    if (flags & 2) return vcl::IDNO;
    if (!(flags & 1) || !fields || fields->Count() == 0) return vcl::IDYES;
    return vcl::Application->MessageBox(LocalizeTextMessage(message_id), vcl::Application->Title(),
                                        vcl::MB_ICONQUESTION | vcl::MB_YESNOCANCEL);
}

namespace {

// Indexed by the value of TDimModifier, so the order must follow the enumeration, with
// mt_time_split as the last entry.
const char* const ModifierNames[] = {"",           "YEAR",      "QUARTER",    "MONTH", "TENDAYS",
                                     "WEEKOFYEAR", "DAYOFWEEK", "DAYOFMONTH", "DATE",  "HOUR",
                                     "MIN",        "SEC",       "TIME"};

} // namespace

std::string GetDimModifierName(TDimModifier modifier) {
    if (modifier > mt_time_split)
        throw vcl::EAssertionFailed(
            vcl::Format("The TDimModifier enum value is out of range: %d", {static_cast<int32_t>(modifier)}));
    return ModifierNames[modifier];
}

std::string GetDimModifierFormat(TDimModifier modifier) {
    switch (modifier) {
    case mt_q_split:
        return LocalizeTextMessage(TXT_C_QUARTER_FORMAT);
    case mt_t_split:
        return LocalizeTextMessage(TXT_C_TENDAYS_FORMAT);
    case mt_w_split:
        return LocalizeTextMessage(TXT_C_WEEK_FORMAT);
    default:
        return {};
    }
}

} // namespace Quorvelcube
