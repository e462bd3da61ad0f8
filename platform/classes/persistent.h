// Objects that can be assigned to one another and stored in component streams.
#pragma once

#include <string>

#include "platform/core/exceptions.h"
#include "platform/core/object.h"

namespace vcl {

class TFiler;

class TPersistent : public TObject {
    VCL_CLASS(TPersistent, TObject)
public:
    // Copies source into this object. The default asks the source to assign
    // itself (AssignTo); when neither side knows the other, EConvertError
    // "Cannot assign a <source class or nil> to a <this class>".
    virtual void Assign(TPersistent* source);
    // The object's owner for name paths and streaming; none by default.
    virtual TPersistent* GetOwner() const { return nullptr; }
    // "<owner's name path>.<class name>", or the class name alone.
    virtual std::string GetNamePath() const;
    // Declares properties that are not published (filer->DefineProperty);
    // called by the filers.
    virtual void DefineProperties(TFiler* filer);

protected:
    virtual void AssignTo(TPersistent* dest);
    [[noreturn]] void AssignError(TPersistent* source);
};

}  // namespace vcl
