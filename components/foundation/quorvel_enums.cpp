/*
 * Creates components and objects from a class known at run time, and reads numbers from text
 * without throwing on malformed input.
 */
#include "components/foundation/quorvel_enums.h"

#include "platform/sysutils/floattext.h"

namespace Quorvelenums {

vcl::TComponent* CCreateComponent(vcl::TClass componentClass, vcl::TComponent* owner) {
    return componentClass->CreateComponent(owner);
}

vcl::TObject* CCreateObject(vcl::TClass objectClass) {
    return objectClass->NewInstance();
}

bool CStringToDouble(const std::string& text, double* value) {
    double v = 0;
    if (!vcl::TryStrToFloat(text, v)) return false;
    *value = v;
    return true;
}

double CStringToDoubleDef(const std::string& text, double default_value) {
    // The default goes in first and survives a failed read, because CStringToDouble writes only on
    // success.
    double v = default_value;
    CStringToDouble(text, &v);
    return v;
}

} // namespace Quorvelenums
