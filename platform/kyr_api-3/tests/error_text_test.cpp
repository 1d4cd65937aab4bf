/*
 * Pins down the text form in which exceptions are passed on, and the class tree that handlers rely
 * on. toErrorText writes the code prefix, the message and the arguments, ending the message and
 * each argument with a separator; the ErrorText constructor and setFromErrorText read that form
 * back. The code is not taken from the text: the constructor's caller supplies it. Details are
 * left out of the text, so they do not survive the trip.
 */
#include "kyr_api-3/exceptions.h"

#include <gtest/gtest.h>

#include <typeinfo>

namespace {

using namespace KYR::exceptions;

// The ASCII record separator, kept as a std::string so that a literal followed by + RS joins text.
const std::string RS(1, '\x1e');

// Six digits are a minimum width, not a limit: 1234567 is written in full.
TEST(ErrorTextTest, CodePrefixPadsToSixDigits) {
    const struct {
        int code;
        const char* prefix;
    } cases[] = {
        {0, "KYRERR-000000: "},
        {1, "KYRERR-000001: "},
        {7, "KYRERR-000007: "},
        {123456, "KYRERR-123456: "},
        {1234567, "KYRERR-1234567: "},
    };
    for (const auto& c : cases) {
        KYRRuntimeException e("m", c.code);
        EXPECT_EQ(e.codePrefix, c.prefix) << c.code;
        EXPECT_EQ(e.code, c.code);
    }
    // Six letters, a dash, six digits, a colon and a blank make 15 characters; a seven-digit code
    // makes 16.
    EXPECT_EQ(KYRRuntimeException("m", 1).codePrefix.size(), 15u);
}

TEST(ErrorTextTest, WhatGivesMessageOrPlaceholder) {
    KYRRuntimeException empty("", 1);
    EXPECT_STREQ(empty.what(), "No message available");
    empty.appendMessage("x");
    // The placeholder comes from what() alone and is not stored as the message, otherwise it would
    // stand before the appended text.
    EXPECT_STREQ(empty.what(), " x");

    KYRRuntimeException fromEmptyText(ErrorText{""}, 3);
    EXPECT_STREQ(fromEmptyText.what(), "No message available");
    EXPECT_EQ(fromEmptyText.code, 3);
}

TEST(ErrorTextTest, ToErrorTextWithAndWithoutArguments) {
    KYRRuntimeException plain("M", 7);
    // The message gets its separator even when no argument follows, so n arguments give n + 1
    // separators.
    EXPECT_EQ(plain.toErrorText(), "KYRERR-000007: M" + RS);

    KYRRuntimeException withArgs("M", 7);
    withArgs.arguments = {"A", "B"};
    EXPECT_EQ(withArgs.toErrorText(), "KYRERR-000007: M" + RS + "A" + RS + "B" + RS);
}

TEST(ErrorTextTest, RoundTripKeepsMessageArgumentsAndOwnCode) {
    const std::vector<std::vector<std::string>> argumentLists = {{}, {"A"}, {"A", "B"}, {"with blank", "ünïcode"}};
    for (const auto& arguments : argumentLists) {
        KYRRuntimeException original("M", 7);
        original.arguments = arguments;
        original.appendDetails("details stay out of the text");

        // The text carries code 7, but the parsed exception takes 42 from the constructor and
        // builds its prefix from that.
        KYRRuntimeException parsed(ErrorText{original.toErrorText()}, 42);
        // The blank after the tag's colon becomes the first character of the message.
        EXPECT_EQ(parsed.message, " M");
        EXPECT_EQ(parsed.arguments, arguments);
        EXPECT_EQ(parsed.code, 42);
        EXPECT_EQ(parsed.codePrefix, "KYRERR-000042: ");
        EXPECT_TRUE(parsed.details.empty());
    }
}

// The tag is matched with its case and may stand anywhere in the text. In "server said
// KYRERR-000003: M" it starts at offset 12 and its colon is at 25, so the message starts at 26,
// with the blank.
TEST(ErrorTextTest, ParsingTable) {
    const struct {
        std::string text;
        std::string message;
        std::vector<std::string> arguments;
    } cases[] = {
        // no tag: the whole text is the message
        {"plain failure", "plain failure", {}},
        {"abc", "abc", {}},
        {"kyrerr-000001: M", "kyrerr-000001: M", {}},
        // words before the tag are dropped
        {"server said KYRERR-000003: M" + RS + "A" + RS, " M", {"A"}},
        // no separator: everything after the colon
        {"KYRERR-000001: M and more", " M and more", {}},
        // a last part without its own separator is not an argument
        {"KYRERR-000001: M" + RS + "A" + RS + "B", " M", {"A"}},
        // an empty part ends the list
        {"KYRERR-000001: M" + RS + RS + "A" + RS, " M", {}},
        // a tag too close to the end is taken as a plain message
        {"KYRERR-00", "KYRERR-00", {}},
        {"xx KYRERR-0000", "xx KYRERR-0000", {}},
    };
    for (const auto& c : cases) {
        KYRRuntimeException e(ErrorText{c.text}, 1);
        EXPECT_EQ(e.message, c.message) << c.text;
        EXPECT_EQ(e.arguments, c.arguments) << c.text;
    }
}

// Text without a tag replaces the message only. Tagged text replaces the arguments as well, so "N"
// with just its own separator leaves an empty list.
TEST(ErrorTextTest, PlainTextKeepsEarlierArguments) {
    KYRRuntimeException e("M", 1);
    e.arguments = {"kept"};
    e.setFromErrorText("no tag here");
    EXPECT_EQ(e.message, "no tag here");
    EXPECT_EQ(e.arguments, std::vector<std::string>{"kept"});
    e.setFromErrorText("KYRERR-000001: N" + RS);
    EXPECT_TRUE(e.arguments.empty());
}

// The glue goes in front of each addition: a newline for details, which therefore start with one,
// and a blank for the message. what() follows the message as it grows.
TEST(ErrorTextTest, AppendersGrowTheirMembers) {
    KYRRuntimeException e("M", 1);
    e.appendDetails("a");
    e.appendDetails("b");
    EXPECT_EQ(e.details, "\na\nb");
    e.appendMessage("more");
    EXPECT_EQ(e.message, "M more");
    EXPECT_STREQ(e.what(), "M more");
}

// Throwing a named exception object copies it, so a member lost in copying would be missing in the
// handler. This includes column, which the subclass adds.
TEST(ErrorTextTest, CopyKeepsEveryMemberAndClass) {
    ColumnNotFound original("Column not found.", 5);
    original.column = "depth";
    original.arguments = {"x"};
    original.appendDetails("d");
    ColumnNotFound copy(original);
    EXPECT_EQ(copy.message, original.message);
    EXPECT_EQ(copy.code, 5);
    EXPECT_EQ(copy.codePrefix, original.codePrefix);
    EXPECT_EQ(copy.details, "\nd");
    EXPECT_EQ(copy.arguments, original.arguments);
    EXPECT_EQ(copy.column, "depth");
}

// Handlers catch the specific kinds first: each member must be caught by its bases.
template <typename E, typename... Bases>
void expectCaughtAs() {
    // The tag carries a base class as a value without creating an object of it. The fold at the
    // end runs this check once per listed base.
    auto check = [](auto tag) {
        using Base = typename decltype(tag)::type;
        try {
            // Needs a constructor from message and code in each class under test.
            throw E("m", 1);
        } catch (const Base& caught) {
            // Catching by reference avoids slicing, so typeid still sees the thrown class and not
            // the base named in the handler.
            EXPECT_EQ(typeid(caught), typeid(E));
            // Leaves only the lambda, skipping the failure below and letting the fold go on to the
            // next base.
            return;
        } catch (...) {
        }
        ADD_FAILURE() << typeid(E).name() << " not caught as " << typeid(Base).name();
    };
    (check(std::type_identity<Bases>{}), ...);
}

// A handler matches only a public, unambiguous base, so changing how these classes inherit can
// break a row. Bases that are not listed in a row go unchecked there: the OwnerNotAvailable row,
// for one, names only its direct group.
TEST(ErrorTextTest, FamilyTree) {
    expectCaughtAs<NoAdminConnection, NoConnection, KYRRuntimeException, std::runtime_error, std::exception>();
    expectCaughtAs<FileNotExists, FileOpenProblem, KYRRuntimeException>();
    expectCaughtAs<NoPersmission, FileOpenProblem, KYRRuntimeException>();
    expectCaughtAs<FeatureClassInUse, FeatureClassInsertIsInvalid, KYRRuntimeException>();
    expectCaughtAs<OwnerNotAvailable, FeatureClassInsertIsInvalid>();
    expectCaughtAs<SRSNotAvailable, FeatureClassInsertIsInvalid>();
    expectCaughtAs<SourceTableNotAvailable, FeatureClassInsertIsInvalid>();
    expectCaughtAs<SourceColumnNotAvailable, FeatureClassInsertIsInvalid>();
    expectCaughtAs<NodeStillLinkedTo, KYRRuntimeException>();
    expectCaughtAs<GeometryIsLocked, KYRRuntimeException>();
    expectCaughtAs<IsNull, KYRRuntimeException>();
    expectCaughtAs<BadCast, KYRRuntimeException>();
    expectCaughtAs<DuplicateName, NameAlreadyExists, KYRRuntimeException>();
}

// A subclass takes the same parsing path: the blank stays in the message, "host" becomes an
// argument, and the code is the 2 passed in, not the 9 in the text.
TEST(ErrorTextTest, SubclassesParseErrorTextsToo) {
    NoConnection e(ErrorText{"KYRERR-000009: lost" + RS + "host" + RS}, 2);
    EXPECT_STREQ(e.what(), " lost");
    EXPECT_EQ(e.arguments, std::vector<std::string>{"host"});
    EXPECT_EQ(e.code, 2);
}

}  // namespace
