/*
 * Tests the ground rules of components: ownership, unique names, removal notices, design state,
 * binding of properties and handlers by name, checked casts and the memory stream. A probe
 * component stores the notices it gets and publishes one event and one handler, which gives the
 * binding test something to connect. Owned trees hang from a TOwned root, and several tests
 * destroy such roots in a chosen order to see what the survivors were told.
 */
#include "Classes.h"
#include "Controls.h"

#include <gtest/gtest.h>

using namespace vcl;

namespace {

// Records the notices it receives.
class TProbe : public TComponent {
    // Its definition of StaticClass below supplies the published names; the tests reach OnPing and
    // Handler through those names.
    VCL_DECLARE_CLASS(TProbe)
public:
    explicit TProbe(TComponent* owner) : TComponent(owner) {}
    void Notification(TComponent* c, TOperation op) override {
        // Calls the base first, so the probe adds its record to the normal handling instead of
        // replacing it.
        TComponent::Notification(c, op);
        if (op == TOperation::opRemove) removed.push_back(c);
        else inserted.push_back(c);
    }
    void Handler(TObject*) { ++calls; }
    std::vector<TComponent*> removed, inserted;
    int calls = 0;
    TNotifyEvent OnPing;
};

// The table is a local static, built on the first call and shared by every probe. Handler has to
// be listed as a method, or the name given to OnPing could not be resolved.
const TClassInfo& TProbe::StaticClass() {
    static const TClassInfo info =
        MakeClassInfo<TProbe, TComponent>("TProbe", {Published<TProbe>::Event("OnPing", &TProbe::OnPing)},
                                          {Published<TProbe>::Method("Handler", &TProbe::Handler)});
    return info;
}

}  // namespace

TEST(Component, OwnerDestroysWhatItOwns) {
    TOwned<TComponent> root(new TComponent(nullptr));
    auto* a = new TComponent(root.get());
    // A guard becomes null when its component dies, so the test can see the deletion without
    // touching freed memory.
    TGuard<TComponent> ga(a);
    auto* b = new TComponent(a);
    TGuard<TComponent> gb(b);
    // b belongs to a, so the root counts one component, yet destroying the root must reach b
    // through a.
    EXPECT_EQ(root->ComponentCount(), 1);
    root.reset();
    EXPECT_EQ(ga.get(), nullptr);
    EXPECT_EQ(gb.get(), nullptr);
}

TEST(Component, NamesAreIdentifiersUniqueWithoutCase) {
    TOwned<TComponent> root(new TComponent(nullptr));
    auto* a = new TComponent(root.get());
    a->SetName("Orders");
    auto* b = new TComponent(root.get());
    EXPECT_THROW(b->SetName("ORDERS"), EComponentError);
    EXPECT_THROW(b->SetName("1abc"), EComponentError);
    EXPECT_THROW(b->SetName("a b"), EComponentError);
    b->SetName("Items");
    EXPECT_EQ(root->FindComponent("orders"), a);
    EXPECT_EQ(root->FindComponent("ITEMS"), b);
    EXPECT_EQ(root->FindComponent(""), nullptr);
    // A rename must drop the old name from the lookup as well as add the new one; below, freeing b
    // must drop its name too.
    a->SetName("Customers");
    EXPECT_EQ(root->FindComponent("Orders"), nullptr);
    EXPECT_EQ(root->FindComponent("customers"), a);
    b->Free();
    EXPECT_EQ(root->FindComponent("Items"), nullptr);
    try {
        a->SetName("Bad Name");
        FAIL();
    } catch (const EComponentError& e) {
        EXPECT_NE(std::string(e.what()).find("Bad Name"), std::string::npos);
    }
}

TEST(Component, NoticesReachTheOwnersComponents) {
    TOwned<TComponent> root(new TComponent(nullptr));
    auto* probe = new TProbe(root.get());
    auto* c = new TComponent(root.get());
    // One notice, for c: the probe is not told of its own insertion.
    ASSERT_EQ(probe->inserted.size(), 1u);
    EXPECT_EQ(probe->inserted[0], c);
    c->Free();
    ASSERT_EQ(probe->removed.size(), 1u);
    EXPECT_EQ(probe->removed[0], c);
}

TEST(Component, FreeNotificationAcrossOwnersInEitherOrder) {
    TOwned<TComponent> form1(new TComponent(nullptr)), form2(new TComponent(nullptr));
    auto* probe = new TProbe(form1.get());
    auto* target = new TComponent(form2.get());
    // The two have different owners, so the probe would hear nothing of the target without asking
    // for it here.
    target->FreeNotification(probe);
    form2.reset();
    ASSERT_EQ(probe->removed.size(), 1u);
    // The watcher destroyed first leaves nothing dangling in the target.
    TOwned<TComponent> form3(new TComponent(nullptr));
    auto* t2 = new TComponent(form3.get());
    t2->FreeNotification(probe);
    form1.reset();
    form3.reset();  // must not touch the destroyed probe
}

TEST(Component, DesigningReachesOwnedComponents) {
    TOwned<TComponent> root(new TComponent(nullptr));
    auto* a = new TComponent(root.get());
    // Design state is passed down to components already owned, and b, made afterwards, takes it
    // from its owner.
    root->SetDesigning(true);
    EXPECT_TRUE(a->HasState(csDesigning));
    auto* b = new TComponent(root.get());
    EXPECT_TRUE(b->HasState(csDesigning));
}

TEST(Classes, PropertiesAndHandlersBindByName) {
    TOwned<TProbe> root(new TProbe(nullptr));
    // Property names are found without regard to case.
    auto* p = root->ClassType().FindProp("onping");
    ASSERT_NE(p, nullptr);
    // A handler is given as an object and a method name. Get returns that name again, and a name
    // the class does not publish is refused with EPropertyError.
    p->Set(*root, TMethodRef{root.get(), "Handler"});
    ASSERT_TRUE(static_cast<bool>(root->OnPing));
    root->OnPing(root.get());
    EXPECT_EQ(root->calls, 1);
    EXPECT_EQ(std::get<TMethodRef>(p->Get(*root)).Name, "Handler");
    EXPECT_THROW(p->Set(*root, TMethodRef{root.get(), "Nope"}), EPropertyError);
    // Inherited properties come before a class's own, so Name and Tag precede the control's Left.
    auto props = TControl::StaticClass().AllProps();
    ASSERT_GE(props.size(), 3u);
    EXPECT_EQ(props[0]->Name, "Name");
    EXPECT_EQ(props[1]->Name, "Tag");
    EXPECT_EQ(props[2]->Name, "Left");
}

TEST(Classes, CheckedCastNamesBothClasses) {
    TOwned<TComponent> c(new TComponent(nullptr));
    try {
        As<TControl>(*c);
        FAIL();
    } catch (const EInvalidCast& e) {
        std::string m = e.what();
        EXPECT_NE(m.find("TComponent"), std::string::npos);
        EXPECT_NE(m.find("TControl"), std::string::npos);
    }
}

TEST(Streams, MemoryStreamReadsWritesAndSeeks) {
    TMemoryStream s;
    s.WriteString("hello");
    EXPECT_EQ(s.Size(), 5);
    // Writing left the position at the end, 5. From 1 there are four bytes to read; the next read
    // of one byte must raise an error and not come back short.
    s.SetPosition(1);
    char buf[4];
    s.ReadBuffer(buf, 4);
    EXPECT_EQ(std::string(buf, 4), "ello");
    EXPECT_THROW(s.ReadBuffer(buf, 1), EReadError);
    s.Clear();
    EXPECT_EQ(s.Size(), 0);
    EXPECT_EQ(s.Position(), 0);
}
