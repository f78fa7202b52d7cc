// The storage rules CString8 and CString16 share: the same cases run against both strings, so
// that the 8-bit and the 16-bit string cannot drift apart on null/empty, growth, aliasing and
// size limits.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <type_traits>
#include <utility>

#include "core/log.h"
#include "core/string16.h"
#include "core/string8.h"

namespace {

template <typename S>
using CharOf =
    std::remove_cv_t<std::remove_pointer_t<decltype(std::declval<const S&>().GetData())>>;

template <typename S>
using Units = std::basic_string<CharOf<S>>;

// An ASCII text as the string's units.
template <typename S>
Units<S> U(const std::string& ascii)
{
    return Units<S>(ascii.begin(), ascii.end());
}

template <typename S>
Units<S> NullMark()
{
    return U<S>("<null>");
}

template <typename S>
Units<S> Show(const S& s)
{
    if (s.IsNull())
        return NullMark<S>();
    EXPECT_EQ(s.GetData()[s.GetLength()], 0) << "not zero-terminated";
    return Units<S>(s.GetData(), static_cast<size_t>(s.GetLength()));
}

void AppendExact(CString8& s, const char* p, int32_t n)
{
    s.AppendBytes(p, n);
}
void AppendExact(CString16& s, const char16_t* p, int32_t n)
{
    s.AppendUnits(p, n);
}
void AssignExact(CString8& s, const char* p, int32_t n)
{
    s.AssignBytes(p, n);
}
void AssignExact(CString16& s, const char16_t* p, int32_t n)
{
    s.AssignUnits(p, n);
}

template <typename S>
class TextStorageTest : public ::testing::Test {};

using Strings = ::testing::Types<CString8, CString16>;
TYPED_TEST_SUITE(TextStorageTest, Strings);

TYPED_TEST(TextStorageTest, CopyMoveAndNullStayDistinct)
{
    using S = TypeParam;
    const auto abc = U<S>("abc");
    S withZero(abc.c_str());
    withZero.AppendChar(0);
    withZero.AppendChar('d');
    EXPECT_EQ(Show(withZero), U<S>(std::string("abc\0d", 5)));
    EXPECT_EQ(Show(S(withZero)), abc);  // a copy ends at the first zero unit

    S copy;
    copy = withZero;
    EXPECT_EQ(Show(copy), abc);
    copy = S();
    EXPECT_EQ(Show(copy), NullMark<S>());
    EXPECT_EQ(Show(S(U<S>("").c_str())), U<S>(""));
    EXPECT_EQ(Show(S(S())), NullMark<S>());

    S from(abc.c_str());
    const auto* block = from.GetData();
    S to(std::move(from));
    EXPECT_EQ(to.GetData(), block);  // the block moves, it is not copied
    EXPECT_EQ(Show(from), NullMark<S>());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(from.GetLength(), 0);
    S other(U<S>("xy").c_str());
    other = std::move(to);
    EXPECT_EQ(Show(other), abc);
    EXPECT_EQ(Show(to), NullMark<S>());  // NOLINT(bugprone-use-after-move)
    S& alias = other;
    other = std::move(alias);
    EXPECT_EQ(Show(other), abc);
    other = alias;
    EXPECT_EQ(Show(other), abc);
}

// Every step across the first block and the doublings after it keeps the text whole and
// terminated, whether it grew by single units or by runs.
TYPED_TEST(TextStorageTest, GrowthKeepsTextAndTerminator)
{
    using S = TypeParam;
    S s;
    Units<S> reference;
    for (int i = 0; i < 600; ++i) {
        const auto c = static_cast<CharOf<S>>('a' + i % 26);
        s.AppendChar(c);
        reference.push_back(c);
        if (i % 5 == 0) {
            const auto run = U<S>("0123456789").substr(0, static_cast<size_t>(i % 11));
            AppendExact(s, run.data(), static_cast<int32_t>(run.size()));
            reference += run;
        }
        ASSERT_EQ(Show(s), reference) << "after step " << i;
    }
}

// SetLength clears every unit between the old length and the new one, even where an earlier,
// longer text left units in the block.
TYPED_TEST(TextStorageTest, SetLengthZeroesWhatItAdds)
{
    using S = TypeParam;
    S s(U<S>("abcdefghijklmnopqrstuvwxyz").c_str());
    s.SetLength(2);
    EXPECT_EQ(Show(s), U<S>("ab"));
    s.SetLength(6);
    EXPECT_EQ(Show(s), U<S>(std::string("ab\0\0\0\0", 6)));
    s.SetLength(0);
    EXPECT_EQ(Show(s), U<S>(""));
    S null;
    null.SetLength(3);
    EXPECT_EQ(Show(null), U<S>(std::string(3, '\0')));
    s.SetLength(-1);
    EXPECT_EQ(Show(s), U<S>(""));
}

// Appending or assigning a piece of the string's own text, exactly when the block is full
// (the append must copy before the block moves) and when it is not.
TYPED_TEST(TextStorageTest, OwnTextAsSource)
{
    using S = TypeParam;
    for (int start = 1; start < 40; ++start) {
        S s;
        Units<S> reference;
        for (int i = 0; i < start; ++i) {
            s.AppendChar(static_cast<CharOf<S>>('a' + i % 26));
            reference.push_back(static_cast<CharOf<S>>('a' + i % 26));
        }
        AppendExact(s, s.GetData() + start / 2, start - start / 2);
        reference += reference.substr(static_cast<size_t>(start / 2));
        ASSERT_EQ(Show(s), reference) << start;
        s.Append(s.GetData());
        reference += reference;
        ASSERT_EQ(Show(s), reference) << start;
    }

    S s(U<S>("abcdef").c_str());
    AssignExact(s, s.GetData() + 2, 3);
    EXPECT_EQ(Show(s), U<S>("cde"));
    s.Assign(s.GetData() + 1, 5);  // the count reaches past the end: stops at the terminator
    EXPECT_EQ(Show(s), U<S>("de"));
    s.Assign(s.GetData());
    EXPECT_EQ(Show(s), U<S>("de"));
    s.Insert(1, s.GetData());
    EXPECT_EQ(Show(s), U<S>("ddee"));
}

// Sizes past what the block can hold are refused before anything is allocated or read: the
// string keeps its text.
TYPED_TEST(TextStorageTest, OversizeRequestsLeaveTheTextAlone)
{
    using S = TypeParam;
    // The longest text keeps its byte size, terminator included, within INT32_MAX.
    const int32_t beyond = INT32_MAX / int32_t{sizeof(CharOf<S>)};
    const auto abc = U<S>("abc");
    for (const int32_t n : {INT32_MAX, beyond}) {
        S s(abc.c_str());
        s.SetLength(n);
        EXPECT_EQ(Show(s), abc) << "SetLength " << n;
    }
    for (const int32_t n : {INT32_MAX, beyond - 3}) {
        S s(abc.c_str());
        AppendExact(s, abc.data(), n);  // refused before the units are read
        EXPECT_EQ(Show(s), abc) << "append " << n;
    }
}

TYPED_TEST(TextStorageTest, InsertOutsideTheTextIsLoggedAndClamped)
{
    using S = TypeParam;
    struct Case {
        int at;
        const char* expected;
        bool logged;
    };
    const Case cases[] = {{0, "Xabc", false}, {3, "abcX", false}, {2, "abXc", false},
                          {-2, "Xabc", true}, {9, "abcX", true}};
    const auto x = U<S>("X");
    for (const Case& c : cases) {
        LogClearRecentErrors();
        S s(U<S>("abc").c_str());
        s.Insert(c.at, x.c_str());
        EXPECT_EQ(Show(s), U<S>(c.expected)) << c.at;
        if (c.logged) {
            ASSERT_EQ(LogRecentErrors().size(), 1u) << c.at;
            EXPECT_EQ(LogRecentErrors()[0], "IndexOutOfBounds in StringClassName. i=" +
                                                std::to_string(c.at) + " length=3");
        } else {
            EXPECT_TRUE(LogRecentErrors().empty()) << c.at;
        }
    }
    LogClearRecentErrors();

    // The rebuilt text is never null, even from nothing.
    S null;
    null.Insert(0, U<S>("").c_str());
    EXPECT_EQ(Show(null), U<S>(""));
    S empty(U<S>("").c_str());
    empty.Insert(0, nullptr);
    EXPECT_EQ(Show(empty), U<S>(""));
}

TYPED_TEST(TextStorageTest, EraseRemoveAndSearchesOnNullAndEdges)
{
    using S = TypeParam;
    S null;
    null.Erase(0, 1);
    null.RemoveChar('a');
    null.ToLower();
    EXPECT_EQ(Show(null), NullMark<S>());
    EXPECT_EQ(null.Find(U<S>("a").c_str(), 0), -1);
    EXPECT_EQ(null.Find(U<S>("").c_str(), 0), 0);
    EXPECT_EQ(null.IndexOf('a'), -1);
    EXPECT_EQ(Show(null.Substring(0, 1)), NullMark<S>());

    S s(U<S>("xAxBx").c_str());
    s.AppendChar(0);
    s.AppendChar('x');
    s.RemoveChar('x');
    EXPECT_EQ(Show(s), U<S>(std::string("AB\0", 3)));  // zero units within the length count
    s.Erase(1, 99);
    EXPECT_EQ(Show(s), U<S>("A"));
    EXPECT_EQ(S(U<S>("abab").c_str()).Find(U<S>("ba").c_str(), 0), 1);
    EXPECT_EQ(S(U<S>("abab").c_str()).Find(U<S>("abc").c_str(), 0), -1);
    EXPECT_EQ(S(U<S>("aab").c_str()).Find(U<S>("ab").c_str(), 0), 1);
}

}  // namespace
