/*
 * Turns a byte stream into a queue of start, text and end events by way of libxml2's push parser.
 * The bytes before the root element are scanned by hand in find_root, which words the faults there
 * itself and refuses entity declarations, and are then handed to the parser. After that next feeds
 * chunks until the callbacks have queued something and gives out events in order. The first error
 * is stored, stops the parser and is returned when more input is asked for. root has to be called
 * before next, since it creates the parser.
 */
#include "xml_events.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include "kyr_helper/error.hpp"

#include "kyr_helper/debug_text.hpp"
#include "kyr_helper/error.hpp"

namespace kyr_parsers::resqml {

std::string error_message(const DocumentReadError& e) { return e.message; }
void debug_write(kyr_helper::DebugWriter& w, const DocumentReadError& e) {
  w.record("DocumentReadError").field("message", e.message).finish();
}

// A return of 0 means the end. The count is tested before memcpy, as an empty buffer may have a
// null pointer, which memcpy does not allow.
std::expected<std::size_t, std::string> MemoryByteStream::read(std::span<char> buf) {
  const std::size_t n = std::min(buf.size(), bytes_.size() - at_);
  if (n != 0) std::memcpy(buf.data(), bytes_.data() + at_, n);
  at_ += n;
  return n;
}

} // namespace kyr_parsers::resqml

namespace kyr_parsers::resqml::detail {
namespace {

constexpr std::size_t kChunk = 8192;
// The nesting that a document may reach (libxml2's own bound for its pull parser).
constexpr std::size_t kMaxDepth = 256;
// Compared with an attribute's namespace and not its prefix, so nil is found whatever prefix the
// document binds.
constexpr std::string_view kXsi = "http://www.w3.org/2001/XMLSchema-instance";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed_message(const char* m) {
  std::string_view s = m ? m : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

// Decodes the predefined entities and character references of text found before the root; an
// unknown reference is kept as written (the text is only quoted in an error).
std::string decode_prologue_text(std::string_view t) {
  std::string out;
  for (std::size_t i = 0; i < t.size();) {
    if (t[i] != '&') {
      out.push_back(t[i++]);
      continue;
    }
    const std::size_t semi = t.find(';', i);
    if (semi == std::string_view::npos) {
      out.append(t.substr(i));
      break;
    }
    const std::string_view ref = t.substr(i + 1, semi - i - 1);
    static constexpr std::array<std::pair<std::string_view, char>, 5> kPredefined{
        {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}}};
    bool done = false;
    for (const auto& p : kPredefined) {
      if (ref == p.first) {
        out.push_back(p.second);
        done = true;
      }
    }
    if (!done && ref.size() > 1 && ref[0] == '#') {
      unsigned long cp = 0;
      const bool hex = ref[1] == 'x';
      const std::string digits(ref.substr(hex ? 2 : 1));
      char* end = nullptr;
      cp = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      // strtoul must have stopped at the end of the text. Zero and numbers above 0x10FFFF are
      // refused, which also covers overflow, where strtoul gives its largest value. The code point
      // is then written as UTF-8: 0x20AC lies below 0x10000 and becomes the bytes E2 82 AC.
      if (!digits.empty() && end && *end == '\0' && cp > 0 && cp <= 0x10FFFF) {
        if (cp < 0x80) out.push_back(static_cast<char>(cp));
        else if (cp < 0x800) {
          out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
          out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
          out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
          out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
          out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
          out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
          out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
        done = true;
      }
    }
    if (!done) out.append(t.substr(i, semi - i + 1));
    i = semi + 1;
  }
  return out;
}

} // namespace

// The reader's state, shared by the scan of the prologue and the libxml2 callbacks, which get this
// object as their first argument. open, root_done and error steer the callbacks; queue carries
// their events to next.
struct EventReader::Impl {
  ByteStream& in;
  bool stream_end = false;
  std::string prologue;      // bytes read before the root, handed to libxml2 first
  xmlParserCtxtPtr ctxt = nullptr;
  xmlSAXHandler sax{};
  std::deque<Event> queue;
  // Gives the depth for the nesting limit, the names for messages about unclosed tags, and by
  // becoming empty the end of the root.
  std::vector<std::string> open; // qualified names of the open elements
  bool root_done = false;
  std::optional<DocumentReadError> error;
  std::array<char, kChunk> buf{};

  explicit Impl(ByteStream& s) : in(s) {}
  ~Impl() {
    if (ctxt) xmlFreeParserCtxt(ctxt);
  }

  // The first error wins, because libxml2 may report follow-up faults of the same place. Stopping
  // the parser keeps the chunk in hand from yielding more events.
  void fail(std::string text) {
    if (!error) error = DocumentReadError{std::move(text)};
    if (ctxt) xmlStopParser(ctxt);
  }

  // Reads more bytes; false at the end of the stream.
  DocumentResult<std::size_t> pull() {
    // Each call overwrites buf, so the bytes have to be used or copied before the next one. Zero
    // bytes count as the end of the stream and not as a pause.
    auto n = in.read(std::span<char>(buf.data(), buf.size()));
    if (!n) return doc_error("I/O error: " + n.error());
    if (*n == 0) stream_end = true;
    return *n;
  }

  // ---- before the root ------------------------------------------------------------------------

  // Makes sure prologue[at..at+want) is available (or the stream ended).
  DocumentResult<bool> have(std::size_t at, std::size_t want) {
    while (prologue.size() < at + want && !stream_end) {
      KYR_TRY(auto n, pull());
      prologue.append(buf.data(), n);
    }
    return prologue.size() >= at + want;
  }
  // Finds `what` from `at`, reading on as needed.
  DocumentResult<std::size_t> find(std::size_t at, std::string_view what) {
    std::size_t from = at;
    for (;;) {
      const std::size_t p = prologue.find(what, from);
      if (p != std::string::npos) return p;
      if (stream_end) return std::string::npos;
      // The next search starts so far back that a mark split between two reads is still found:
      // with 100 bytes read and a three-byte mark sought, it starts at 98. It never goes back past
      // at.
      from = prologue.size() >= what.size() ? std::max(at, prologue.size() - what.size() + 1) : at;
      KYR_TRY(auto n, pull());
      prologue.append(buf.data(), n);
    }
  }

  // The end of a document type declaration (after its ">"), or npos; `entities` is set when its
  // internal subset declares an entity.
  DocumentResult<std::size_t> doctype_end(std::size_t at, bool& entities) {
    // Walks the declaration byte by byte, as a > ends it only outside quotes and outside the
    // brackets of the internal subset.
    std::size_t i = at;
    int brackets = 0;
    char quote = 0;
    for (;;) {
      KYR_TRY(bool more, have(i, 1));
      if (!more) return std::string::npos;
      const char c = prologue[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        --brackets;
      } else if (c == '<') {
        KYR_TRY(bool more8, have(i, 8));
        if (more8 && prologue.compare(i, 8, "<!ENTITY") == 0) entities = true;
        // Comments are jumped over whole; an apostrophe in one would otherwise open a quote that
        // hides the closing mark, and an entity named there is not declared.
        if (prologue.compare(i, 4, "<!--") == 0) {
          KYR_TRY(auto e, find(i + 4, "-->"));
          if (e == std::string::npos) return std::string::npos;
          i = e + 3;
          continue;
        }
      } else if (c == '>' && brackets <= 0) {
        return i + 1;
      }
      ++i;
    }
  }

  // Skips a byte order mark, blanks, the XML declaration, processing instructions, comments and a
  // document type, and stops at the first tag. Text or CDATA in front of the root is reported as a
  // string found where the type described by name_text was expected. i moves over prologue without
  // removing anything, as the parser is given these bytes again from the start.
  DocumentResult<Event> find_root(std::string_view name_text) {
    std::size_t i = 0;
    KYR_TRY(bool bom, have(0, 3));
    if (bom && prologue.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
    for (;;) {
      KYR_TRY(bool more, have(i, 1));
      if (!more) return doc_error("unexpected `Event::Eof`");
      const char c = prologue[i];
      if (is_blank(c)) {
        ++i;
        continue;
      }
      if (c == '<') {
        // Nine bytes are the length of the longest mark tested below. Fewer will do, since
        // starts_with is simply false on a shorter text.
        KYR_TRY(bool more2, have(i, 9));
        (void)more2;
        // A view into prologue, which find and doctype_end may enlarge and so move; do not use
        // rest after calling them.
        const std::string_view rest = std::string_view(prologue).substr(i);
        if (rest.starts_with("<?")) {
          KYR_TRY(auto e, find(i + 2, "?>"));
          if (e == std::string::npos)
            return doc_error("syntax error: processing instruction not closed: `?>` not found before end of input");
          i = e + 2;
          continue;
        }
        if (rest.starts_with("<!--")) {
          KYR_TRY(auto e, find(i + 4, "-->"));
          if (e == std::string::npos)
            return doc_error("syntax error: comment not closed: `-->` not found before end of input");
          i = e + 3;
          continue;
        }
        if (rest.starts_with("<![CDATA[")) {
          KYR_TRY(auto e, find(i + 9, "]]>"));
          if (e == std::string::npos)
            return doc_error("syntax error: CDATA not closed: `]]>` not found before end of input");
          std::string text = prologue.substr(i + 9, e - i - 9);
          return doc_error(invalid_type(text, name_text));
        }
        // This test comes after comments and CDATA because they begin with the same two bytes.
        if (rest.starts_with("<!")) {
          bool entities = false;
          KYR_TRY(auto e, doctype_end(i + 2, entities));
          if (entities) return doc_error("document type declaration declares entities: refused");
          if (e == std::string::npos)
            return doc_error("syntax error: DOCTYPE not closed: `>` not found before end of input");
          i = e;
          continue;
        }
        break; // the root element
      }
      // Text before the root element.
      KYR_TRY(auto e, find(i, "<"));
      std::string_view text = std::string_view(prologue).substr(i, e == std::string::npos ? std::string::npos : e - i);
      while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
      return doc_error(invalid_type(decode_prologue_text(text), name_text));
    }
    KYR_TRY_VOID(start_parser());
    KYR_TRY(auto ev, next());
    if (ev.kind != Event::Kind::Start) return doc_error("unexpected `Event::Eof`");
    return ev;
  }

  static std::string invalid_type(std::string_view text, std::string_view expected) {
    std::string out = "invalid type: string ";
    kyr_helper::append_debug_string(out, text);
    out += ", expected ";
    out += expected;
    return out;
  }

  // ---- libxml2 --------------------------------------------------------------------------------

  Status start_parser() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    // Without this mark libxml2 does not use the namespace-aware start and end callbacks.
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = &on_start;
    sax.endElementNs = &on_end;
    sax.characters = &on_text;
    // CDATA and blanks go the same way as plain text, so they join the text around them in one
    // event.
    sax.cdataBlock = &on_text;
    sax.ignorableWhitespace = &on_text;
    sax.reference = &on_reference;
    sax.entityDecl = &on_entity_decl;
    sax.serror = &on_error;
    ctxt = xmlCreatePushParserCtxt(&sax, this, nullptr, 0, nullptr);
    if (!ctxt) return doc_error("I/O error: cannot create the XML reader");
    // Predefined entities and character references are replaced in attribute values too; no
    // other entity can exist (declarations are refused, no DTD is loaded), nothing is fetched.
    xmlCtxtUseOptions(ctxt, XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_IGNORE_ENC);
    // With XML_PARSE_IGNORE_ENC the encoding named in the XML declaration has no say: the bytes
    // are taken as UTF-8.
    xmlSwitchEncoding(ctxt, XML_CHAR_ENCODING_UTF8);
    // The bytes read while looking for the root go first, in chunks.
    std::size_t at = prologue.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (at < prologue.size() && !error && !root_done) {
      const std::size_t n = std::min(kChunk, prologue.size() - at);
      xmlParseChunk(ctxt, prologue.data() + at, static_cast<int>(n), 0);
      at += n;
    }
    prologue.clear();
    prologue.shrink_to_fit();
    if (error) return std::unexpected(*error);
    return {};
  }

  // Feeds the next chunk; at the end of the input, classifies what was left open.
  Status feed() {
    // The order matters: a stored error is repeated, a closed root makes a further request an
    // error, and an ended stream is not read again.
    if (error) return std::unexpected(*error);
    if (root_done) return doc_error("unexpected `Event::Eof`");
    if (stream_end) return at_end();
    KYR_TRY(auto n, pull());
    if (n == 0) return at_end();
    xmlParseChunk(ctxt, buf.data(), static_cast<int>(n), 0);
    if (error) return std::unexpected(*error);
    return {};
  }

  Status at_end() {
    std::string tail;
    // The unread bytes are copied before the closing call below, which consumes them. Their
    // beginning tells which construct was cut off.
    if (ctxt->input && ctxt->input->cur && ctxt->input->end > ctxt->input->cur) {
      const auto left = static_cast<std::size_t>(ctxt->input->end - ctxt->input->cur);
      tail.assign(reinterpret_cast<const char*>(ctxt->input->cur), std::min<std::size_t>(left, 16));
    }
    const std::optional<DocumentReadError> before = error;
    xmlParseChunk(ctxt, nullptr, 0, 1);
    // The last call may still close the root; then the document is complete and a fault raised
    // with it is dropped.
    if (root_done) {
      error.reset();
      return {};
    }
    std::string_view t = tail;
    while (!t.empty() && is_blank(t.front())) t.remove_prefix(1);
    std::string text;
    // The longer marks go first, since each of them also starts with <. If the remainder shows
    // nothing, a specific parser error is used, and failing that the innermost open element is
    // named.
    if (t.starts_with("<!--")) text = "syntax error: comment not closed: `-->` not found before end of input";
    else if (t.starts_with("<![CDATA[")) text = "syntax error: CDATA not closed: `]]>` not found before end of input";
    else if (t.starts_with("<?")) text = "syntax error: processing instruction not closed: `?>` not found before end of input";
    else if (t.starts_with("<")) text = "syntax error: tag not closed: `>` not found before end of input";
    else if (before) text = before->message;
    else if (error && error->message.rfind("ill-formed document: start tag not closed", 0) != 0) text = error->message;
    else text = missing_end_tag();
    error = DocumentReadError{text};
    return std::unexpected(*error);
  }

  std::string missing_end_tag() const {
    const std::string name = open.empty() ? std::string() : open.back();
    return fmt::format("ill-formed document: start tag not closed: `</{}>` not found before end of input", name);
  }

  // Words libxml2's errors in the reader's own terms. The code decides where it is specific
  // enough; the message prefixes further down catch errors that arrive under other codes.
  std::string map_error(const xmlError& e) const {
    const std::string_view msg = trimmed_message(e.message);
    switch (e.code) {
    case XML_ERR_DOCUMENT_END:
    case XML_ERR_TAG_NOT_FINISHED:
      return missing_end_tag();
    case XML_ERR_TAG_NAME_MISMATCH:
      return fmt::format("ill-formed document: expected `</{}>`, but `</{}>` was found",
                         open.empty() ? std::string() : open.back(), e.str2 ? e.str2 : "");
    case XML_ERR_ATTRIBUTE_REDEFINED:
    case XML_ERR_ATTRIBUTE_NOT_STARTED:
    case XML_ERR_ATTRIBUTE_NOT_FINISHED:
    case XML_ERR_ATTRIBUTE_WITHOUT_VALUE:
    case XML_ERR_LT_IN_ATTRIBUTE:
    case XML_ERR_EQUAL_REQUIRED:
    case XML_NS_ERR_ATTRIBUTE_REDEFINED:
      return fmt::format("error while parsing attribute: {}", msg);
    case XML_ERR_INVALID_ENCODING:
    case XML_ERR_UNSUPPORTED_ENCODING:
    case XML_ERR_UNKNOWN_ENCODING:
      return fmt::format("cannot decode input using UTF-8: {}", msg);
    case XML_ERR_UNDECLARED_ENTITY:
    case XML_WAR_UNDECLARED_ENTITY:
      return fmt::format("at line {}, column {}: unrecognized entity `{}`", e.line, e.int2, e.str1 ? e.str1 : "");
    case XML_ERR_INVALID_CHARREF:
    case XML_ERR_INVALID_DEC_CHARREF:
    case XML_ERR_INVALID_HEX_CHARREF:
      return fmt::format("invalid character reference: {}", msg);
    case XML_ERR_ENTITYREF_SEMICOL_MISSING:
    case XML_ERR_ENTITYREF_NO_NAME:
      return fmt::format("Error while escaping character at line {}, column {}: Cannot find ';' after '&'", e.line, e.int2);
    case XML_ERR_COMMENT_NOT_FINISHED:
      return "syntax error: comment not closed: `-->` not found before end of input";
    case XML_ERR_CDATA_NOT_FINISHED:
      return "syntax error: CDATA not closed: `]]>` not found before end of input";
    default:
      break;
    }
    if (msg.starts_with("xmlParseCharRef")) return fmt::format("invalid character reference: {}", msg);
    if (msg.starts_with("xmlParseEntityRef: no name"))
      return fmt::format("Error while escaping character at line {}, column {}: Cannot find ';' after '&'", e.line, e.int2);
    if (msg.starts_with("Input is not proper UTF-8") || msg.starts_with("Char 0x"))
      return fmt::format("cannot decode input using UTF-8: {}", msg);
    if (msg.starts_with("Excessive depth in document"))
      return fmt::format("ill-formed document: elements nested deeper than {} levels", kMaxDepth);
    return fmt::format("syntax error: {}", msg);
  }

  static void on_error(void* self, xmlErrorPtr e) {
    auto* me = static_cast<Impl*>(self);
    if (!e || me->error || me->root_done) return;
    if (e->domain == XML_FROM_NAMESPACE) return;
    if (e->level == XML_ERR_WARNING && e->code != XML_WAR_UNDECLARED_ENTITY) return;
    me->fail(me->map_error(*e));
  }

  static void on_start(void* self, const xmlChar* localname, const xmlChar* prefix, const xmlChar*,
                       int, const xmlChar**, int nb_attributes, int, const xmlChar** attributes) {
    auto* me = static_cast<Impl*>(self);
    if (me->error || me->root_done) return;
    Event ev;
    ev.kind = Event::Kind::Start;
    const auto* local = reinterpret_cast<const char*>(localname);
    if (prefix) {
      ev.name = reinterpret_cast<const char*>(prefix);
      ev.name.push_back(':');
      ev.local = static_cast<std::uint32_t>(ev.name.size());
    }
    ev.name.append(local);
    ev.attributes.reserve(static_cast<std::size_t>(nb_attributes));
    for (int i = 0; i < nb_attributes; ++i) {
      // libxml2 gives five pointers for an attribute: local name, prefix, namespace, and the start
      // and end of the value. The value has no terminating zero, so it is copied by its two ends.
      const xmlChar* const* a = attributes + 5 * i;
      const auto* alocal = reinterpret_cast<const char*>(a[0]);
      const auto* aprefix = reinterpret_cast<const char*>(a[1]);
      const auto* auri = reinterpret_cast<const char*>(a[2]);
      Attribute at;
      at.key = "@";
      // Other prefixes are dropped: xsi:type becomes @type, while xml:lang becomes @xml:lang. Two
      // attributes that differ in such a prefix alone thus get the same key.
      if (aprefix && std::strcmp(aprefix, "xml") == 0) at.key += "xml:";
      at.key += alocal;
      at.value.assign(reinterpret_cast<const char*>(a[3]), reinterpret_cast<const char*>(a[4]));
      if (auri && kXsi == auri && std::strcmp(alocal, "nil") == 0 && (at.value == "true" || at.value == "1"))
        ev.nil = true;
      ev.attributes.push_back(std::move(at));
    }
    me->open.push_back(ev.name);
    me->queue.push_back(std::move(ev));
    // Tested after the push, so 256 levels pass and the Start of the 257th raises the error.
    if (me->open.size() > kMaxDepth)
      me->fail(fmt::format("ill-formed document: elements nested deeper than {} levels", kMaxDepth));
  }

  static void on_end(void* self, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* me = static_cast<Impl*>(self);
    if (me->error || me->root_done) return;
    Event ev;
    ev.kind = Event::Kind::End;
    me->queue.push_back(std::move(ev));
    if (!me->open.empty()) me->open.pop_back();
    if (me->open.empty()) {
      // Whatever follows the root's end tag is not parsed.
      me->root_done = true;
      xmlStopParser(me->ctxt);
    }
  }

  static void on_text(void* self, const xmlChar* ch, int len) {
    auto* me = static_cast<Impl*>(self);
    if (me->error || me->root_done || me->open.empty()) return;
    const auto* p = reinterpret_cast<const char*>(ch);
    // libxml2 may cut one run of text into several calls, for instance at a reference; the pieces
    // are put together while the text is last in the queue.
    if (!me->queue.empty() && me->queue.back().kind == Event::Kind::Text) {
      me->queue.back().name.append(p, static_cast<std::size_t>(len));
      return;
    }
    Event ev;
    ev.kind = Event::Kind::Text;
    ev.name.assign(p, static_cast<std::size_t>(len));
    me->queue.push_back(std::move(ev));
  }

  static void on_reference(void* self, const xmlChar* name) {
    auto* me = static_cast<Impl*>(self);
    me->fail(fmt::format("unrecognized entity `{}`", reinterpret_cast<const char*>(name)));
  }

  static void on_entity_decl(void* self, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
    static_cast<Impl*>(self)->fail("document type declaration declares entities: refused");
  }

  // Gives the oldest event, feeding chunks as long as none is queued. Events already queued when
  // an error is met are thus handed out before the error is.
  DocumentResult<Event> next() {
    while (queue.empty()) KYR_TRY_VOID(feed());
    Event ev = std::move(queue.front());
    queue.pop_front();
    if (ev.kind == Event::Kind::Text) {
      // Text split across chunks is joined with what follows it.
      for (;;) {
        // A Text at the end of the queue may go on in the next chunk, so input is read until some
        // other event follows: ab at the end of one chunk and cd at the start of the next come out
        // as abcd.
        while (queue.empty() && !root_done && !error) {
          auto f = feed();
          if (!f) break; // reported at the next call
        }
        if (queue.empty() || queue.front().kind != Event::Kind::Text) break;
        ev.name += queue.front().name;
        queue.pop_front();
      }
    }
    return ev;
  }
};

// The reader keeps a reference to the stream, which has to outlive it.
EventReader::EventReader(ByteStream& in) : impl_(std::make_unique<Impl>(in)) {}
// Defined here because unique_ptr needs the complete Impl to destroy it.
EventReader::~EventReader() = default;

DocumentResult<Event> EventReader::root(std::string_view name_text) { return impl_->find_root(name_text); }
DocumentResult<Event> EventReader::next() { return impl_->next(); }
// Puts events back in front of the queue. Going from last to first keeps their order: A and B put
// back before C are read as A, B, C.
void EventReader::unread(std::vector<Event>&& events) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) impl_->queue.push_front(std::move(*it));
}

} // namespace kyr_parsers::resqml::detail
