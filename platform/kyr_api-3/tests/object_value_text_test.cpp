// Object property values typed as text, turned into the values of their columns.

#include "kyr_api-3/color_records.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/object_value_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using KYR::DataType;
using KYR::ClientUtils::objectValueFromText;
namespace ex = KYR::exceptions;

TEST(ObjectValueTextTest, TextsBecomeValuesOfTheirColumnsType) {
    EXPECT_EQ(boost::any_cast<int>(objectValueFromText("-17", DataType::Int32, "n")), -17);
    EXPECT_EQ(boost::any_cast<std::int64_t>(objectValueFromText("9007199254740993", DataType::Int64, "n")),
              std::int64_t{9007199254740993});
    EXPECT_EQ(boost::any_cast<std::int64_t>(objectValueFromText("1700000000000", DataType::Date, "t")),
              std::int64_t{1700000000000});
    EXPECT_FLOAT_EQ(boost::any_cast<float>(objectValueFromText("0.25", DataType::Float, "f")), 0.25F);
    EXPECT_DOUBLE_EQ(boost::any_cast<double>(objectValueFromText(" 1e3\t", DataType::Double, "d")), 1000.0);
    EXPECT_TRUE(boost::any_cast<bool>(objectValueFromText("true", DataType::Bool, "b")));
    EXPECT_FALSE(boost::any_cast<bool>(objectValueFromText("0", DataType::Bool, "b")));
    EXPECT_EQ(boost::any_cast<KYR::Utils::ColorRGBA>(objectValueFromText("0.250000,0.5,1,0.75", DataType::Color, "c")),
              KYR::Utils::ColorRGBA(0.25F, 0.5F, 1.0F, 0.75F));
    EXPECT_EQ(boost::any_cast<KYR::Utils::ColorRGBA>(objectValueFromText("1, 0, 0", DataType::Color, "c")),
              KYR::Utils::ColorRGBA(1.0F, 0.0F, 0.0F, 1.0F));
    // Texts keep their blanks; an empty text of any other type is no value.
    EXPECT_EQ(boost::any_cast<std::string>(objectValueFromText(" a b ", DataType::Text, "s")), " a b ");
    EXPECT_TRUE(objectValueFromText("  ", DataType::Double, "d").empty());
}

TEST(ObjectValueTextTest, TextsThatAreNoValueOfTheTypeAreRefusedWithTheirName) {
    const struct {
        const char* text;
        DataType type;
    } refused[] = {
        {"1,5", DataType::Double},  {"12abc", DataType::Int64}, {"3000000000", DataType::Int32},
        {"1.5", DataType::Int64},   {"yes", DataType::Bool},    {"nan?", DataType::Float},
        {"#ff0000", DataType::Color}, {"1,0", DataType::Color}, {"1,0,0,1,0", DataType::Color},
        {"1,,0", DataType::Color},  {"00ff", DataType::Binary},
    };
    for (const auto& c : refused) {
        try {
            objectValueFromText(c.text, c.type, "depth");
            ADD_FAILURE() << c.text << " was taken";
        } catch (const ex::BadCast& error) {
            EXPECT_NE(std::string(error.what()).find("depth"), std::string::npos) << error.what();
        }
    }
}

}  // namespace
