/*
 * Keeps one process-wide list of class references and searches it by name, ignoring case. Access
 * to the list happens under a single mutex, taken in the public functions and not in the search
 * they share. The two creation functions bypass the list and work straight on a class reference.
 */
#include "platform/classes/class_registry.h"

#include <mutex>
#include <vector>

#include "common/format.h"
#include "platform/core/exceptions.h"
#include "platform/core/messages.h"
#include "platform/sysutils/strutils.h"

namespace vcl {

namespace {
// A function-local static is built on first use, so registrations made from static initialisers in
// other files find it ready.
std::mutex& lock() {
    static std::mutex m;
    return m;
}
std::vector<TClass>& classes() {
    static std::vector<TClass> list;
    return list;
}
// The caller must hold the mutex. std::mutex is not recursive, so RegisterClass has to search
// through this and not through GetClass.
TClass find_locked(std::string_view name) {
    for (TClass c : classes())
        if (SameText(c->ClassName(), name)) return c;
    return nullptr;
}
}  // namespace

void RegisterClass(TClass cls) {
    std::lock_guard guard(lock());
    TClass existing = find_locked(cls->ClassName());
    if (existing == cls) return;
    if (existing) throw EFilerError(vorn::format_to_string(msg::SDuplicateClass, cls->ClassName().c_str()));
    classes().push_back(cls);
}

void RegisterClasses(std::initializer_list<TClass> list) {
    for (TClass c : list) RegisterClass(c);
}

void UnRegisterClass(TClass cls) {
    std::lock_guard guard(lock());
    std::erase(classes(), cls);
}

TClass GetClass(std::string_view className) {
    std::lock_guard guard(lock());
    return find_locked(className);
}

TClass FindClass(std::string_view className) {
    TClass c = GetClass(className);
    if (!c) throw EClassNotFound(vorn::format_to_string(msg::SClassNotFound, std::string(className).c_str()));
    return c;
}

TComponent* CCreateComponent(TClass componentClass, TComponent* owner) {
    return componentClass->CreateComponent(owner);
}

TObject* CCreateObject(TClass objectClass) {
    return objectClass->NewInstance();
}

}  // namespace vcl
