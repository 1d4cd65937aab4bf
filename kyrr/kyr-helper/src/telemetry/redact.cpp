// Removal of secrets (passwords, authorization values, session ids, tokens) from log messages
// and span attributes before any sink or exporter sees them.

#include <algorithm>
#include <array>
#include <cctype>

#include "kyr_helper/ascii.hpp"
#include "kyr_helper/telemetry.hpp"

namespace kyr_helper::telemetry {

namespace {

constexpr std::string_view kRedacted = "[redacted]";

using kyr_helper::ascii_lower;

// Key words as they are written in messages; matched case-insensitively.
constexpr std::array<std::string_view, 17> kTextKeys = {
    "password",   "passwd",     "authorization", "session id", "session_id", "session-id",
    "sessionid",  "session",    "secret",        "token",      "cookie",     "api_key",
    "api-key",    "apikey",     "private_key",   "credential", "x-kyr-session"};

// Lower case with the blank included, since starts_with_ci folds only the text and not the word.
// The blank keeps "basically" from passing as a scheme.
constexpr std::array<std::string_view, 4> kSchemes = {"basic ", "bearer ", "session ", "digest "};

bool ident_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}

// Needs at <= s.size(); beyond that the unsigned subtraction would wrap and the length check would
// pass.
bool starts_with_ci(std::string_view s, std::size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (ascii_lower(s[at + i]) != word[i]) return false;
  return true;
}

} // namespace

// Compares only letters and digits in lower case, so "X-Api_Key" becomes "xapikey" and is found by
// "apikey".
bool is_secret_key(std::string_view key) {
  std::string k;
  k.reserve(key.size());
  for (char c : key)
    if (std::isalnum(static_cast<unsigned char>(c))) k += ascii_lower(c);
  constexpr std::array<std::string_view, 11> contained = {
      "password", "passwd",  "authorization", "sessionid", "secret",    "token",
      "cookie",   "apikey",  "privatekey",    "credential", "kyrsession"};
  if (std::any_of(contained.begin(), contained.end(),
                  [&](std::string_view w) { return k.find(w) != std::string::npos; }))
    return true;
  // These words are too short or too common to look for inside a key: "author" holds "auth", and
  // "session_count" holds "session".
  return k == "session" || k == "pwd" || k == "auth";
}

// Looks for key, separator and value, and replaces the value alone. In password: "abc", user=x the
// copy runs up to and including the opening quote, "[redacted]" follows, and copying resumes at
// the closing quote.
std::string redact_text(std::string_view text) {
  std::string out;
  std::size_t copied = 0; // text[copied..] is not yet in out
  std::size_t i = 0;
  while (i < text.size()) {
    // A key word must start at a word boundary.
    if (i > 0 && ident_char(text[i - 1])) {
      ++i;
      continue;
    }
    std::size_t key_end = 0;
    // The first match wins, so longer forms must precede "session". Were "session" tried first on
    // "session id: 5", the next thing after the blank would be "id" and not a separator, and the
    // value would stay.
    for (auto w : kTextKeys)
      if (starts_with_ci(text, i, w)) {
        key_end = i + w.size();
        break;
      }
    if (key_end == 0) {
      ++i;
      continue;
    }
    std::size_t p = key_end;
    while (p < text.size() && ident_char(text[p])) ++p; // e.g. password_hash
    // Steps over the closing quote of a JSON key, as in "token": "x".
    if (p < text.size() && (text[p] == '"' || text[p] == '\'')) ++p;
    while (p < text.size() && text[p] == ' ') ++p;
    if (p >= text.size() || (text[p] != ':' && text[p] != '=')) {
      // A key word without a separator is plain prose; the scan goes on behind it, so "token
      // password=x" still finds the password.
      i = key_end;
      continue;
    }
    ++p;
    while (p < text.size() && text[p] == ' ') ++p;
    char quote = 0;
    if (p < text.size() && (text[p] == '"' || text[p] == '\'')) quote = text[p++];
    // The scheme word stays readable: "Authorization: Bearer abc" becomes "Authorization: Bearer
    // [redacted]".
    for (auto s : kSchemes)
      if (starts_with_ci(text, p, s)) {
        p += s.size();
        break;
      }
    std::size_t v = p;
    // A quoted value runs to the same kind of quote. A backslash takes the next character with it,
    // so \" does not end the value, and a missing end quote makes it run to the end of the text.
    if (quote) {
      while (v < text.size() && text[v] != quote) v += (text[v] == '\\' && v + 1 < text.size()) ? 2 : 1;
      v = std::min(v, text.size());
    } else {
      while (v < text.size() && !std::isspace(static_cast<unsigned char>(text[v])) && text[v] != ',' &&
             text[v] != ';' && text[v] != '}' && text[v] != ')' && text[v] != ']' && text[v] != '&')
        ++v;
    }
    // An empty value, as in "token=", is left as it stands.
    if (v > p) {
      out.append(text.substr(copied, p - copied));
      out.append(kRedacted);
      copied = v;
    }
    i = std::max(v, key_end);
  }
  // A replacement sets copied to at least 1, so 0 means that nothing was replaced.
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

tracing::SpanRecord redact_span(const tracing::SpanRecord& span) {
  tracing::SpanRecord r = span;
  for (auto& [key, value] : r.attributes) {
    // The key decides first and regardless of type, so a number under a secret key turns into a
    // string. Other strings are searched for keys inside their text.
    if (is_secret_key(key)) value = std::string(kRedacted);
    else if (auto* s = std::get_if<std::string>(&value)) *s = redact_text(*s);
  }
  for (auto& e : r.events) e.message = redact_text(e.message);
  return r;
}

} // namespace kyr_helper::telemetry
