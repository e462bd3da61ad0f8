/*
 * Checks the DOH wrappers from the outside: which exception and text each misuse gives, how native
 * values are converted on the way in, where list items land, and who owns what. Ownership is
 * checked by reading reference counts while wrappers come and go in inner blocks, so that their
 * destructors have run before the count is read again. The last two tests also expect doh_shutdown
 * to return null once their own objects are released.
 */
#include "common/DOH/dohpp.h"

#include "common/DOH/doh_internal.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>

namespace {

using namespace DOHPP;

std::string text(const DOH* s) {
    // The explicit length makes the comparison cover the whole string, not just the part before a
    // first NUL.
    return std::string(static_cast<const char*>(doh_data(s)), doh_len(s));
}

// Runs f and reports the class and text of what it threw.
template <class F> std::string thrown(F f) {
    // The three named classes do not derive from one another, so the order of the handlers does
    // not affect the result.
    try {
        f();
    } catch (const std::out_of_range& e) {
        return std::string("out_of_range: ") + e.what();
    } catch (const std::domain_error& e) {
        return std::string("domain_error: ") + e.what();
    } catch (const std::runtime_error& e) {
        return std::string("runtime_error: ") + e.what();
    } catch (...) {
        return "other";
    }
    return "none";
}

// All cases share one list of three items, and a refused insert must leave it unchanged: the later
// case that uses the list as a key expects its printed form to be still a, b, c.
TEST(DohPP, ExceptionTable) {
    DOHListObject list;
    for (const char* t : {"a", "b", "c"}) list.insert(0x7FFFFFFF, t);
    DOHHashObject hash;
    DOHStringObject str("12a");
    // Held without a wrapper, so the test itself has to delete it after the last case has run.
    DOH* raw_list = doh_new_list();
    struct Case {
        std::function<void()> f;
        std::string want;
    } cases[] = {
        {[&] { list.item(3); }, "out_of_range: sequence index is out of range"},
        {[&] { list.item(-4); }, "out_of_range: sequence index is out of range"},
        {[&] { DOHListObject(hash.get()); }, "domain_error: object is neither a list nor None"},
        {[&] { DOHObject::get_item(hash, 0); }, "domain_error: object is not a sequence"},
        {[&] { list.insert(3, "x"); }, "out_of_range: sequence index is out of range"},
        {[&] { list.insert(-4, "x"); }, "out_of_range: sequence index is out of range"},
        {[&] { list.insert(0, static_cast<DOH*>(nullptr)); }, "out_of_range: sequence index is out of range"},
        {[&] { hash.attr("name"); }, "runtime_error: mapping key 'name' not found"},
        {[&] { hash.attr(list); }, "runtime_error: mapping key 'List[ a, b, c ]\n' not found"},
        {[&] { list.attr("name"); }, "domain_error: object is not a mapping"},
        {[&] { list.set_attr("k", "v"); }, "domain_error: object is not a mapping"},
        {[&] { DOHObject::get_attr(hash, "k"); }, "runtime_error: mapping key 'k' not found"},
        {[&] { hash.meta("kind"); }, "runtime_error: meta-attribute 'kind' not found"},
        {[&] { as_string(raw_list); }, "domain_error: object is neither a string nor None"},
        {[&] { as_hash(raw_list); }, "domain_error: object is neither a hash nor None"},
        {[&] { as_list(hash); }, "domain_error: object is neither a list nor None"},
        {[&] { to_cstr(raw_list); }, "domain_error: object is not a string"},
        {[&] { to_cstr(None); }, "domain_error: object is not a string"},
        {[&] { to_int(str); }, "domain_error: object is not an integer"},
        {[&] { to_double(str); }, "domain_error: object is not a number"},
        {[&] { to_int(raw_list); }, "domain_error: object is not a string"},
    };
    for (const auto& c : cases) EXPECT_EQ(thrown(c.f), c.want);
    doh_delete(raw_list);
}

TEST(DohPP, TypedViewsAndConversions) {
    // None is used below, so DOH is initialised explicitly first.
    doh_init();
    DOHStringObject s("abc");
    DOHHashObject h;
    EXPECT_EQ(as_string(None), None);
    EXPECT_EQ(as_list(None), None);
    EXPECT_EQ(as_hash(None), None);
    EXPECT_EQ(as_string(s), s.get());
    EXPECT_EQ(as_list(s), s.get()); // strings have sequence methods too
    EXPECT_EQ(as_hash(h), h.get());
    EXPECT_STREQ(to_cstr(s), "abc");

    struct Case {
        const char* text;
        int want;
    } ints[] = {{"0x1F", 31}, {"010", 8}, {"", 0}, {" 42", 42}, {"-7", -7}, {"99999999999", 2147483647}};
    // The sample goes in as an argument of "%s", so it is never read as a format. Base 0 lets the
    // prefix choose: "0x1F" is 31 and "010" is octal 8. The eleven-digit number is limited to the
    // largest int.
    for (const auto& c : ints) EXPECT_EQ(to_int(DOHStringObject("%s", c.text)), c.want) << c.text;
    EXPECT_EQ(to_double(DOHStringObject("2.5e1")), 25.0);
    EXPECT_EQ(to_double(DOHStringObject("0x10")), 16.0);
}

// Starting from x, x, x, the insert at 0 gives first, x, x, x. Then -1 becomes 4 - 1 = 3, which
// puts before-last ahead of the final x, and the append adds "5". The result is first, x, x,
// before-last, x, 5, so item -2 is an x and item 3 is before-last.
TEST(DohPP, ListItemsAndInsertPositions) {
    DOHListObject list(3, "x");
    EXPECT_EQ(doh_len(list), 3);
    EXPECT_EQ(doh_len(DOHListObject(0, "x")), 0);
    list.insert(0, "first");
    list.insert(-1, "before-last");
    EXPECT_EQ(list.insert(0x7FFFFFFF, 5), 0);
    EXPECT_EQ(text(list.item(0)), "first");
    EXPECT_EQ(text(list.item(-1)), "5");
    EXPECT_EQ(text(list.item(-2)), "x");
    EXPECT_EQ(text(list.item(3)), "before-last");

    DOHListObject three;
    for (const char* t : {"a", "b", "c"}) three.insert(0x7FFFFFFF, t);
    EXPECT_EQ(text(three.item(-1)), "c");
    DOH* third = three.item(2);
    {
        // item only borrows, so the list held the sole reference until now; get_item returns a
        // wrapper with its own, making two until the block ends.
        DOHObject held = DOHObject::get_item(three, -1);
        EXPECT_EQ(held.get(), third);
        EXPECT_EQ(doh_refcount_of(third), 2);
    }
    EXPECT_EQ(doh_refcount_of(third), 1);
}

TEST(DohPP, AttributesConvertNativeValuesForTheCall) {
    DOHHashObject h;
    DOHStringObject name("name");
    EXPECT_EQ(h.set_attr("k", "v"), 0);
    EXPECT_EQ(h.set_attr("k", "w"), 1);
    EXPECT_EQ(doh_refcount_of(h.attr("k")), 1); // the call's temporary is gone
    // Keys match by their text, not by identity: this entry is found below through the wrapper and
    // through a plain "name" alike.
    h.set_attr(name, 42);
    h.set_attr('c', 2.5);
    h.set_attr_cstr("d", -0.1);
    // The temporary list dies at the end of this statement; the reference taken by the hash keeps
    // it alive.
    h.set_attr_cstr("list", DOHListObject(2, 'z'));
    EXPECT_EQ(text(h.attr("name")), "42");
    EXPECT_EQ(text(h.attr(name)), "42");
    EXPECT_EQ(text(h.attr("c")), "2.5");
    EXPECT_EQ(text(h.attr("d")), "-0.1");
    EXPECT_EQ(doh_len(h.attr("list")), 2);
    EXPECT_EQ(h.find_attr("k"), h.attr("k"));
    EXPECT_EQ(h.find_attr("absent"), nullptr);
    // On a list, which is no mapping, find_attr gives null where attr would throw.
    EXPECT_EQ(DOHListObject().find_attr("k"), nullptr);
    DOHObject v = DOHObject::get_attr(h, "k");
    EXPECT_EQ(doh_refcount_of(v), 2);
    // Storing null makes the hash give up its reference to the old value, which leaves v as the
    // only holder.
    EXPECT_EQ(h.set_attr("k", static_cast<DOH*>(nullptr)), 0);
    EXPECT_EQ(doh_refcount_of(v), 1);

    doh_set_meta(h, "kind", "table");
    EXPECT_EQ(text(h.meta("kind")), "table");
}

TEST(DohPP, WrappersOwnExactlyOneReference) {
    DOH* obj = doh_new_string("s");
    {
        DOHObject a(obj);
        DOHObject b(a);
        DOHObject c;
        c = b;
        // Self-assignment must not free the object: the new reference is taken before the old one
        // is released, so the count ends where it began.
        c = c;
        // One reference from doh_new_string plus one each for a, b and c.
        EXPECT_EQ(doh_refcount_of(obj), 4);
        // Moving hands over the pointer without touching the count, and leaves c null, which its
        // destructor must accept.
        DOHObject d(std::move(c));
        EXPECT_EQ(c.get(), nullptr);
        EXPECT_EQ(doh_refcount_of(obj), 4);
    }
    EXPECT_EQ(doh_refcount_of(obj), 1);
    {
        DOHStringObject printed("%s-%d-%s", DOHStringObject("w"), 7, "t");
        EXPECT_EQ(text(printed), "w-7-t");
        DOHListObject list(2, printed);
        // The wrapper holds one reference and the two list entries, which are the same object,
        // hold one each.
        EXPECT_EQ(doh_refcount_of(printed), 3);
        // An exception passing through leaves no reference behind.
        EXPECT_THROW(list.insert(5, printed), std::out_of_range);
        EXPECT_EQ(doh_refcount_of(printed), 3);
    }
    doh_delete(obj);
    EXPECT_EQ(doh_shutdown(), nullptr);
}

struct Tracked {
    static int alive;
    int value;
    explicit Tracked(int v) : value(v) { ++alive; }
    ~Tracked() { --alive; }
};
int Tracked::alive = 0;

// The three wrappers end in reverse order, and only the last reference deletes the target. A count
// of exactly 0 rules out both a leak and a second deletion, which would give -1.
TEST(DohPP, PointerObjectsDeleteTheirTarget) {
    {
        DOHPtrObject<Tracked> p(new Tracked(5));
        EXPECT_EQ(Tracked::alive, 1);
        DOHSmartPtr<Tracked> typed(p);
        DOHListObject holder(1, p);
        EXPECT_EQ(typed->value, 5);
        EXPECT_EQ(p.get_ptr(), typed.get_ptr());
    }
    EXPECT_EQ(Tracked::alive, 0);
    int raw = 3;
    {
        // The pointer refers to a local variable, so no destructor may be given.
        DOHVoidObject v(&raw, nullptr);
        EXPECT_EQ(v.ptr(), &raw);
    }
    EXPECT_EQ(doh_shutdown(), nullptr);
}

} // namespace
