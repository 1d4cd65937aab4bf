/*
 * Turns errors into tagged texts and back. toErrorText puts kRecordSeparator after the message and
 * after each argument, and setFromErrorText takes such a text apart again, leaving code and prefix
 * as the constructor set them. what() reads the message field instead of the text held by
 * std::runtime_error, so a message changed after construction shows up there.
 */
#include "kyr_api-3/exceptions.h"

#include <cstdio>

namespace KYR::exceptions {

namespace {
constexpr std::string_view kTag = "KYRERR";
// The tag, its six digits and the colon: the message starts right after them.
constexpr std::size_t kTagLength = 14;
}  // namespace

std::string makeCodePrefix(int code) {
    char digits[32];
    // Six digits is a minimum width: code 1 gives KYRERR-000001 and a colon, the 14 characters
    // that kTagLength counts.
    std::snprintf(digits, sizeof digits, "%06d", code);
    return "KYRERR-" + std::string(digits) + ": ";
}

KYRRuntimeException::KYRRuntimeException(const std::string& message_, int code_)
    : std::runtime_error(message_), message(message_), code(code_), codePrefix(makeCodePrefix(code_)) {}

KYRRuntimeException::KYRRuntimeException(const ErrorText& errorText, int code_)
    : std::runtime_error(std::string()), code(code_), codePrefix(makeCodePrefix(code_)) {
    if (!errorText.text.empty()) setFromErrorText(errorText.text);
}

KYRRuntimeException::~KYRRuntimeException() = default;

const char* KYRRuntimeException::what() const noexcept {
    // The pointer leads into message and holds until the message is next changed.
    return message.empty() ? "No message available" : message.c_str();
}

std::string KYRRuntimeException::toErrorText() const {
    std::string text = codePrefix + message + kRecordSeparator;
    for (const auto& argument : arguments) {
        text += argument;
        text += kRecordSeparator;
    }
    return text;
}

void KYRRuntimeException::setFromErrorText(const std::string& text) {
    const auto tag = text.size() < 6 ? std::string::npos : text.find(kTag);
    // A text without the tag, or one too short to hold the tag's digits, is a plain message.
    if (tag == std::string::npos || tag + kTagLength > text.size()) {
        message = text;
        return;
    }
    const auto begin = tag + kTagLength;
    const auto separator = text.find(kRecordSeparator);
    if (separator == std::string::npos || separator < begin) {
        message = text.substr(begin);
    } else {
        message = text.substr(begin, separator - begin);
    }
    arguments.clear();
    if (separator == std::string::npos) return;
    auto from = separator + 1;
    for (;;) {
        const auto next = text.find(kRecordSeparator, from);
        // An empty argument ends the list, and a last piece without a closing separator is
        // dropped: with | as the separator, a|b||c| gives a and b.
        if (next == std::string::npos || next == from) break;
        arguments.push_back(text.substr(from, next - from));
        from = next + 1;
    }
}

void KYRRuntimeException::appendDetails(const std::string& text) {
    details += "\n" + text;
}

void KYRRuntimeException::appendMessage(const std::string& text) {
    message += " " + text;
}

}  // namespace KYR::exceptions
