// Cube fields: the field items of cubes, slices and views that carry an
// engine number, an optional caption and a weak link to the field of the
// same name one level up (view -> slice -> cube). TFactField is the base of
// the fact-like fields, TDimField of the dimension-like ones, which show
// their values through a display format. Also the typed field collections.
#pragma once

#include <cstdint>
#include <string>

#include "components/cube/olap_fields.h"
#include "components/cube/quorvel_datatypes.h"
#include "platform/data/db.h"
#include "platform/variant/variant.h"

namespace Quorvelcube {

class TCubeField : public TOLAPFieldItem {
    VCL_CLASS(TCubeField, TOLAPFieldItem)
public:
    // Joins the collection; no parent link, number -1, no caption.
    explicit TCubeField(vcl::TCollection* collection);

    // The name, and from a cube field also its own caption.
    void assign(vcl::TPersistent* source) override;
    // CheckFieldName: blank, invalid and too long names are refused.
    void validate_name(const std::string& name) override;
    // Drops the parent link and the number.
    void name_changed() override;

    virtual bool IsBase() const { return false; }
    // The engine number (dimension or fact), -1 while unbound.
    virtual int32_t no() const { return FNo; }
    void set_no(int32_t number) noexcept { FNo = number; }
    virtual std::string get_sourcename() const { return {}; }
    virtual vcl::TFieldType get_db_field_type() const = 0;
    virtual TOLAPFieldType get_field_type() const;
    // Null when unlinked or when the linked field was destroyed.
    virtual TCubeField* get_parent_item() const;
    virtual void set_parent_item(TCubeField* field);

    // The first non-empty own caption from this field up its parent links.
    std::string get_caption() const;
    // Reports 256 (after the fact only) when the own caption changes.
    void set_caption(const std::string& caption);
    bool store_caption() const noexcept { return !FCaption.empty(); }
    const std::string& own_caption() const noexcept { return FCaption; }
    // The caption, else the field name.
    std::string get_display_label() const;

    // EInvalidOperation "Field has no parent.".
    [[noreturn]] static void bad_parent();

    static void DeclareProperties(vcl::TPropertyBuilder<TCubeField>& b);

protected:
    TWeakReference<TCubeField> FParent;
    int32_t FNo = -1;
    std::string FCaption;
};

class TFactField : public TCubeField {
    VCL_CLASS(TFactField, TCubeField)
public:
    using TCubeField::TCubeField;
    // Announces 129 to the collection before the field goes.
    ~TFactField() override;
    // ftCurrency: fact values are floating-point numbers.
    vcl::TFieldType get_db_field_type() const override { return vcl::ftCurrency; }
};

class TDimField : public TCubeField {
    VCL_CLASS(TDimField, TCubeField)
public:
    using TCubeField::TCubeField;
    // Announces 130 to the collection before the field goes.
    ~TDimField() override;

    // Also the format and its text flag of a dimension field (no report).
    void assign(vcl::TPersistent* source) override;

    const std::string& Format() const noexcept { return FFormat; }
    // When it changes: the text flag (check_format_string), the format and a
    // report of 256.
    void set_format(const std::string& format);
    virtual bool format_as_string() const { return FFormatAsText; }

    // The value as text by the class library's conversion.
    virtual std::string GetMapped(const vcl::Variant& value);
    // Without a format GetMapped; with a text format the format over the
    // mapped text; for date and time fields FormatDateTime; otherwise the
    // format over the value (DisplayFormatArg). The format is only ever
    // applied through the type-checked Format and FormatDateTime: one that
    // does not fit the value raises EConvertError naming the format.
    virtual std::string GetDisplayText(const vcl::Variant& value);

    static void DeclareProperties(vcl::TPropertyBuilder<TDimField>& b);

protected:
    std::string FFormat;
    bool FFormatAsText = false;
};

// The field collections whose items are cube fields.
class TOLAPCubeFields : public TOLAPFields {
    VCL_CLASS(TOLAPCubeFields, TOLAPFields)
public:
    // EInvalidOperation "The collection cannot contain items of this type"
    // unless itemClass derives from TCubeField.
    TOLAPCubeFields(vcl::TPersistent* owner, vcl::TClass itemClass, const std::string& pattern,
                    TFieldsChangeEvent callback);
    static void check_fieldtype(vcl::TClass itemClass);

    TCubeField* Items(int index) const { return static_cast<TCubeField*>(TOLAPFields::Items(index)); }
    TCubeField* Find(const std::string& name, bool raise = false) const {
        return static_cast<TCubeField*>(TOLAPFields::Find(name, raise));
    }
    // Links every item, last first, to the item of its name in parent (none
    // when absent); without a parent every link is dropped.
    virtual void reset_parent(TOLAPFields* parent);
};

// Typed access to a field collection of Item owned by an Owner.
template <class Item, class Owner, class Base = TOLAPFields> class TOLAPFieldsBase : public Base {
public:
    TOLAPFieldsBase(vcl::TPersistent* owner, const std::string& pattern, TFieldsChangeEvent callback)
        : Base(owner, Item::StaticClass(), pattern, std::move(callback)) {}
    // Items of item_class, a class derived from Item (a descendant collection
    // checks that).
    TOLAPFieldsBase(vcl::TPersistent* owner, vcl::TClass item_class, const std::string& pattern,
                    TFieldsChangeEvent callback)
        : Base(owner, item_class, pattern, std::move(callback)) {}

    Item* Items(int index) const { return static_cast<Item*>(TOLAPFields::Items(index)); }
    Item* Find(const std::string& name, bool raise = false) const {
        return static_cast<Item*>(TOLAPFields::Find(name, raise));
    }
    Item* add(const std::string* name) { return static_cast<Item*>(TOLAPFields::add(name)); }
    Item* add(const std::string& name) { return add(&name); }
    Item* Insert(int index) { return static_cast<Item*>(TOLAPFields::Insert(index)); }
    // The owner, when it is an Owner.
    Owner* site() const { return dynamic_cast<Owner*>(this->GetOwner()); }
};

template <class Item, class Owner> using TOLAPCubeFieldsBase = TOLAPFieldsBase<Item, Owner, TOLAPCubeFields>;

} // namespace Quorvelcube
