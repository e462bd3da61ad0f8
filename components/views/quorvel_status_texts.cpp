/*
 * Turns a calculation status code into display text through a chain of stylesheets. A lookup
 * climbs from parent to parent while the current object defers, then reads one slot of that
 * object's 14-entry table, or the message catalogue if it has no table. code2index() maps codes to
 * slots for both reads and writes and rejects unknown codes. The own table is created on demand by
 * ensure_texts(), and changes that alter the object's own answers are announced through the
 * stylesheet.
 */
#include "components/views/quorvel_status_texts.h"

#include "components/foundation/message_ids.h"
#include "components/foundation/olap_exceptions.h"
#include "components/foundation/text_messages.h"
#include "components/views/quorvel_builtin_styles.h"
#include "components/views/quorvel_stylesheet.h"
#include "platform/core/exceptions.h"
#include "platform/sysutils/format.h"

namespace Quorvelcube {

TQuorvelStatusTexts::TQuorvelStatusTexts(TQuorvelStylesheet* stylesheet, bool use_parent)
    : stylesheet_(stylesheet), use_parent_(use_parent) {
    if (!stylesheet) NullArgument();
    if (!use_parent) {
        // Filled from the catalogue directly, not through ensure_texts(), which would look up the
        // built-in registry. Slots follow code2index(): 0 is the general error, code -7 goes to
        // slot 7, and slot 13 holds the abort text.
        texts_ = std::make_unique<TTexts>();
        (*texts_)[0] = default_text(cscGeneralErr);
        for (int32_t code = -12; code <= -1; ++code) (*texts_)[size_t(-code)] = default_text(code);
        (*texts_)[13] = default_text(1);
    }
}

void TQuorvelStatusTexts::DeclareProperties(vcl::TPropertyBuilder<TQuorvelStatusTexts>& b) {
    struct Entry {
        const char* name;
        TCalcStatusCode code;
    };
    // Code 1 represents the whole abort range here: writing UserAbort through it changes slot 13,
    // which code 500 reads too.
    static const Entry entries[] = {{"InvalidDim", -12}, {"DimNdxRange", -11}, {"InvalidFact", -10},
                                    {"NodeNdxRange", -9}, {"FPValRange", -8},  {"FPDomain", -7},
                                    {"FPError", -6},      {"InfPositive", -5}, {"InfNegative", -4},
                                    {"NullValue", -3},    {"NoDataPoint", -1}, {"GeneralErr", cscGeneralErr},
                                    {"UserAbort", 1}};
    for (const Entry& e : entries) {
        // The closures below outlive this loop pass, so they capture the code by value.
        const TCalcStatusCode code = e.code;
        b.string(
             e.name, [code](const TQuorvelStatusTexts& t) { return t.get_status_text(code); },
             [code](TQuorvelStatusTexts& t, const std::string& s) { t.set_status_text(code, s); })
            .stored([code](const TQuorvelStatusTexts& t) { return t.store_status_text(code); });
    }
    b.boolean("UseParentStatusText", &TQuorvelStatusTexts::get_use_parent, &TQuorvelStatusTexts::set_use_parent)
        .defaults(true);
}

vcl::TPersistent* TQuorvelStatusTexts::GetOwner() const {
    return stylesheet_;
}

// Examples: 1 and 500 give 13, cscGeneralErr gives 0, -12 gives 12. Zero and -13 fail the range
// check and raise.
int32_t TQuorvelStatusTexts::code2index(TCalcStatusCode code) {
    if (code >= 1 && code <= 1999999999) return 13;
    if (code == cscGeneralErr) return 0;
    CheckRange(code, -12, -1, ERR_CALC_STATUS_RANGE);
    return -code;
}

// The code is validated before a message id is built from it. The table codes are negative, so
// their ids lie just below the base: -3 reads TXT_CALC_STATUS_CODES - 3.
std::string TQuorvelStatusTexts::default_text(TCalcStatusCode code) {
    const int32_t index = code2index(code);
    if (index == 0) return LocalizeTextMessage(TXT_CALC_STATUS_GERR);
    if (index == 13) return LocalizeTextMessage(TXT_CALC_STATUS_ABORT);
    return LocalizeTextMessage(TXT_CALC_STATUS_CODES + code);
}

bool TQuorvelStatusTexts::is_builtin() const {
    // Asked while the registry is being made, too: no lookup through it.
    return dynamic_cast<TQuorvelBuiltinStylesheet*>(stylesheet_) != nullptr;
}

// The flag may be set on the built-in object too, but it is ignored there; this is what ends the
// climb in get_status_text().
bool TQuorvelStatusTexts::get_use_parent() const {
    return use_parent_ && !is_builtin();
}

void TQuorvelStatusTexts::set_use_parent(bool value) {
    if (value == use_parent_) return;
    // Runs before the flag is cleared, so an exception leaves the object still deferring. A table
    // made earlier is kept, even while the parent is in use, and comes back into effect here.
    if (!value) ensure_texts();
    use_parent_ = value;
    changed();
}

TQuorvelStatusTexts* TQuorvelStatusTexts::get_parent_texts() const {
    TQuorvelStylesheet* base = stylesheet_->get_base_stylesheet();
    // A stylesheet without a base falls back to the built-in one; for the built-in itself this can
    // yield the very same object.
    if (!base) base = TQuorvelBuiltinStyles::Self().stylesheet();
    return base->StatusTexts();
}

std::string TQuorvelStatusTexts::get_status_text(TCalcStatusCode code) const {
    const TQuorvelStatusTexts* texts = this;
    // The chain ends at the built-in stylesheet, which never defers; the
    // bound guards against a tree that is being taken apart.
    for (int depth = 0; texts->get_use_parent() && depth < 1000; ++depth) {
        TQuorvelStatusTexts* parent = texts->get_parent_texts();
        if (parent == texts) break;
        texts = parent;
    }
    const int32_t index = code2index(code);
    // An object can answer for itself and yet have no table, for instance after Assign() from such
    // an object; the catalogue then supplies the text.
    const std::string text = texts->texts_ ? (*texts->texts_)[size_t(index)] : default_text(code);
    // Only the abort text is a format: "#ABRT(%d)" with code 7 becomes "#ABRT(7)". A percent sign
    // in another slot is returned literally, and an abort text that cannot be formatted is shown
    // as it stands.
    if (index != 13 || text.find('%') == std::string::npos) return text;
    try {
        return vcl::Format(text, {vcl::TVarRec(code)});
    } catch (const vcl::EConvertError&) {
        return text;
    }
}

void TQuorvelStatusTexts::set_status_text(TCalcStatusCode code, const std::string& text) {
    TTexts& texts = ensure_texts();
    texts[size_t(code2index(code))] = text;
    // There is no comparison with the old text, so setting the same text again announces too.
    if (!get_use_parent()) changed();
}

bool TQuorvelStatusTexts::store_status_text(TCalcStatusCode code) const {
    // Called only for its range check, so that an unknown code raises even where the answer would
    // be false.
    code2index(code);
    if (get_use_parent() || !texts_) return false;
    TQuorvelStatusTexts* builtin = TQuorvelBuiltinStyles::Self().stylesheet()->StatusTexts();
    if (builtin == this) return false;
    return get_status_text(code) != builtin->get_status_text(code);
}

TQuorvelStatusTexts::TTexts& TQuorvelStatusTexts::ensure_texts() {
    if (!texts_) {
        // A new table starts as a copy of the built-in texts, not of those the parent currently
        // shows. The returned reference is valid until Assign() drops the table.
        TQuorvelStatusTexts* builtin = TQuorvelBuiltinStyles::Self().stylesheet()->StatusTexts();
        texts_ = std::make_unique<TTexts>();
        if (builtin != this && builtin->texts_) *texts_ = *builtin->texts_;
    }
    return *texts_;
}

// Expects a non-null source. If the source has no table, the texts already held stay unchanged.
void TQuorvelStatusTexts::assign_texts_from(const TQuorvelStatusTexts* other) {
    if (!texts_) texts_ = std::make_unique<TTexts>();
    if (other->texts_) *texts_ = *other->texts_;
}

void TQuorvelStatusTexts::Assign(vcl::TPersistent* source) {
    if (source == this) return;
    if (!source) {
        use_parent_ = true;
        texts_.reset();
        return;
    }
    auto* other = dynamic_cast<TQuorvelStatusTexts*>(source);
    if (!other) {
        TWRefPersistent::Assign(source);
        return;
    }
    // Copies the raw flag, not the get_use_parent() answer. A source without a table makes this
    // object drop its own, so that old texts do not survive the assignment.
    use_parent_ = other->use_parent_;
    if (other->texts_)
        assign_texts_from(other);
    else
        texts_.reset();
}

void TQuorvelStatusTexts::changed() {
    stylesheet_->changed();
}

} // namespace Quorvelcube
