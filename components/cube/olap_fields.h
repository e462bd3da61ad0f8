// Field items and field collections: every named list of the component
// layer (dimensions, base facts, facts, dimension aggregators, context
// constants and functions, slice and view fields, styles).
//
// Names are trimmed and unique within a collection, compared byte by byte
// (Amount and amount are two names), and found through a sorted name map.
// An item that joins without a name gets one from the collection's pattern
// ("FIELD%.03d" unless the collection has its own).
//
// The owner hears every change through the collection's change callback:
// once before (changing, so it can refuse or close itself) and once after
// (on_changed), with a change kind. Changes made inside an update bracket
// are reported once, when the outermost bracket closes, with the union of
// their kinds and the batch bit. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "components/foundation/quorvel_enums.h"
#include "components/foundation/weak_ref.h"

namespace vcl {
class TComponent;
class TStrings;
} // namespace vcl

namespace Quorvelcube {

// Change kinds (bit sets). Bits: 0x01 facts, 0x02 dimensions, 0x08 a move,
// 0x10 source fields, 0x20 cleared, 0x40 an item joined, 0x80 an item left
// (0xC0 both: a rename), 0x100 display.
enum : uint32_t {
    ckFacts = 0x01,
    ckDims = 0x02,
    ckMove = 0x08,
    ckSource = 0x10,
    ckCleared = 0x20,
    ckJoined = 0x40,
    ckLeft = 0x80,
    ckRenamed = 0xC0,
    ckDisplay = 0x100,

    ckItemJoin = 0x53,
    ckItemLeave = 0x93,
    ckClear = 0xB3,
    ckRename = 0xD3,
    ckFactDestroyed = 0x81,
    ckDimDestroyed = 0x82,
    ckBaseFactMove = 0x18,
    ckSourceAggregator = 0x10,
    ckDefinition = 0x01,
    ckEverything = 0x0FFFFFFF,
    // Marks a report collected in an update bracket; ignored wherever a
    // kind is tested for being empty.
    ckBatch = 0x40000000,
    ckNotBatch = 0xBFFFFFFF,
};

class TOLAPFields;

// Called with the collection, the change kind and whether the change is
// still to come.
using TFieldsChangeEvent = std::function<void(vcl::TObject* sender, uint32_t kind, bool before)>;

// Whether a component is being loaded: a component of the library by its own
// state or its owner's, any other by its class-library loading flag. False
// for null.
bool is_loading_component(const vcl::TComponent* component);

class TOLAPFieldItem : public TWRefCollectionItem {
    VCL_CLASS(TOLAPFieldItem, TWRefCollectionItem)
public:
    // Empty name, then joins the collection (may be null).
    explicit TOLAPFieldItem(vcl::TCollection* collection);
    // Leaves the collection (announced and reported as a leave).
    ~TOLAPFieldItem() override;

    // Nothing for itself; otherwise the collection announces a rename (211)
    // and assign runs inside an update bracket.
    void Assign(vcl::TPersistent* source) override;
    std::string DisplayName() const override { return FFieldName; }

    const std::string& FieldName() const noexcept { return FFieldName; }
    // Trims the name; nothing when it is the current one; validate_name
    // (which raises for a refused name), then a rename announced and
    // reported (211). EOLAPFieldError 31 when another item of the collection
    // has the name. The old name stays on failure.
    void set_name(const std::string& name);
    // Moves the item into another collection (null: out of any). An item
    // without a name receives the new collection's next default name.
    // EOLAPFieldError 31 when the new collection holds its name,
    // EInvalidOperation when the collection is no field collection; the
    // item then stays where it was.
    void set_collection(vcl::TCollection* collection);
    // The collection, when it is a field collection.
    TOLAPFields* fields() const noexcept;

    // A field item: its name; anything else: the class library's assignment.
    virtual void assign(vcl::TPersistent* source);
    // EOLAPFieldError 33 for an empty name.
    virtual void validate_name(const std::string& name);
    virtual void name_changed() {}

    // The owner of the item's collection; EOLAPFieldError 40 when the item
    // has no collection or the collection no owner.
    vcl::TPersistent* GetSafeOwner() const;
    // GetSafeOwner as a Site; null when the owner is of another class.
    template <class Site> Site* GetSafeSite() const { return dynamic_cast<Site*>(GetSafeOwner()); }

    static void DeclareProperties(vcl::TPropertyBuilder<TOLAPFieldItem>& b);

protected:
    std::string FFieldName;
};

class TOLAPFields : public TWRefOwnedCollection {
    VCL_CLASS(TOLAPFields, TWRefOwnedCollection)
public:
    // An update bracket: BeginUpdate, and the silence count raised by the
    // share while it lasts (a share of 1 keeps the changes inside from being
    // announced before they happen). The collection may be null.
    class Updating {
    public:
        Updating(TOLAPFields* fields, int32_t share = 0);
        ~Updating() noexcept(false);
        Updating(const Updating&) = delete;
        Updating& operator=(const Updating&) = delete;
        // Raises the share (and the silence count) by one more.
        void add_share();

    private:
        TOLAPFields* fields_;
        int32_t share_;
        int exceptions_;
    };

    // The move count raised while an item moves.
    class UpdatingBase {
    public:
        explicit UpdatingBase(TOLAPFields* fields);
        ~UpdatingBase();
        UpdatingBase(const UpdatingBase&) = delete;
        UpdatingBase& operator=(const UpdatingBase&) = delete;

    private:
        TOLAPFields* fields_;
    };

    // itemClass must derive from TOLAPFieldItem (EInvalidOperation "The
    // collection cannot contain items of this type"). An empty pattern means
    // "FIELD%.03d"; a pattern that does not number its items (formatting it
    // with 1 and 0, and with 999 and 998, must give different texts) raises
    // EOLAPFieldError 39.
    TOLAPFields(vcl::TPersistent* owner, vcl::TClass itemClass, const std::string& pattern,
                TFieldsChangeEvent callback);
    // Announces and reports nothing more, then frees every item.
    ~TOLAPFields() override;

    // Nothing for itself; otherwise announces 0x0FFFFFFF, then assign inside
    // an update bracket.
    void Assign(vcl::TPersistent* source) override;
    // The class library's collection assignment.
    virtual void assign(vcl::TPersistent* source);

    TOLAPFieldItem* Items(int index) const {
        return static_cast<TOLAPFieldItem*>(TWRefOwnedCollection::Items(index));
    }
    // -1 for null and for an item of another collection.
    int IndexOf(const vcl::TCollectionItem* item) const noexcept;

    // Without the class library's count: the first bracket resets the
    // pending kinds to the batch bit; the last one reports them.
    void BeginUpdate() override;
    void EndUpdate() override;

    // Announces 179, then do_clear inside a silenced bracket: one report of
    // 0x40000093 when anything was removed.
    void Clear();
    virtual void do_clear();
    TOLAPFieldItem* Insert(int index);
    // Null for the empty name; EOLAPFieldError 38 with raise.
    TOLAPFieldItem* Find(const std::string& name, bool raise = false) const;
    // Announces 83, then creates an item at the end (with a default name)
    // and gives it the name when one is passed; on failure the new item is
    // destroyed and the error goes on.
    TOLAPFieldItem* add(const std::string* name);
    TOLAPFieldItem* add(const std::string& name) { return add(&name); }
    // The component up the owner chain (through owning collections), or null.
    vcl::TComponent* get_owner_component() const;

    // Announces a change before it happens (silent while the silence count
    // is not 0 or the owner component loads).
    void changing(uint32_t kind);
    virtual void on_changing(uint32_t kind);
    // Reports a change after it happened (collected inside a bracket).
    virtual void on_changed(uint32_t kind);

    // Assign of source to the item at index, inside an update bracket.
    void set_item(int index, vcl::TCollectionItem* source);
    // Appends every item's name in index order.
    void GetFieldNames(vcl::TStrings* list) const;

    bool sorted() const noexcept { return sorted_; }
    // On: the items take name order (byte-wise); off: the order stays.
    void set_sorted(bool value);

    // Takes the item's current name out of the name map (31 when another
    // item has the new name); an empty new name reports the leave (147).
    void renaming(TOLAPFieldItem* item, const std::string& new_name);
    // Enters the item's name; a sorted collection moves the item into place.
    void renamed(TOLAPFieldItem* item);

    const std::string& pattern() const noexcept { return pattern_; }
    // The next default name: the pattern with n from the item count up,
    // the first that no item has.
    std::string default_name() const;

    const TFieldsChangeEvent& change_event() const noexcept { return callback_; }
    void set_change_event(TFieldsChangeEvent callback) { callback_ = std::move(callback); }
    uint32_t pending_kinds() const noexcept { return pending_; }
    void set_pending_kinds(uint32_t kinds) noexcept { pending_ = kinds; }
    int32_t update_count() const noexcept { return update_count_; }
    int32_t move_count() const noexcept { return move_count_; }
    int32_t silence_count() const noexcept { return silence_count_; }
    bool updating() const noexcept { return update_count_ > 0 || UpdateCount() > 0; }

protected:
    // Destroys every item with nothing announced or reported; collections
    // whose items call back into them run it from their own destructor.
    void free_items() noexcept;

private:
    friend class TOLAPFieldItem;
    bool owner_loading() const;

    std::unique_ptr<std::map<std::string, TOLAPFieldItem*>> names_;
    TFieldsChangeEvent callback_;
    std::string pattern_;
    uint32_t pending_ = 0;
    int32_t update_count_ = 0;
    int32_t move_count_ = 0;
    int32_t silence_count_ = 0;
    bool sorted_ = false;
    bool destroying_ = false;
};

// Kinds of field names (GetFieldNameKind).
enum : uint8_t {
    fnkBlank = 1,
    fnkInvalid = 2,
    fnkTooLong = 4,
    fnkIdentifier = 8,
    fnkOther = 0x10,
};
inline constexpr int32_t MaxFieldNameLength = 253;

// Blank (only bytes 1..32, or nothing), invalid (a leading or trailing byte
// 1..32, a control byte, '{', '}' or '.' inside), an identifier, or any
// other text; an identifier or other text beyond 253 bytes is too long.
uint8_t GetFieldNameKind(const std::string& name) noexcept;
// EOLAPFieldError 33 for a blank name, 32 for an invalid one, 34 (with 253)
// for one too long.
void CheckFieldName(const std::string& name);

// Whether a collection may be rebuilt: flags 2 no (IDNO), flags without 1 or
// an empty collection yes (IDYES); otherwise the question of message_id is
// put to the application's message box (a batch run answers yes) and its
// answer returned (IDYES, IDNO or IDCANCEL).
int QueryReplaceFields(const TOLAPFields* fields, uint8_t flags, int32_t message_id);

// "YEAR", "QUARTER", ...; "" for mt_none. EAssertionFailed "The TDimModifier
// enum value is out of range: %d" outside 0..12.
std::string GetDimModifierName(Quorvelenums::TDimModifier modifier);
// The localised display format of a modifier ("Quarter %d", "%d ten-days",
// "%d week"); "" for the others and for values out of range.
std::string GetDimModifierFormat(Quorvelenums::TDimModifier modifier);

} // namespace Quorvelcube
