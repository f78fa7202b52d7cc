/*
 * Checks the ordered name-to-value map and the string list. Entries flattens a map into
 * "name=value" strings in index order, so one comparison covers names, values and positions
 * together. The tests then follow what replacing, removing, clearing and copying do to positions,
 * since lookups answer with an index that must still match the order afterwards.
 */
#include "net/header_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pointer_list.h"
#include "net/json_value.h"

namespace {

std::vector<std::string> Entries(const HeaderMap& map)
{
    std::vector<std::string> out;
    for (int32_t i = 0; i < map.Count(); i++)
        out.push_back(std::string(map.NameAt(i)->View()) + "=" + std::string(map.ValueAt(i)->View()));
    return out;
}

TEST(HeaderMap, PutKeepsFirstPositionAndReplacesValue)
{
    HeaderMap map;
    map.Put("A", "1");
    map.Put("B", "2");
    map.Put("C", "3");
    map.Put("B", "two");
    EXPECT_EQ(Entries(map), (std::vector<std::string>{"A=1", "B=two", "C=3"}));
}

TEST(HeaderMap, RemoveKeepsTheOthersInOrderAndIndexed)
{
    HeaderMap map;
    map.Put("A", "1");
    map.Put("B", "2");
    map.Put("C", "3");
    map.Remove("B");
    map.Remove("missing");
    EXPECT_EQ(Entries(map), (std::vector<std::string>{"A=1", "C=3"}));
    // C moved from index 2 to 1 when B went, and the lookup must follow.
    EXPECT_EQ(map.IndexOfName("C"), 1);
    EXPECT_EQ(map.Find("B"), -1);
    map.Put("C", "three");
    EXPECT_EQ(Entries(map), (std::vector<std::string>{"A=1", "C=three"}));
}

TEST(HeaderMap, NamesCompareExactly)
{
    HeaderMap map;
    map.Put("Content-Length", "1");
    map.Put("", "empty");
    struct Case {
        CString8 name;
        // A null name differs from an empty one: "" is found at index 1, CString8() is not found.
        int32_t index;
    } cases[] = {
        {"Content-Length", 0}, {"CONTENT-LENGTH", -1}, {"Content-Lengt", -1}, {"", 1}, {CString8(), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(map.IndexOfName(c.name), c.index) << c.name.CStr();
}

TEST(HeaderMap, ClearThenPutStartsAtZero)
{
    HeaderMap map;
    map.Put("A", "1");
    map.Put("B", "2");
    map.Clear();
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(map.NameAt(0), nullptr);
    map.Put("B", "x");
    EXPECT_EQ(map.IndexOfName("B"), 0);
    EXPECT_EQ(map.IndexOfName("A"), -1);
}

TEST(HeaderMap, JsonMembersAreDeepCopies)
{
    HeaderMap map;
    JsonValue one(1);
    map.PutJsonValue("a", one);
    map.PutJsonValue("b", JsonValue("x"));
    map.PutJsonValue("a", JsonValue(true));
    HeaderMap copy;
    copy.PutJsonValue("old", one);
    copy.CopyJsonMembers(map);
    // Copying a map onto itself must not empty it first; both members are still expected below.
    copy.CopyJsonMembers(copy);
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_EQ(*copy.NameAt(0), "a");
    EXPECT_EQ(copy.JsonValueAt(0)->GetType(), JsonValue::kBool);
    // Equal content at different addresses: the copy has its own value objects.
    EXPECT_NE(copy.JsonValueAt(1), map.JsonValueAt(1));
    EXPECT_EQ(copy.JsonValueAt(1)->GetText(), "x");
    EXPECT_EQ(copy.IndexOfName("old"), -1);
}

TEST(PointerList, RemoveStringsAtClosesTheGap)
{
    struct Case {
        // The range is cut to the list. Index 3 with 5 removes just "d", and index -1 with 2
        // covers places -1 and 0, so just "a" goes.
        int32_t index, n;
        std::vector<std::string> left;
    } cases[] = {
        {1, 1, {"a", "c", "d"}},
        {0, 2, {"c", "d"}},
        {2, 2, {"a", "b"}},
        {3, 5, {"a", "b", "c"}},
        {-1, 2, {"b", "c", "d"}},
        {4, 1, {"a", "b", "c", "d"}},
        {1, 0, {"a", "b", "c", "d"}},
    };
    for (const Case& c : cases) {
        PointerList list;
        for (const char* s : {"a", "b", "c", "d"})
            list.AddString(s);
        list.RemoveStringsAt(c.index, c.n);
        std::vector<std::string> left;
        for (int32_t i = 0; i < list.GetCount(); i++)
            left.emplace_back(list.GetString(i)->View());
        EXPECT_EQ(left, c.left) << c.index << "," << c.n;
    }
}

}  // namespace
