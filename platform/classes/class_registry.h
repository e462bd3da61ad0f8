// The process-wide registry of classes that component streams name.
#pragma once

#include <initializer_list>
#include <string_view>

#include "platform/core/object.h"

namespace vcl {

// Registering a class again is allowed; another class under a registered
// name raises EFilerError "A class named %s already exists".
void RegisterClass(TClass cls);
void RegisterClasses(std::initializer_list<TClass> classes);
void UnRegisterClass(TClass cls);
// Null when not registered (case-insensitive names).
TClass GetClass(std::string_view className);
// EClassNotFound "Class %s not found" when not registered.
TClass FindClass(std::string_view className);

// Creates a component of the class through its virtual constructor.
TComponent* CCreateComponent(TClass componentClass, TComponent* owner);
// An instance of the class built by its default constructor only.
TObject* CCreateObject(TClass objectClass);

}  // namespace vcl
