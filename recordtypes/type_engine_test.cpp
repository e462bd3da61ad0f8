/*
 * Checks how registering a type hands out its id, name, typespace and cluster key, and what is
 * taken back when a type goes or a registration fails. The engine is shared by the whole process,
 * so tests that expect whole ids such as 0x80001 run in a fresh process, while others compare
 * values they obtained themselves. Unnamed types live only as long as a handle to them, so several
 * tests keep handles just to hold a type or its cluster in place. Refused calls go through
 * error_of, which yields the error code and message as a pair.
 */
#include "recordtypes/type_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/test_fresh_process.h"
#include "recordtypes/osk_error.h"
#include "recordtypes/record.h"
#include "recordtypes/test_values.h"

namespace osk {
namespace {

using namespace testing;

SLayout one_int() {
    return layout({Item(st_int32, 0, 0, "v")});
}

// An id is the typespace number shifted left by 18 bits plus a serial within that typespace. The
// root typespace is 1 and its built-in types use serials 1 to 17, so Order gets serial 18 there,
// 0x40012. The first namespace used, shop, becomes typespace 2 and starts at 0x80001.
TEST(TypeEngine, IdsOfNamedTypesInAFreshProcess) {
    vorn::run_in_fresh_process([] {
        // The returned handles are dropped at once, yet the lookups by name below still find
        // shop::Sale: a named type stays registered without a handle.
        EXPECT_EQ(named("shop::Sale", one_int()).type_id(), 0x80001);
        EXPECT_EQ(named("shop::Item", one_int()).type_id(), 0x80002);
        EXPECT_EQ(named("Order", one_int()).type_id(), 0x40012);
        EXPECT_EQ(named("::shop::Client", one_int()).type_id(), 0x80003);

        const SType c(0x40001);
        EXPECT_EQ(c->name().str(), "char");
        ASSERT_EQ(c->field_count(), 1);
        EXPECT_STREQ(c->field(0).name, "data");
        EXPECT_EQ(c->field(0).desc->scalar_id(), st_char);
        // Read as signed this dimension is -256. SFieldRep::bytes gives 0 for a count that is not
        // positive, which is why the record size below is 0.
        EXPECT_EQ(static_cast<uint32_t>(c->field(0).dim), 0xFFFFFF00u);
        EXPECT_EQ(c->record_size(), 0); // never laid out with a negative size
        EXPECT_EQ(SType(0x40011)->name().str(), "string_ptr");
        EXPECT_EQ(SType(qualified_name("string_ptr")).type_id(), 0x40011);
        // A handle made from a small id 1..17 is moved into the root typespace, so 7 and 0x40007
        // name the same type.
        for (int32_t k = 1; k <= 17; ++k) {
            EXPECT_EQ(SType(k).type_id(), 0x40000 + k);
            EXPECT_EQ(SType(k)->cluster_key, -k); // built-in clusters -1 .. -17 in id order
        }
        EXPECT_EQ(SType(7), SType(0x40007));

        EXPECT_EQ(SType(qualified_name("shop::Sale")).type_id(), 0x80001);
        EXPECT_EQ(SType(qualified_name("::shop::Sale")).type_id(), 0x80001);
        // An unknown name yields the void type with id 0, whereas an unknown id throws.
        EXPECT_EQ(SType(qualified_name("shop::Nothing")).type_id(), 0);
    });
}

TEST(TypeEngine, UnnamedIdsAndRegistrationErrors) {
    vorn::run_in_fresh_process([] {
        EXPECT_EQ(unnamed(one_int()).type_id(), 1);
        EXPECT_EQ(unnamed(one_int()).type_id(), 2);
        const SType third = unnamed(one_int());
        EXPECT_EQ(third.type_id(), 3);
        EXPECT_EQ(SType(0x40007).type_id(), 0x40007); // built-ins came first

        named("shop::Sale", one_int());
        // The message quotes the name as the caller wrote it, but the clash is found on the
        // normalised name, so a leading :: does not get round it.
        EXPECT_EQ(error_of([] { named("shop::Sale", one_int()); }),
                  std::make_pair(0x301, std::string("Type <shop::Sale> is already registered")));
        EXPECT_EQ(error_of([] { named("::shop::Sale", one_int()); }),
                  std::make_pair(0x301, std::string("Type <::shop::Sale> is already registered")));
        // A qualifier with nothing after it is refused; it does not count as a request for an
        // unnamed type.
        const qualified_name no_name("a::");
        EXPECT_EQ(error_of([&] { SType(&no_name, one_int()); }),
                  std::make_pair(0x102, std::string("Invalid type name: ")));
        EXPECT_EQ(error_of([] { SType{qualified_name()}; }),
                  std::make_pair(0x102, std::string("Invalid type name")));
        EXPECT_EQ(error_of([] { SType(18); }), std::make_pair(3, std::string("Illegal type id: 18")));
        EXPECT_EQ(error_of([] { SType(-1); }), std::make_pair(3, std::string("Illegal type id: -1")));
        // 0x80009 is 524297 in decimal: typespace 2 exists because of shop, but its serial 9 was
        // never given out.
        EXPECT_EQ(error_of([] { SType(0x80009); }).second, "Illegal type id: 524297");
        EXPECT_EQ(SType(0).type_id(), 0);
    });
}

TEST(TypeEngine, DroppedUnnamedTypesLeaveTheTables) {
    vorn::run_in_fresh_process([] {
        STypeEngine& engine = require_type_engine();
        int32_t id, key;
        {
            // This handle is the only one, so the end of the block destroys the type and its
            // destructor unregisters it.
            const SType t = unnamed(layout({Item(st_float, 0, 0, "only")}));
            id = t.type_id();
            key = t->cluster_key;
            EXPECT_EQ(engine.find_type_by_id(id), t);
            // Handles made from ids 1..17 name the built-in scalar types, not unnamed types.
            EXPECT_EQ(SType(id).type_id(), 0x40000 + id);
        }
        EXPECT_EQ(engine.find_type_by_id(id).type_id(), 0);
        // The layout has the same structure as the dropped one and would have joined its cluster,
        // had the cluster outlived its last member.
        const SType again = unnamed(layout({Item(st_float, 0, 0, "other")}));
        EXPECT_LT(again->cluster_key, key); // a new cluster; keys are not reused
    });
}

TEST(TypeEngine, Clusters) {
    std::vector<SType> kept;
    // Each type is kept in the vector, since otherwise it would die on return and take a new
    // cluster with it, and later comparisons would meet a different key.
    const auto key = [&](const SLayout& l) {
        kept.push_back(unnamed(l));
        return kept.back()->cluster_key;
    };
    const SType ad = unnamed(layout({Item(st_int32, 0, 0, "a"), Item(st_double, 0, 0, "b")}));
    // The probe opens a cluster and so reveals the current key. Keys count downwards, so the next
    // new structure must get exactly one less, provided the two layouts in between join the
    // cluster of ad.
    const int32_t counter_before = key(layout({Item(st_int64, 0, 0, "probe")}));
    EXPECT_EQ(key(layout({Item(st_int32, 0, 0, "x"), Item(st_double, 0, 0, "y")})), ad->cluster_key);
    // Field names, default initialisation and default text do not count as structure.
    EXPECT_EQ(key(layout({Item(st_int32, 0, 0x30000, "x"), Item(st_double, 0, 0, "y", "1")})),
              ad->cluster_key);
    // Later members of a structure do not move the key counter.
    EXPECT_EQ(key(layout({Item(st_int16, 0, 0, "next")})), counter_before - 1);

    // Each of these differs from its partner in one thing that does split clusters: field order,
    // dimension, type name, a comparison modifier or a type flag.
    EXPECT_NE(key(layout({Item(st_double, 0, 0, "a"), Item(st_int32, 0, 0, "b")})), ad->cluster_key);
    EXPECT_NE(key(layout({Item(st_char, 10, 0, "s")})), key(layout({Item(st_char, 12, 0, "s")})));
    EXPECT_NE(named("Pair", layout({Item(st_int32, 0, 0, "a"), Item(st_double, 0, 0, "b")}))->cluster_key,
              ad->cluster_key);
    EXPECT_NE(key(layout({Item(st_int32, 0, cmp_abs, "a"), Item(st_double, 0, 0, "b")})), ad->cluster_key);
    EXPECT_NE(key(layout({Item(st_int32, 0, 0, "a"), Item(st_double, 0, 0, "b")}, STypeRep::nullable)),
              ad->cluster_key);

    // Nested types are compared by their cluster and not by identity: d1 and d2 are separate types
    // of equal structure, while d3 has another element type.
    const SType d1 = unnamed(layout({Item(st_int32, 0, 0, "d")}));
    const SType d2 = unnamed(layout({Item(st_int32, 0, 0, "e")}));
    const SType d3 = unnamed(layout({Item(st_uint32, 0, 0, "d")}));
    EXPECT_EQ(key(layout({Item(d1, 0, 0, "r")})), key(layout({Item(d2, 0, 0, "r")})));
    EXPECT_NE(key(layout({Item(d1, 0, 0, "r")})), key(layout({Item(d3, 0, 0, "r")})));
}

TEST(TypeEngine, TypespacesAndNameScopes) {
    const SType x = named("a::x", one_int());
    const SType y = named("a::y", one_int());
    EXPECT_EQ(y.type_id(), x.type_id() + 1);
    // The low 18 bits are the serial. Serial 1 requires that no earlier test in the same process
    // registers a type in namespace a.
    EXPECT_EQ(x.type_id() & 0x3FFFF, 1);

    const SType scoped = named("ns::U", one_int());
    const SType top = named("U", one_int());
    const SType only_top = named("V", one_int());
    const qualified_name scope("ns::T");
    // The scope is the namespace of ns::T. With true as the last argument a name missing there is
    // taken from the root, as V shows, but ns::U still wins over the root's U.
    EXPECT_EQ(SType::find_in_scope(scope, qualified_name("U"), false), scoped);
    EXPECT_EQ(SType::find_in_scope(scope, qualified_name("U"), true), scoped);
    EXPECT_EQ(SType::find_in_scope(scope, qualified_name("V"), true), only_top);
    EXPECT_EQ(SType::find_in_scope(scope, qualified_name("::U"), true), top);
    EXPECT_EQ(SType::find_in_scope(scope, qualified_name("ns::U"), true), scoped);
    EXPECT_EQ(SType::find_in_scope(scope, qualified_name("W"), true).type_id(), 0);
    // A qualifier that differs from the scope's namespace is an error, not a failed lookup with id
    // 0.
    EXPECT_EQ(error_of([&] { SType::find_in_scope(scope, qualified_name("other::U"), true); }),
              std::make_pair(4, std::string("Invalid namespace qualifier <other> in name <other::U>")));
    EXPECT_EQ(SType::find_in_scope(qualified_name(), qualified_name("U"), true), top);
}

TEST(TypeEngine, TypespaceSlotsRunOut) {
    vorn::run_in_fresh_process([] {
        // Slot 0 is the root typespace; 4093 more namespaces fit.
        for (int i = 1; i < STypeEngine::typespace_slots; ++i) {
            const std::string name = "n" + std::to_string(i) + "::T";
            ASSERT_EQ(named(name.c_str(), one_int()).type_id(), ((i + 1) << 18) + 1);
        }
        EXPECT_EQ(error_of([] { named("last::T", one_int()); }),
                  std::make_pair(0x307, std::string("Cannot create new typespace - too many typespaces")));
        EXPECT_EQ(SType(qualified_name("last::T")).type_id(), 0); // the name was rolled back
        EXPECT_EQ(named("Root", one_int()).type_id(), 0x40012);   // existing typespaces still work
        // A repeated attempt must fail for the same reason; 0x301 here would mean that the first
        // failure had left the name taken.
        EXPECT_EQ(error_of([] { named("last::T", one_int()); }).first, 0x307);
    });
}

TEST(TypeEngine, TypespaceIdsRunOut) {
    vorn::run_in_fresh_process([] {
        // The typespace number sits right above the serial, so a serial running past its 18 bits
        // would produce ids of typespace 3, which begin at 0xC0000.
        for (int32_t i = 1; i <= STypeEngine::ids_per_typespace; ++i) {
            const std::string name = "full::T" + std::to_string(i);
            if (named(name.c_str(), one_int()).type_id() != 0x80000 + i) FAIL() << i;
        }
        EXPECT_EQ(error_of([] { named("full::Last", one_int()); }),
                  std::make_pair(0x308, std::string("Cannot create new type - the typespace is full")));
        // The name is not left taken by a type without an id, and no id comes twice.
        EXPECT_EQ(SType(qualified_name("full::Last")).type_id(), 0);
        EXPECT_EQ(error_of([] { named("full::Last", one_int()); }).first, 0x308);
        EXPECT_EQ(named("other::T", one_int()).type_id(), 0xC0001);
    });
}

TEST(TypeEngine, UnnamedTypesFromManyThreads) {
    STypeEngine& engine = require_type_engine();
    // This handle keeps the cluster alive throughout. Without it the cluster could vanish whenever
    // no thread holds a member, and the next one would get another key.
    const SType shared = unnamed(layout({Item(st_int32, 0, 0, "a"), Item(st_char, 6, 0, "b")}));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                const SType mine = unnamed(layout({Item(st_int32, 0, 0, "a"), Item(st_char, 6, 0, "b")}));
                if (mine->cluster_key != shared->cluster_key) ++failures;
                // Look up ids that other threads are creating and dropping.
                for (int32_t id = mine.type_id() - 6; id < mine.type_id(); ++id) {
                    const SType other = engine.find_type_by_id(id);
                    // A lookup may miss, which gives id 0, but a type that is found must be
                    // complete and carry the id asked for.
                    if (other.type_id() != 0 && (other.type_id() != id || other->field_count() < 1))
                        ++failures;
                }
                // The threads' field names differ but the structure is the same, so they also
                // compete in creating and dropping this one cluster.
                const SType kept = unnamed(layout({Item(st_int16, 0, 0, std::to_string(t))}));
                if (engine.find_type_by_id(kept.type_id()) != kept) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(engine.find_type_by_id(shared.type_id()), shared);
}

TEST(TypeEngine, TypesOutlivingTheEngine) {
    SType survivor = named("keep::Me", one_int());
    SType anonymous = unnamed(one_int());
    std::vector<unsigned char> data(4, 0);
    // Nothing brings the engine back once destroyed.
    vorn::run_in_fresh_process([&] {
        destroy_type_engine();
        EXPECT_EQ(type_engine(), nullptr);
        EXPECT_EQ(survivor->name().str(), "keep::Me");
        // The final release finds no engine, so dec_action deletes without a lock and the
        // destructor skips unregistering.
        survivor = SType(); // released after the engine: must not touch it
        anonymous = SType();
        EXPECT_THROW(unnamed(one_int()), osk_error);
    });
}

} // namespace
} // namespace osk
