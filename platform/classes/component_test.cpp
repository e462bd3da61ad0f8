/*
 * Tests naming, ownership, removal notices, state flags, the class registry and assignment errors
 * of components. Probe components write a line to one shared log when they are destroyed and when
 * they see another component removed, so a test can compare the whole sequence. A test that checks
 * the log clears it just before the step it examines, because building the setup and earlier tests
 * may have left lines in it.
 */
#include "platform/classes/component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/classes/class_registry.h"

using namespace vcl;

namespace {

// Shared by all the tests. Probes held by TOwned are destroyed at the end of a test, after its
// last clear, and still add lines.
std::vector<std::string> log_lines;

// The destructor body runs before TComponent's destructor sends notices, so "free X" comes ahead
// of the lines that see X. Notification calls the inherited walk first, so owned components log
// before their owner.
class TProbe : public TComponent {
    VCL_CLASS(TProbe, TComponent)
public:
    using TComponent::TComponent;
    ~TProbe() override { log_lines.push_back("free " + Name()); }
    void Notification(TComponent* c, TOperation op) override {
        inherited::Notification(c, op);
        if (op == opRemove)
            log_lines.push_back(Name() + " sees " + c->Name() + (c->Is<TProbe>() ? " as TProbe" : " as other") +
                                (c->ComponentState().Contains(csDestroying) ? " dying" : ""));
    }
};

class TOtherProbe : public TProbe {
    VCL_CLASS(TOtherProbe, TProbe)
public:
    using TProbe::TProbe;
};

// The name is set after creation, so the owner's opInsert notice has already gone out with an
// empty name.
TProbe* probe(TComponent* owner, const char* name) {
    TProbe* p = Create<TProbe>(owner);
    p->SetName(name);
    return p;
}

}  // namespace

TEST(ComponentTest, NamesAreValidatedAndUniquePerOwner) {
    TOwned<TComponent> owner(Create<TComponent>());
    TProbe* a = probe(owner.get(), "Alpha");
    struct Case {
        const char* name;
        const char* message;
    };
    // The first two are not identifiers; the third collides with "Alpha", since names are compared
    // without regard to case.
    const Case cases[] = {
        {"1x", "'1x' is not a valid component name"},
        {"a b", "'a b' is not a valid component name"},
        {"ALPHA", "A component named ALPHA already exists"},
    };
    TProbe* b = probe(owner.get(), "Beta");
    for (const Case& c : cases) {
        try {
            b->SetName(c.name);
            ADD_FAILURE() << c.name;
        } catch (const EComponentError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        // Validation throws before the name is stored, so the old one remains.
        EXPECT_EQ(b->Name(), "Beta");
    }
    a->SetName("alpha");  // a new case of its own name is allowed
    b->SetName("");
    EXPECT_EQ(owner->FindComponent("ALPHA"), a);
    EXPECT_EQ(owner->FindComponent(""), nullptr);
    // Inserting a component whose name the owner already holds.
    TOwned<TProbe> stray(Create<TProbe>());
    stray->SetName("Alpha");
    // The stray has no owner, so ValidateRename looks its name up in the new owner and finds
    // "alpha". The throw precedes the insertion, which leaves Owner null.
    EXPECT_THROW(owner->InsertComponent(stray.get()), EComponentError);
    EXPECT_EQ(stray->Owner(), nullptr);
    log_lines.clear();
}

TEST(ComponentTest, OwnedComponentsAreFreedLastFirst) {
    TComponent* owner = Create<TComponent>();
    probe(owner, "First");
    probe(owner, "Second");
    probe(owner, "Third");
    log_lines.clear();
    owner->Free();
    // DestroyComponents takes from the back of the list, so the order is the reverse of creation.
    EXPECT_EQ(log_lines, (std::vector<std::string>{"free Third", "free Second", "free First"}));
}

TEST(ComponentTest, RemovalNoticesReachOwnerTreeAndClientsWithTheRealClass) {
    TOwned<TProbe> root(probe(nullptr, "Root"));
    TProbe* sibling = probe(root.get(), "Sibling");
    TOtherProbe* victim = Create<TOtherProbe>(root.get());
    victim->SetName("Victim");
    TOwned<TProbe> outsider(probe(nullptr, "Outsider"));
    // Victim has an owner and Outsider has none, so each goes into the other's notification list
    // instead of relying on a common owner.
    victim->FreeNotification(outsider.get());
    log_lines.clear();
    victim->Free();
    // Clients are told first, then the owner's tree. Sibling logs before Root because Root passes
    // the notice down before writing its own line. Victim is a TOtherProbe, and still passes as a
    // TProbe during its destruction.
    EXPECT_EQ(log_lines, (std::vector<std::string>{"free Victim", "Outsider sees Victim as TProbe dying",
                                                   "Sibling sees Victim as TProbe dying",
                                                   "Root sees Victim as TProbe dying"}));
    EXPECT_EQ(root->ComponentCount(), 1);
    EXPECT_EQ(root->Components(0), sibling);
    EXPECT_THROW(root->Components(1), EListError);
    // A client that goes first is dropped from the other's list.
    TOwned<TProbe> watched(probe(nullptr, "Watched"));
    TProbe* watcher = probe(nullptr, "Watcher");
    watched->FreeNotification(watcher);
    log_lines.clear();
    watcher->Free();
    // Only Watched made the request, yet it is told of Watcher's end, because the link works both
    // ways.
    EXPECT_EQ(log_lines, (std::vector<std::string>{"free Watcher", "Watched sees Watcher as TProbe dying"}));
    log_lines.clear();
    watched.reset();
    // No "sees" line follows: Watcher's destructor removed itself from the list, so Watched has
    // nobody left to tell.
    EXPECT_EQ(log_lines, (std::vector<std::string>{"free Watched"}));
}

TEST(ComponentTest, StateStyleAndReparenting) {
    TOwned<TComponent> a(Create<TComponent>());
    TOwned<TComponent> b(Create<TComponent>());
    TProbe* p = probe(a.get(), "P");
    p->SetSubComponent(true);
    EXPECT_TRUE(p->ComponentStyle().Contains(csSubComponent));
    b->SetDesigning(true);
    // Inserting takes p out of a's list first, then passes on b's designing flag.
    b->InsertComponent(p);
    EXPECT_EQ(p->Owner(), b.get());
    EXPECT_EQ(a->ComponentCount(), 0);
    EXPECT_TRUE(p->ComponentState().Contains(csDesigning));
    EXPECT_EQ(p->GetNamePath(), "P");
    EXPECT_EQ(p->ComponentIndex(), 0);
    // Freed by hand before b goes; the destructor takes p off b's list, so it is not freed twice.
    p->Free();
    EXPECT_EQ(b->ComponentCount(), 0);
    log_lines.clear();
}

TEST(ComponentTest, ClassRegistry) {
    EXPECT_EQ(GetClass("TProbe"), nullptr);
    RegisterClasses({TProbe::StaticClass(), TOtherProbe::StaticClass()});
    RegisterClass(TProbe::StaticClass());  // again: allowed
    // Class names are looked up without regard to case.
    EXPECT_EQ(GetClass("tprobe"), TProbe::StaticClass());
    try {
        FindClass("TNothing");
        FAIL();
    } catch (const EClassNotFound& e) {
        EXPECT_EQ(e.Message(), "Class TNothing not found");
    }
    TOwned<TComponent> owner(Create<TComponent>());
    TComponent* c = CCreateComponent(FindClass("TOtherProbe"), owner.get());
    EXPECT_EQ(c->ClassName(), "TOtherProbe");
    EXPECT_EQ(c->Owner(), owner.get());
    UnRegisterClass(TOtherProbe::StaticClass());
    EXPECT_EQ(GetClass("TOtherProbe"), nullptr);
    log_lines.clear();
}

TEST(PersistentTest, AssignErrorNamesBothClasses) {
    TOwned<TComponent> a(Create<TComponent>());
    TOwned<TProbe> b(Create<TProbe>());
    try {
        a->Assign(b.get());
        FAIL();
    } catch (const EConvertError& e) {
        // The source is named first and the target second; a null source reads as "nil", as the
        // next case shows.
        EXPECT_EQ(e.Message(), "Cannot assign a TProbe to a TComponent");
    }
    try {
        a->Assign(nullptr);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign a nil to a TComponent");
    }
    log_lines.clear();
}
