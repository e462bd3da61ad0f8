// The texts a stylesheet shows for calculation statuses that are not a
// number ("#N/A", "#NULL", "#DIM", ...). By default a stylesheet uses the
// texts of its base stylesheet, up to the built-in stylesheet, whose texts
// are the catalogue defaults and which always answers by itself.
//
// Codes with an entry: -12 .. -1, 2000000000 (general error) and the
// user's abort codes 1 .. 1999999999, which share one text formatted with
// the code ("#ABRT(%d)"). Any other code raises EOLAPOutOfRange 317.
//
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "components/foundation/weak_ref.h"
#include "components/formula/quorvel_calc.h"

namespace Quorvelcube {

class TQuorvelStylesheet;

class TQuorvelStatusTexts : public TWRefPersistent {
    VCL_CLASS(TQuorvelStatusTexts, TWRefPersistent)
public:
    static constexpr int32_t Count = 14;
    using TTexts = std::array<std::string, Count>;

    // EOLAPValueError 21 for a null stylesheet. Without use_parent the
    // object gets the default texts at once.
    TQuorvelStatusTexts(TQuorvelStylesheet* stylesheet = nullptr, bool use_parent = true);

    // From another status-texts object (use-parent and texts), from null
    // (use-parent, no texts); anything else: the class library's error.
    // Announces nothing.
    void Assign(vcl::TPersistent* source) override;
    vcl::TPersistent* GetOwner() const override;

    static int32_t code2index(TCalcStatusCode code);
    // The catalogue default of a code.
    static std::string default_text(TCalcStatusCode code);

    // Never for the built-in stylesheet's object.
    bool get_use_parent() const;
    void set_use_parent(bool value);
    TQuorvelStatusTexts* get_parent_texts() const;
    std::string get_status_text(TCalcStatusCode code) const;
    // Stored in the own table; takes effect (and announces) only once the
    // object does not use its parent's texts.
    void set_status_text(TCalcStatusCode code, const std::string& text);
    // Own texts that differ from the built-in ones.
    bool store_status_text(TCalcStatusCode code) const;
    TTexts& ensure_texts();
    void assign_texts_from(const TQuorvelStatusTexts* other);
    bool has_texts() const noexcept { return texts_ != nullptr; }
    void changed();

    static void DeclareProperties(vcl::TPropertyBuilder<TQuorvelStatusTexts>& b);

private:
    bool is_builtin() const;

    TQuorvelStylesheet* stylesheet_;
    std::unique_ptr<TTexts> texts_;
    bool use_parent_;
};

} // namespace Quorvelcube
