// Object property values typed as text, turned into the values of their columns.

#include "kyr_api-3/color_records.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/object_value_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

using KYR::DataType;
using KYR::ClientUtils::objectValueFromText;
namespace ex = KYR::exceptions;

// The by-value any_cast throws when the stored type is another one, so these lines pin the C++
// type behind a column type as well as the value: Int32 gives int, Int64 and Date give
// std::int64_t, Color gives ColorRGBA.
TEST(ObjectValueTextTest, TextsBecomeValuesOfTheirColumnsType) {
    EXPECT_EQ(boost::any_cast<int>(objectValueFromText("-17", DataType::Int32, "n")), -17);
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; a parser that went through double
    // would end at ...992 and fail here.
    EXPECT_EQ(boost::any_cast<std::int64_t>(objectValueFromText("9007199254740993", DataType::Int64, "n")),
              std::int64_t{9007199254740993});
    EXPECT_EQ(boost::any_cast<std::int64_t>(objectValueFromText("1700000000000", DataType::Date, "t")),
              std::int64_t{1700000000000});
    EXPECT_FLOAT_EQ(boost::any_cast<float>(objectValueFromText("0.25", DataType::Float, "f")), 0.25F);
    // Blanks and tabs around a number are dropped, and exponent notation is read.
    EXPECT_DOUBLE_EQ(boost::any_cast<double>(objectValueFromText(" 1e3\t", DataType::Double, "d")), 1000.0);
    EXPECT_TRUE(boost::any_cast<bool>(objectValueFromText("true", DataType::Bool, "b")));
    EXPECT_FALSE(boost::any_cast<bool>(objectValueFromText("0", DataType::Bool, "b")));
    EXPECT_EQ(boost::any_cast<KYR::Utils::ColorRGBA>(objectValueFromText("0.250000,0.5,1,0.75", DataType::Color, "c")),
              KYR::Utils::ColorRGBA(0.25F, 0.5F, 1.0F, 0.75F));
    // Three components are enough for a colour: alpha then becomes 1. Blanks after the commas do
    // no harm.
    EXPECT_EQ(boost::any_cast<KYR::Utils::ColorRGBA>(objectValueFromText("1, 0, 0", DataType::Color, "c")),
              KYR::Utils::ColorRGBA(1.0F, 0.0F, 0.0F, 1.0F));
    // Texts keep their blanks; an empty text of any other type is no value.
    EXPECT_EQ(boost::any_cast<std::string>(objectValueFromText(" a b ", DataType::Text, "s")), " a b ");
    EXPECT_TRUE(objectValueFromText("  ", DataType::Double, "d").empty());
}

// The third argument names the property, and the message of the refusal must contain it, so that a
// user can tell which value was wrong.
TEST(ObjectValueTextTest, TextsThatAreNoValueOfTheTypeAreRefusedWithTheirName) {
    // Among the rows are a decimal comma, digits followed by letters, 3000000000 (above the Int32
    // maximum of 2147483647), a fraction for an integer column, and colours with two, five or an
    // empty component.
    const struct {
        const char* text;
        DataType type;
    } refused[] = {
        {"1,5", DataType::Double},  {"12abc", DataType::Int64}, {"3000000000", DataType::Int32},
        {"1.5", DataType::Int64},   {"on", DataType::Bool},    {"nan?", DataType::Float},
        {"#ff0000", DataType::Color}, {"1,0", DataType::Color}, {"1,0,0,1,0", DataType::Color},
        {"1,,0", DataType::Color},  {"00ff", DataType::Binary},
    };
    for (const auto& c : refused) {
        // The message has to be read, so the exception is caught by hand instead of with
        // EXPECT_THROW. ADD_FAILURE does not end the test, and the remaining rows still run.
        try {
            objectValueFromText(c.text, c.type, "depth");
            ADD_FAILURE() << c.text << " was taken";
        } catch (const ex::BadCast& error) {
            EXPECT_NE(std::string(error.what()).find("depth"), std::string::npos) << error.what();
        }
    }
}

TEST(ObjectValueTextTest, TruthTextsAreReadInTheSpellingsFilesUseAndOthersAreRefused) {
    // Files and people write truth values in many forms; each is read as what it means, and a
    // text that names no truth value is refused rather than taken as false.
    const struct {
        const char* text;
        std::optional<bool> truth;  // nothing: refused
    } cases[] = {
        {"true", true},    {"True", true},   {"TRUE", true},    {"t", true},      {"T", true},
        {"yes", true},     {"Yes", true},    {"YES", true},     {"y", true},      {"Y", true},
        {"1", true},       {" true\t", true}, {"false", false}, {"False", false}, {"FALSE", false},
        {"f", false},      {"F", false},     {"no", false},     {"No", false},    {"NO", false},
        {"n", false},      {"N", false},     {"0", false},      {"\r\nno ", false},
        {"on", std::nullopt},    {"off", std::nullopt},  {"2", std::nullopt},   {"-1", std::nullopt},
        {"truee", std::nullopt}, {"ye", std::nullopt},   {"yess", std::nullopt}, {"nope", std::nullopt},
        {"t r u e", std::nullopt}, {"true1", std::nullopt}, {"01", std::nullopt}, {"ja", std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the text in the failures of this round, since the assertions below do not print
        // it.
        SCOPED_TRACE(c.text);
        if (c.truth) {
            const boost::any value = objectValueFromText(c.text, DataType::Bool, "sealed");
            // The pointer form of any_cast gives null for a wrong type instead of throwing, so a
            // value that is no bool ends the test here, before the cast by value.
            ASSERT_NE(boost::any_cast<bool>(&value), nullptr);
            EXPECT_EQ(boost::any_cast<bool>(value), *c.truth);
            continue;
        }
        try {
            objectValueFromText(c.text, DataType::Bool, "sealed");
            ADD_FAILURE() << "taken as a truth value";
        } catch (const ex::BadCast& error) {
            // The whole message is compared, so a change of its wording has to be made here too.
            EXPECT_EQ(std::string(error.what()), "The value \"" + std::string(c.text) + "\" of sealed is no truth value.");
        }
    }
    // No text is still no value.
    EXPECT_TRUE(objectValueFromText(" ", DataType::Bool, "sealed").empty());
}

}  // namespace
