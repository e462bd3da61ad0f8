/*
 * Exercises strings, lists, hashes and formatted output through the generic calls, and checks
 * capacities, bucket counts and reference counts through the diagnostic functions. Small helpers
 * turn objects into std::string so that results can be compared by value. The tests release the
 * objects they create, and several then expect doh_shutdown to return null, so a reference left
 * over in such a test can show up there. Within a test the steps build on each other: position,
 * line counter and reference counts carry over from one expectation to the next.
 */
#include "common/DOH/doh.h"
#include "common/DOH/doh_internal.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string text(const DOH* s) {
    // The length is passed explicitly, so zero bytes inside the string survive the conversion.
    return std::string(static_cast<const char*>(doh_data(s)), doh_len(s));
}

std::string printed(const DOH* obj) {
    // doh_str hands over a new reference, which is released once the characters are copied.
    DOH* s = doh_str(obj);
    std::string t = text(s);
    doh_delete(s);
    return t;
}

std::string address(const DOH* obj) {
    char buf[32];
    // Must use the same format as list_str, since the result is compared with its output.
    std::snprintf(buf, sizeof buf, "%" PRIxPTR, reinterpret_cast<uintptr_t>(obj));
    return buf;
}

TEST(DohString, CapacityGrowsByDoublingOrToWhatIsNeeded) {
    DOH* s = doh_new_string(nullptr);
    EXPECT_EQ(doh_string_capacity(s), 16u);
    EXPECT_EQ(doh_insert_item(s, -2, std::string(100, 'x').c_str()), 0);
    // Doubling 16 gives 32, which is less than the 102 that 100 characters need, so the needed
    // size is taken.
    EXPECT_EQ(doh_string_capacity(s), 102u);
    EXPECT_EQ(doh_len(s), 100);
    doh_insert_item(s, -2, "y");
    // 100 + 1 + 1 = 102 reaches the limit of 102 - 1, so this time the capacity doubles.
    EXPECT_EQ(doh_string_capacity(s), 204u);
    doh_delete(s);

    DOH* n = doh_new_string_n("ab", 5);
    EXPECT_EQ(doh_len(n), 5);
    // Six bytes are compared: the five of the string's length and the terminating zero.
    EXPECT_EQ(std::string(static_cast<const char*>(doh_data(n)), 6), std::string("ab\0\0\0\0", 6));
    EXPECT_EQ(doh_tell(n), 5);
    doh_delete(n);
}

TEST(DohString, HashValueUsesTheFirst50Characters) {
    std::string base(60, 'a');
    std::string other = base;
    // Index 55 lies beyond the 50 characters that are hashed, so the texts differ but their hashes
    // agree.
    other[55] = 'b';
    DOH* a = doh_new_string(base.c_str());
    DOH* b = doh_new_string(other.c_str());
    EXPECT_EQ(doh_hashval(a), doh_hashval(b));
    // h = h * 32 + c over signed characters, kept to 31 bits.
    DOH* c = doh_new_string("ab\xFF");
    EXPECT_EQ(doh_hashval(c), ((97 * 32 + 98) * 32 - 1) & 0x7FFFFFFF);
    doh_insert_item(c, -2, "x");
    // The first doh_hashval cached its result, so this also checks that inserting discards it:
    // 102463 * 32 + 120 = 3278936.
    EXPECT_EQ(doh_hashval(c), (((97 * 32 + 98) * 32 - 1) * 32 + 120) & 0x7FFFFFFF);
    for (DOH* o : {a, b, c}) doh_delete(o);
}

TEST(DohString, ComparisonIsSignedAndShorterPrefixesSortFirst) {
    struct Case {
        const char *a, *b;
        int want;
    } cases[] = {{"abc", "abc", 0}, {"ab", "abc", -1}, {"abd", "abc", 1}, {"\x80", "a", -1}, {"", "", 0}};
    for (const auto& c : cases) {
        DOH* a = doh_new_string(c.a);
        DOH* b = doh_new_string(c.b);
        EXPECT_EQ(doh_cmp(a, b), c.want) << c.a << " vs " << c.b;
        doh_delete(a);
        doh_delete(b);
    }
    // doh_string_cmp puts the same pair in the opposite order from doh_cmp, so the two cannot be
    // swapped for one another.
    EXPECT_EQ(doh_string_cmp("\x80", "a"), 1);
}

TEST(DohString, TextFilePositionAndLineCounter) {
    DOH* s = doh_new_string("a\nb\xFF\n");
    EXPECT_EQ(doh_get_line(s), 1); // a new string starts at line 1, position at the end
    EXPECT_EQ(doh_tell(s), 5);
    // The counter only follows the position: seeking back over two line
    // ends lowers it by two, so a reader sets it when it rewinds.
    EXPECT_EQ(doh_seek(s, 0, 0), 0);
    EXPECT_EQ(doh_get_line(s), -1);
    doh_set_line(s, 1);
    std::vector<int> got;
    for (int c; (c = doh_getc(s)) != -1;) got.push_back(c);
    // 0xFF must arrive as 255. Were it returned as -1, the loop would end after three characters.
    EXPECT_EQ(got, (std::vector<int>{'a', '\n', 'b', 0xFF, '\n'}));
    EXPECT_EQ(doh_get_line(s), 3);
    // Steps from 5 back to 4, over the final newline, which lowers the line from 3 to 2.
    EXPECT_EQ(doh_ungetc(s, '\n'), '\n');
    EXPECT_EQ(doh_get_line(s), 2);
    // Going from 4 to 1 crosses the newline at index 1, so the line drops to 1.
    EXPECT_EQ(doh_seek(s, 1, 0), 0);
    EXPECT_EQ(doh_get_line(s), 1);
    EXPECT_EQ(doh_seek(s, 0, 2), 0);
    EXPECT_EQ(doh_get_line(s), 3);
    EXPECT_EQ(doh_tell(s), 5);
    // Writing at the end appends; it does not overwrite the last character.
    EXPECT_EQ(doh_write(s, "cd", 2), 2);
    EXPECT_EQ(text(s), "a\nb\xFF\ncd");
    // Targets outside the text are clamped: 100 becomes the length 7, and -100 from there becomes
    // 0.
    EXPECT_EQ(doh_seek(s, 100, 0), 0);
    EXPECT_EQ(doh_tell(s), 7);
    EXPECT_EQ(doh_seek(s, -100, 1), 0);
    EXPECT_EQ(doh_tell(s), 0);
    EXPECT_EQ(doh_ungetc(s, 'x'), -1);
    // At position 0 both calls overwrite. The nine bytes start at 1 and end at 10, which extends
    // the old length of 7.
    EXPECT_EQ(doh_putc(s, 'A'), 'A');
    EXPECT_EQ(doh_write(s, "BCDEFGHIJ", 9), 9);
    EXPECT_EQ(text(s), "ABCDEFGHIJ");
    // Zeroed and one byte larger than the read, because doh_read adds no terminator and
    // EXPECT_STREQ needs one.
    char buf[4] = {};
    doh_seek(s, 2, 0);
    EXPECT_EQ(doh_read(s, buf, 3), 3);
    EXPECT_STREQ(buf, "CDE");
    doh_seek(s, 0, 2);
    EXPECT_EQ(doh_putc(s, '\n'), '\n');
    EXPECT_EQ(text(s), "ABCDEFGHIJ\n");
    doh_delete(s);
}

TEST(DohString, InsertAndDeleteMoveThePosition) {
    DOH* s = doh_new_string("ac");
    doh_seek(s, 1, 0);
    EXPECT_EQ(doh_insert_item(s, 1, "\nb"), 0); // at the position: it moves along
    EXPECT_EQ(text(s), "a\nbc");
    EXPECT_EQ(doh_tell(s), 3);
    EXPECT_EQ(doh_get_line(s), 2);
    // 100 is clamped to the end, behind the position, which stays at 3. The next insert uses -7,
    // which is clamped to the front and pushes the position to 4.
    doh_insert_item(s, 100, "!");
    doh_insert_item(s, -7, ">");
    EXPECT_EQ(text(s), ">a\nbc!");
    EXPECT_EQ(doh_tell(s), 4);
    EXPECT_EQ(doh_delete_item(s, -1), 0); // first
    EXPECT_EQ(doh_delete_item(s, -2), 0); // last
    EXPECT_EQ(text(s), "a\nbc");
    EXPECT_EQ(doh_tell(s), 3);
    // Removes the newline in front of the position, so the position goes from 3 to 2 and the line
    // from 2 to 1.
    EXPECT_EQ(doh_delete_item(s, 1), 0);
    EXPECT_EQ(text(s), "abc");
    EXPECT_EQ(doh_tell(s), 2);
    EXPECT_EQ(doh_get_line(s), 1);
    // -1 and -2 stand for the start and the end, so this removes the whole text.
    EXPECT_EQ(doh_delete_slice(s, -1, -2), 0);
    EXPECT_EQ(text(s), "");
    EXPECT_EQ(doh_tell(s), 0);
    EXPECT_EQ(doh_delete_item(s, -2), 0); // empty: unchanged

    // Inserting a string into itself, and a non-string through its printed form.
    DOH* t = doh_new_string("xy");
    // Works because the text is copied before the buffer changes: "x", then "xy", then "y".
    doh_insert_item(t, 1, t);
    EXPECT_EQ(text(t), "xxyy");
    doh_insert_item(t, -2, None);
    EXPECT_EQ(text(t), "xxyy<None>");
    EXPECT_EQ(doh_insert_item(t, 0, nullptr), -1);
    doh_delete(t);
    doh_delete(s);
}

TEST(DohString, CopyKeepsFileLineAndPosition) {
    DOH* file = doh_new_string("input.f");
    DOH* s = doh_new_string("a\nb");
    doh_set_file(s, file);
    doh_seek(s, 2, 0);
    DOH* c = doh_copy(s);
    EXPECT_EQ(text(c), "a\nb");
    EXPECT_EQ(doh_get_file(c), file);
    EXPECT_EQ(doh_get_line(c), doh_get_line(s));
    EXPECT_EQ(doh_tell(c), 2);
    // One reference each from the creation above, from s and from its copy.
    EXPECT_EQ(doh_refcount_of(file), 3);
    doh_clear(c);
    EXPECT_EQ(doh_len(c), 0);
    EXPECT_EQ(doh_get_line(c), 1);
    for (DOH* o : {c, s, file}) doh_delete(o);
    EXPECT_EQ(doh_shutdown(), nullptr);
}

TEST(DohList, InsertPositionsGetAndDelete) {
    DOH* l = doh_new_list();
    for (const char* t : {"b", "c", "d"}) doh_insert_item(l, -2, t);
    EXPECT_EQ(doh_insert_item(l, 100, "e"), 0); // past the end: appends
    EXPECT_EQ(doh_insert_item(l, -5, "a"), 0);  // negative: prepends
    EXPECT_EQ(doh_insert_item(l, 1, nullptr), -1);
    EXPECT_EQ(printed(l), "List[ a, b, c, d, e ]\n");
    // doh_get_item lends the list's own reference, so the result is not released here.
    EXPECT_EQ(text(doh_get_item(l, -1)), "a");
    EXPECT_EQ(text(doh_get_item(l, -2)), "e");
    EXPECT_EQ(doh_get_item(l, 5), nullptr);
    // Takes "c" out of a, b, c, d, e. The next call removes the last item, "e", which leaves the
    // "abd" seen below.
    EXPECT_EQ(doh_delete_item(l, 2), 0);
    EXPECT_EQ(doh_delete_item(l, -2), 0);
    EXPECT_EQ(doh_delete_item(l, 9), -1);
    std::string seen;
    for (DOH* i = doh_first_item(l); i; i = doh_next_item(l)) seen += text(i);
    EXPECT_EQ(seen, "abd");
    doh_delete(l);
    EXPECT_EQ(doh_shutdown(), nullptr);
}

TEST(DohList, GrowsAndCopiesShareItems) {
    DOH* l = doh_new_list();
    DOH* item = doh_new_string("x");
    // Twenty inserts take the capacity from 8 through 16 to 32, each one adding a reference to the
    // same object.
    for (int i = 0; i < 20; ++i) doh_insert_item(l, 0, item);
    EXPECT_EQ(doh_len(l), 20);
    EXPECT_EQ(doh_refcount_of(item), 21);
    DOH* c = doh_copy(l);
    // The copy adds 20 references to the 21 held so far. Clearing the original takes 20 away
    // again, and deleting the copy takes the other 20.
    EXPECT_EQ(doh_refcount_of(item), 41);
    doh_clear(l);
    EXPECT_EQ(doh_len(l), 0);
    EXPECT_EQ(doh_refcount_of(item), 21);
    doh_delete(c);
    EXPECT_EQ(doh_refcount_of(item), 1);
    for (DOH* o : {l, item}) doh_delete(o);
}

TEST(DohList, ASelfContainingListPrintsItsAddress) {
    DOH* l = doh_new_list();
    doh_insert_item(l, -2, "a");
    doh_insert_item(l, -2, l);
    EXPECT_EQ(printed(l), "List[ a, List(" + address(l) + ") ]\n");
    // The list holds a reference to itself. It must be removed first, or the count would not reach
    // zero in the doh_delete below.
    doh_delete_item(l, -2);
    doh_delete(l);
}

TEST(DohHash, GrowsToTheNextPrimeAtTwiceTheBucketCount) {
    DOH* h = doh_new_hash();
    std::vector<size_t> sizes{doh_hash_buckets(h)};
    for (int i = 0; i < 700; ++i) {
        doh_setattr(h, ("k" + std::to_string(i)).c_str(), "v");
        if (doh_hash_buckets(h) != sizes.back()) {
            sizes.push_back(doh_hash_buckets(h));
            if (sizes.size() == 2) {
                // The first growth comes with key 14, twice the initial 7 buckets.
                EXPECT_EQ(doh_len(h), 14);
            }
        }
    }
    // Each size is the first prime above twice the one before: 14 leads to 17, 34 to 37 and 662 to
    // 673.
    EXPECT_EQ(sizes, (std::vector<size_t>{7, 17, 37, 79, 163, 331, 673}));
    // Looks up each key again, since growing the table must not lose entries.
    for (int i = 0; i < 700; ++i) ASSERT_EQ(text(doh_getattr(h, ("k" + std::to_string(i)).c_str())), "v");
    DOH* c = doh_copy(h);
    EXPECT_EQ(doh_hash_buckets(c), 673u);
    EXPECT_EQ(doh_len(c), 700);
    for (DOH* o : {c, h}) doh_delete(o);
    EXPECT_EQ(doh_shutdown(), nullptr);
}

TEST(DohHash, SetGetAndDeleteKeepReferenceCounts) {
    DOH* h = doh_new_hash();
    DOH* v = doh_new_string("value");
    DOH* key = doh_new_string("name");
    EXPECT_EQ(doh_setattr(h, "name", v), 0);
    EXPECT_EQ(doh_refcount_of(v), 2);
    // A string object and a plain text with the same characters name the same entry. The result is
    // 1 where the key already existed and 0 where it was new.
    EXPECT_EQ(doh_setattr(h, key, v), 1); // same value object: nothing changes
    EXPECT_EQ(doh_refcount_of(v), 2);
    EXPECT_EQ(doh_getattr(h, key), v);
    EXPECT_EQ(doh_getattr(h, "name"), v);
    EXPECT_EQ(doh_getattr(h, "nam"), nullptr);
    // Replacing the value releases v, whose count returns to 1, and the plain text is stored as an
    // object.
    EXPECT_EQ(doh_setattr(h, "name", "plain"), 1);
    EXPECT_EQ(doh_refcount_of(v), 1);
    EXPECT_TRUE(doh_is_object(doh_getattr(h, "name")));
    EXPECT_EQ(text(doh_getattr(h, "name")), "plain");
    // Keys are interned: changing the caller's key object later does not
    // disturb the table.
    doh_insert_item(key, -2, "X");
    EXPECT_NE(doh_first_key(h), key);
    EXPECT_EQ(text(doh_first_key(h)), "name");
    // Setting a null value removes the entry.
    EXPECT_EQ(doh_setattr(h, "name", nullptr), 0);
    EXPECT_EQ(doh_len(h), 0);
    doh_setattr(h, "a", v);
    EXPECT_EQ(doh_delattr(h, "b"), 0);
    EXPECT_EQ(doh_delattr(h, "a"), 1);
    EXPECT_EQ(doh_refcount_of(v), 1);
    // v is a string and has no mapping methods, so lookup gives null and setting gives 0.
    EXPECT_EQ(doh_getattr(v, "a"), nullptr);
    EXPECT_EQ(doh_setattr(v, "a", "b"), 0);
    for (DOH* o : {h, v, key}) doh_delete(o);
    EXPECT_EQ(doh_shutdown(), nullptr);
}

TEST(DohHash, IterationSurvivesDeletingTheCurrentKey) {
    DOH* h = doh_new_hash();
    for (int i = 0; i < 12; ++i) doh_setattr(h, ("k" + std::to_string(i)).c_str(), "v");
    DOH* keys = doh_keys(h);
    ASSERT_EQ(doh_len(keys), 12);
    std::vector<std::string> order;
    for (DOH* k = doh_first_key(h); k; k = doh_next_key(h)) order.push_back(text(k));
    ASSERT_EQ(order.size(), 12u);
    // doh_keys must list the keys in the order in which iteration returns them.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(text(doh_get_item(keys, i)), order[i]);

    // Deleting every second key while iterating visits each key exactly once.
    std::vector<std::string> visited;
    int i = 0;
    for (DOH* k = doh_first_key(h); k; k = doh_next_key(h), ++i) {
        // The text is copied before the deletion, which may release the key k points to.
        visited.push_back(text(k));
        if (i % 2 == 0) {
            EXPECT_EQ(doh_delattr(h, k), 1);
        }
    }
    EXPECT_EQ(visited, order);
    // Indexes 0, 2, 4, 6, 8 and 10 were deleted, which leaves 6 of the 12 keys.
    EXPECT_EQ(doh_len(h), 6);
    doh_clear(h);
    EXPECT_EQ(doh_len(h), 0);
    EXPECT_EQ(doh_first_key(h), nullptr);
    doh_delete(keys);
    doh_delete(h);
    EXPECT_EQ(doh_shutdown(), nullptr);
}

TEST(DohHash, PrintedFormIndentsNestedHashesAndStopsAtItself) {
    DOH* outer = doh_new_hash();
    DOH* inner = doh_new_hash();
    doh_setattr(inner, "b", "c");
    doh_setattr(outer, "a", inner);
    EXPECT_EQ(printed(outer), "Hash {\n    'a' : Hash {\n        'b' : c, \n    }\n, \n}\n");
    // Replaces "c" with the hash itself, so printing meets a hash that is already being printed
    // and writes its address.
    doh_setattr(inner, "b", inner);
    EXPECT_EQ(printed(inner), "Hash {\n    'b' : Hash(0x" + address(inner) + "), \n}\n");
    // Printing leaves no mark behind.
    EXPECT_EQ(printed(inner), "Hash {\n    'b' : Hash(0x" + address(inner) + "), \n}\n");
    // Breaks the cycle, so that the releases below can bring the count of inner to zero.
    doh_delattr(inner, "b");
    for (DOH* o : {outer, inner}) doh_delete(o);
}

TEST(DohPrint, ConversionTable) {
    DOH* ab = doh_new_string("ab");
    DOH* list = doh_new_list();
    doh_insert_item(list, -2, "x");
    int ignored = 0;
    struct Case {
        std::string got, want;
    };
    // Formats into an empty string and also checks that the returned count equals the number of
    // characters written.
    auto fmt = [](const char* format, auto... args) {
        DOH* s = doh_new_string(nullptr);
        int n = doh_printf(s, format, args...);
        std::string t = text(s);
        EXPECT_EQ(n, static_cast<int>(t.size()));
        doh_delete(s);
        return t;
    };
    const Case cases[] = {
        {fmt("%5s|", ab), "   ab|"},
        {fmt("%-5s|%.1s|", ab, "xyz"), "ab   |x|"},
        {fmt("%*s|", -4, "ab"), "ab  |"},
        {fmt("%s|%s", static_cast<const char*>(nullptr), None), "|<None>"},
        {fmt("%s", list), "List[ x ]\n"},
        {fmt("%(enc)s", "as is"), "as is"},
        {fmt("%d %i %u %o %x %X %c", -5, 7, 8u, 8, 255, 255, 'q'), "-5 7 8 10 ff FF q"},
        {fmt("%05.1f|%e|%g", 3.14159, 1.5, 0.0001), "003.1|1.500000e+00|0.0001"},
        {fmt("%ld|%hd", 12, 13), "12|13"},
        {fmt("100%%"), "100%"},
        {fmt("a%nb%d", 5, &ignored), "ab5"},
        {fmt("%y|"), "%y|"},
        {fmt("end %-5"), "end %-5"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
    // %n takes no argument, so in that case 5 went to %d and the pointer was left over unused.
    EXPECT_EQ(ignored, 0);

    // %S releases the object it prints.
    DOH* temp = doh_new_string("tmp");
    // %S will consume one reference. The extra one keeps temp alive, so its count can be read
    // afterwards.
    doh_incref(temp);
    EXPECT_EQ(fmt("%S", temp), "tmp");
    EXPECT_EQ(doh_refcount_of(temp), 1);
    doh_delete(temp);

    // Into a string, output goes to the position: at the end it appends.
    DOH* s = doh_new_string("0123456789");
    doh_seek(s, 2, 0);
    doh_printf(s, "%s", "ab");
    // Output in the middle replaces characters and does not push them aside, so the length stays
    // at 10.
    EXPECT_EQ(text(s), "01ab456789");
    doh_seek(s, 0, 2);
    doh_printf(s, "%d", 42);
    EXPECT_EQ(text(s), "01ab45678942");
    for (DOH* o : {s, ab, list}) doh_delete(o);
}

} // namespace
