// Components: named, owned objects that form trees and are stored in
// component streams.
//
// An owner frees what it owns, last inserted first. Removal notices
// (Notification with opRemove) go to the owner, which passes them on to its
// whole owned tree, and to every free-notification client; they are sent
// while the dying component still answers its real class.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/classes/persistent.h"
#include "platform/core/set.h"
#include "platform/core/typinfo.h"

namespace vcl {

class TReader;
class TWriter;

enum TComponentStateFlag : uint8_t {
    csLoading, csReading, csWriting, csDestroying, csDesigning, csAncestor,
    csUpdating, csFixups, csFreeNotification, csInline, csDesignInstance
};
VCL_ENUM(TComponentStateFlag, csLoading, csReading, csWriting, csDestroying, csDesigning, csAncestor, csUpdating,
         csFixups, csFreeNotification, csInline, csDesignInstance)
using TComponentState = Set<TComponentStateFlag, uint16_t>;

enum TComponentStyleFlag : uint8_t { csInheritable, csCheckPropAvail, csSubComponent, csTransient };
VCL_ENUM(TComponentStyleFlag, csInheritable, csCheckPropAvail, csSubComponent, csTransient)
using TComponentStyle = Set<TComponentStyleFlag, uint8_t>;

enum TOperation : uint8_t { opInsert, opRemove };

using TGetChildProc = std::function<void(TComponent* child)>;

class TComponent : public TPersistent {
    VCL_CLASS(TComponent, TPersistent)
public:
    // Inserts the component into the owner's list (opInsert reaches the owner
    // from AfterConstruction, so only for components made with Create).
    explicit TComponent(TComponent* owner = nullptr);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    void AfterConstruction() override;
    void BeforeDestruction() override;
    // Marks this component and its owned tree as being destroyed.
    void Destroying();
    // Frees every owned component, last first.
    void DestroyComponents();

    TComponent* Owner() const noexcept { return owner_; }
    int ComponentCount() const noexcept { return static_cast<int>(components_.size()); }
    // EListError "List index %d is out of range." outside 0..count-1.
    TComponent* Components(int index) const;
    int ComponentIndex() const;
    void SetComponentIndex(int index);
    // Compared without regard to ASCII case; null for an empty name.
    TComponent* FindComponent(std::string_view name) const;
    // EComponentError when the owner already has a component of that name.
    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);

    const std::string& Name() const noexcept { return name_; }
    // EComponentError "'%s' is not a valid component name" or "A component
    // named %s already exists".
    virtual void SetName(const std::string& newName);
    int32_t Tag() const noexcept { return tag_; }
    void SetTag(int32_t tag) noexcept { tag_ = tag; }
    TComponentState ComponentState() const noexcept { return state_; }
    TComponentStyle ComponentStyle() const noexcept { return style_; }
    // A sub-component is stored inside its holder, not by reference.
    void SetSubComponent(bool value);
    // Left (low word) and Top (high word) of a design position.
    int32_t DesignInfo() const noexcept { return design_info_; }
    void SetDesignInfo(int32_t value) noexcept { design_info_ = value; }

    // Asks for a removal notice when `component` is destroyed (both ways).
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

    virtual TComponent* GetParentComponent() const { return nullptr; }
    virtual bool HasParent() const { return false; }
    virtual void SetParentComponent(TComponent*) {}
    // The components written as children of this one (none by default).
    virtual void GetChildren(const TGetChildProc& proc, TComponent* root);
    virtual TComponent* GetChildOwner() { return nullptr; }
    virtual TComponent* GetChildParent() { return this; }
    virtual void SetChildOrder(TComponent*, int) {}

    virtual void Loaded();
    virtual void Notification(TComponent* component, TOperation operation);
    virtual void ReadState(TReader* reader);
    virtual void WriteState(TWriter* writer);
    virtual void ValidateRename(TComponent* component, const std::string& curName, const std::string& newName);

    std::string GetNamePath() const override { return name_; }
    TPersistent* GetOwner() const override { return owner_; }
    // "Left" and "Top" of the design position, written when they differ from
    // the ancestor's (or from 0).
    void DefineProperties(TFiler* filer) override;

    void SetDesigning(bool value, bool setChildren = true);
    void SetInline(bool value);
    void SetAncestor(bool value);
    void Updating() { state_ << csUpdating; }
    void Updated() { state_ >> csUpdating; }

    static void DeclareProperties(TPropertyBuilder<TComponent>& b);

protected:
    void ChangeName(const std::string& newName) { name_ = newName; }
    TComponentState state_;
    TComponentStyle style_{csInheritable};

private:
    friend class TReader;
    friend class TWriter;
    void insert(TComponent* c);
    void remove(TComponent* c);
    void remove_notification(TComponent* c);

    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;
    std::vector<TComponent*> free_notifies_;
    std::string name_;
    int32_t tag_ = 0;
    int32_t design_info_ = 0;
    bool insert_pending_ = false;
};

}  // namespace vcl
