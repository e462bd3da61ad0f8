// Design descriptors of field items: which values the SrcName or FieldName
// property of a field item may take (dataset fields, cube dimensions, facts,
// base facts), for designers and property editors. They read the component
// model and change nothing.
#pragma once

#include <string>

namespace vcl {
class TStrings;
}

namespace Quorvelcube {

class TOLAPFieldItem;
class TCubeBaseFact;
class TCubeFact;
class TCubeDim;
class TSliceDim;
class TViewFact;
class TDimAggr;

class TOLAPFieldsDesignDescriptor {
public:
    virtual ~TOLAPFieldsDesignDescriptor() = default;

    // Clears the list and fills it with the candidates for the property
    // "SrcName" (only for cube fields) or "FieldName"; any other property
    // name leaves it empty. With unique, names that items of the item's
    // collection already use are left out (the item's own too).
    // EOLAPValueError 21 for a null list; EOLAPFieldError 40 for an item
    // that needs a site (a cube, slice or view) and lies outside a
    // collection with an owner (the list is cleared first); the class
    // library's errors of a dataset reporting its fields pass unchanged.
    virtual void GetPossibleValues(const std::string& property, TOLAPFieldItem* item, bool unique,
                                   vcl::TStrings* list);
    // Add to the list; the base descriptor adds nothing.
    virtual void GetPossibleFieldNames(TOLAPFieldItem* item, vcl::TStrings* list);
    virtual void GetPossibleSrcNames(TOLAPFieldItem* item, vcl::TStrings* list);

    // GetPossibleValues of the descriptor of the item's class (a base fact,
    // cube fact, cube dimension, slice dimension, view fact or dimension
    // aggregator); an item of any other class, or null, changes nothing,
    // not even the list.
    static void GetValues(const std::string& property, TOLAPFieldItem* item, bool unique,
                          vcl::TStrings* list);
};

// The descriptor of one field item class; the table of what each adds is
// in field_design.cpp.
template <class T> class TOLAPFieldsDsnDescriptor : public TOLAPFieldsDesignDescriptor {
public:
    void GetPossibleFieldNames(TOLAPFieldItem* item, vcl::TStrings* list) override;
    void GetPossibleSrcNames(TOLAPFieldItem* item, vcl::TStrings* list) override;
};

extern template class TOLAPFieldsDsnDescriptor<TCubeBaseFact>;
extern template class TOLAPFieldsDsnDescriptor<TCubeFact>;
extern template class TOLAPFieldsDsnDescriptor<TCubeDim>;
extern template class TOLAPFieldsDsnDescriptor<TSliceDim>;
extern template class TOLAPFieldsDsnDescriptor<TViewFact>;
extern template class TOLAPFieldsDsnDescriptor<TDimAggr>;

} // namespace Quorvelcube
