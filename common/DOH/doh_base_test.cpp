/*
 * Exercises the cell pools, reference counts, None, void objects, meta attributes and file
 * dispatch through the public interface, with the internal count and pool queries as probes. The
 * tests share one process-wide library state, so each releases what it creates, and several end
 * with doh_shutdown returning null to prove that nothing is left alive. Expected counts of None
 * and pool lengths rely on that tidiness.
 */
#include "common/DOH/doh.h"
#include "common/DOH/doh_internal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Takes the length from the object, so a NUL inside the string would show up in a comparison.
std::string text(const DOH* s) {
    return std::string(static_cast<const char*>(doh_data(s)), doh_len(s));
}

TEST(DohDeathTest, DeletingANonObjectAborts) {
    static char plain[] = "abc";
    EXPECT_DEATH(doh_delete(plain), "^DOH: Fatal error\\. Attempt to delete a non-doh object\\.\n$");
}

TEST(DohDeathTest, DeletingTwiceAborts) {
    DOH* s = doh_new_string("x");
    doh_delete(s);
    // The freed cell still lies in its pool with a count of 0, so the count message appears and
    // not the non-object one.
    EXPECT_DEATH(doh_delete(s), "^\nDOH: Fatal error on delete\\. Object=0x[0-9a-f]+, Refcount=0\\.\n$");
}

TEST(Doh, GenericOperationsOnObjectsAndPlainTexts) {
    DOH* s = doh_new_string("abc");
    DOH* l = doh_new_list();
    const char* plain = "abc";
    EXPECT_EQ(doh_cmp(nullptr, plain), -1);
    EXPECT_EQ(doh_cmp(plain, nullptr), 1);
    EXPECT_EQ(doh_cmp(nullptr, nullptr), 0);
    EXPECT_EQ(doh_cmp(s, plain), 0);
    EXPECT_EQ(doh_cmp(s, "abd"), -1);
    EXPECT_EQ(doh_cmp(s, l), 1);
    EXPECT_EQ(doh_cmp(l, s), 1);
    // Plain texts compare as unsigned bytes, string objects as signed ones.
    DOH* high = doh_new_string("\xE9");
    // The byte is 233 unsigned, above 'a' at 97; as a signed char it is -23 and sorts below, as
    // the next line shows.
    EXPECT_EQ(doh_cmp(high, "a"), 1);
    EXPECT_EQ(doh_cmp(high, s), -1);

    EXPECT_EQ(doh_len(nullptr), 0);
    EXPECT_EQ(doh_len(plain), 3);
    EXPECT_EQ(doh_len(l), 0);
    EXPECT_EQ(doh_data(plain), plain);
    EXPECT_EQ(doh_data(l), nullptr);
    EXPECT_EQ(doh_hashval(plain), 0);

    EXPECT_TRUE(doh_is_object(s));
    EXPECT_FALSE(doh_is_object(plain));
    EXPECT_TRUE(doh_is_string(s));
    EXPECT_FALSE(doh_is_string(l));
    EXPECT_FALSE(doh_is_mapping(l));

    DOH* copy = doh_str(plain);
    EXPECT_TRUE(doh_is_object(copy));
    EXPECT_EQ(text(copy), "abc");
    EXPECT_EQ(doh_copy(plain), nullptr);
    for (DOH* o : {s, l, high, copy}) doh_delete(o);
}

TEST(Doh, NoneIsInternedAndShared) {
    doh_init();
    ASSERT_NE(None, nullptr);
    EXPECT_EQ(doh_refcount_of(None), 1);
    doh_delete(None);
    doh_delete(None); // interned: only lowers the count, never below 0
    // The count went from 1 to 0 and the second delete left it there.
    EXPECT_EQ(doh_refcount_of(None), 0);
    DOH* copy = doh_copy(None);
    EXPECT_EQ(copy, None);
    EXPECT_EQ(doh_refcount_of(None), 1);
    DOH* s = doh_str(None);
    EXPECT_EQ(text(s), "<None>");
    doh_delete(s);
}

TEST(Doh, PoolsGrowByDoublingPastTheFirst4096Cells) {
    std::vector<DOH*> objs;
    // None occupies a cell too, so at least 4098 are needed and the first pool of 4096 cannot hold
    // them.
    for (int i = 0; i < 4097; ++i) objs.push_back(doh_new_list());
    EXPECT_EQ(doh_pool_lengths(), (std::vector<size_t>{4096, 8192}));
    for (DOH* o : objs) EXPECT_TRUE(doh_is_object(o));
    // Freed cells are reused before a pool is touched again.
    doh_delete(objs[10]);
    DOH* again = doh_new_hash();
    // The cell freed last is handed out first, whatever type it held before.
    EXPECT_EQ(again, objs[10]);
    objs[10] = again;
    for (DOH* o : objs) doh_delete(o);
    EXPECT_EQ(doh_shutdown(), nullptr);
}

TEST(Doh, ShutdownFreesPoolsOnlyWhenNothingIsAlive) {
    DOH* keep = doh_new_string("alive");
    DOH* gone = doh_new_list();
    doh_delete(gone);
    // The failed shutdown must leave the pool and the string usable, which the next two checks
    // confirm.
    EXPECT_EQ(doh_shutdown(), keep);
    EXPECT_EQ(doh_pool_lengths().size(), 1u);
    EXPECT_EQ(text(keep), "alive");

    doh_incref(None);
    // The string is alive as well, but None is checked first and its count is now 2.
    EXPECT_EQ(doh_shutdown(), None);
    doh_delete(None);

    doh_delete(keep);
    EXPECT_EQ(doh_shutdown(), nullptr);
    EXPECT_TRUE(doh_pool_lengths().empty());
    EXPECT_EQ(None, nullptr);
    // The library starts afresh on next use.
    DOH* s = doh_new_string("again");
    EXPECT_NE(None, nullptr);
    doh_delete(s);
    EXPECT_EQ(doh_shutdown(), nullptr);
}

TEST(Doh, ShutdownReportsAKeyStillHeldByAHash) {
    DOH* h = doh_new_hash();
    doh_setattr(h, "name", "value");
    DOH* alive = doh_shutdown();
    ASSERT_NE(alive, nullptr);
    // The hash is alive too; its key is reported because the interned keys are checked before the
    // pools are scanned.
    EXPECT_EQ(text(alive), "name");
    EXPECT_EQ(text(doh_getattr(h, "name")), "value");
    doh_delete(h);
    EXPECT_EQ(doh_shutdown(), nullptr);
}

int destroyed = 0;
void count_destroy(void* p) {
    // Counting calls and overwriting the target shows both how often the destructor ran and which
    // pointer it received.
    ++destroyed;
    *static_cast<int*>(p) = -1;
}

TEST(Doh, VoidObjectsRunTheirDestructorOnceAndCopiesOwnNothing) {
    int value = 7;
    destroyed = 0;
    DOH* v = doh_new_void(&value, count_destroy);
    DOH* plain = doh_new_void(&value, nullptr);
    EXPECT_EQ(doh_data(v), &value);
    EXPECT_EQ(doh_data(plain), &value);
    DOH* copy = doh_copy(v);
    EXPECT_EQ(doh_data(copy), &value);
    doh_delete(copy);
    doh_delete(plain);
    EXPECT_EQ(destroyed, 0);
    doh_incref(v);
    // Only the extra reference goes here, so the destructor must not have run yet.
    doh_delete(v);
    EXPECT_EQ(destroyed, 0);
    DOH* s = doh_str(v);
    EXPECT_EQ(text(s).rfind("<Object 'VoidObj' at ", 0), 0u) << text(s);
    doh_delete(s);
    doh_delete(v);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(value, -1);
}

TEST(Doh, MetaAttributesAreCopiedWithTheObject) {
    DOH* s = doh_new_string("x");
    DOH* l = doh_new_list();
    EXPECT_EQ(doh_get_meta(s, "type"), nullptr);
    EXPECT_EQ(doh_get_meta("plain", "type"), nullptr);
    EXPECT_EQ(doh_set_meta(s, "type", l), 0);
    // One reference belongs to the test, the other to the meta hash.
    EXPECT_EQ(doh_refcount_of(l), 2);
    EXPECT_EQ(doh_get_meta(s, "type"), l);
    DOH* copy = doh_copy(s);
    EXPECT_EQ(doh_get_meta(copy, "type"), l);
    // 1 means that the key was already there, copied from s; the original keeps its list.
    EXPECT_EQ(doh_set_meta(copy, "type", "other"), 1);
    EXPECT_EQ(doh_get_meta(s, "type"), l);
    doh_delete(copy);
    doh_delete(s);
    EXPECT_EQ(doh_refcount_of(l), 1);
    doh_delete(l);
    EXPECT_EQ(doh_shutdown(), nullptr);
}

TEST(Doh, FileOperationsFallBackToRunTimeStreams) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    DOH* s = doh_new_string("obj");
    // Three characters, a dash, two digits, a dash and three more make 10; the putc below brings
    // the position to 11.
    EXPECT_EQ(doh_printf(f, "%s-%d-%s", s, 42, "txt"), 10);
    EXPECT_EQ(doh_putc(f, '!'), '!');
    EXPECT_EQ(doh_tell(f), 11);
    // C requires a reposition between writing to an update stream and reading from it.
    EXPECT_EQ(doh_seek(f, 0, SEEK_SET), 0);
    char buf[16] = {};
    // Asking for 15 of the 16 bytes leaves a zero at the end for the string comparison.
    EXPECT_EQ(doh_read(f, buf, 15), 11);
    EXPECT_STREQ(buf, "obj-42-txt!");
    EXPECT_EQ(doh_close(f), 0);

    DOH* l = doh_new_list();
    EXPECT_EQ(doh_write(l, "x", 1), -1);
    EXPECT_EQ(doh_getc(l), -1);
    EXPECT_EQ(doh_printf(l, "x"), -1);
    EXPECT_EQ(doh_write(nullptr, "x", 1), -1);
    doh_delete(l);
    doh_delete(s);
}

} // namespace
