/*
 * Checks StrToInt against a table of texts it must accept, each with its 32-bit value, and a table
 * it must reject, where each rejection must be an Error of the conversion kind whose message
 * quotes the whole text. Each case runs under a trace naming its text, so one failure does not
 * hide the others.
 */
#include "int_conversion.h"

#include <gtest/gtest.h>

#include <string>

#include "error.h"

namespace vospera {
namespace {

struct Accepted {
    std::string text;
    std::int32_t value;
};

TEST(StrToInt, AcceptsDecimalAndHexadecimalForms)
{
    // Leading spaces and one sign are allowed. Hex takes a $, x, X or 0x prefix and wraps into 32
    // bits, so $FFFFFFFF is -1 and negating $80000000 stays at -2147483648, while decimal must fit
    // the signed range.
    const Accepted cases[] = {
        {"0", 0},
        {"10", 10},
        {"007", 7},
        {"   42", 42},
        {"+5", 5},
        {"-5", -5},
        {"  -12", -12},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"000000000002147483647", 2147483647},
        {"$10", 16},
        {"x1f", 31},
        {"X1F", 31},
        {"0x10", 16},
        {"0XfF", 255},
        {"-$10", -16},
        {"+0x7FFFFFFF", 2147483647},
        {"$FFFFFFFF", -1},
        {"-$FFFFFFFF", 1},
        {"$80000000", -2147483647 - 1},
        {"-$80000000", -2147483647 - 1},
        {"$000000000001", 1},
        {" $0", 0},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE("text '" + c.text + "'");
        EXPECT_EQ(StrToInt(c.text), c.value);
    }
}

TEST(StrToInt, RejectsEverythingElseWithTheWholeTextInTheMessage)
{
    // Only the space counts as a leading blank and trailing blanks fail. A hex value needing more
    // than 32 bits fails, unlike one that merely wraps.
    const std::string cases[] = {
        "",
        " ",
        "   ",
        "+",
        "-",
        "$",
        "0x",
        "x",
        "- 5",
        "5 ",
        "\t5",
        "\xE3\x80\x80" "5",          // ideographic space
        "\xEF\xBC\x95",              // full-width 5
        "abc",
        "1.0",
        "1e3",
        "--5",
        "+-5",
        "2147483648",
        "-2147483649",
        "99999999999",
        "$100000000",
        "$G",
        "0x-1",
        "12a",
        "$ 1",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE("text '" + text + "'");
        try {
            StrToInt(text);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.kind(), Error::Kind::conversion);
            // The text sits between doubled single quotes, even when it is empty.
            EXPECT_EQ(std::string(e.what()), "''" + text + "'' は整数ではありません");
        }
    }
}

}  // namespace
}  // namespace vospera
