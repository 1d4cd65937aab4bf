/*
 * Writes object and session archives to disk as XML text and reads them back through libxml2.
 * Saving builds the whole document in one string and hands it to writeAtomically, so a failed save
 * leaves an earlier file as it was. Loading goes through parse, whose result owns the node tree,
 * and copies names, keys, files and properties out of the nodes into new archive objects. Both
 * directions must agree on the element and attribute names and on the two base64 markers, so a
 * change to the writing helpers needs the matching change in the reading ones.
 */
#include "kyr_api-3/archives.h"

#include "kyr_api-3/exceptions.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace KYR::ClientUtils {

namespace ex = KYR::exceptions;
namespace fs = std::filesystem;

namespace {

// ---- texts in XML ---------------------------------------------------------------------------
// XML 1.0 carries no control character other than tab, line feed and carriage return (not even as
// a character reference) and only well-formed UTF-8. Names and values from the server may hold
// anything, so a text that XML cannot carry is written as base64 instead (an attribute
// "<name>Base64", or element content marked encoding="base64"); every other text is written as
// itself, with the characters that XML would change or reject escaped.

/// One code point at `at` of valid UTF-8 (advancing `at`), or -1 for a malformed sequence.
long nextCodePoint(const std::string& text, std::size_t& at) {
    // Goes through unsigned char because plain char may be signed, and a negative value would
    // break the mask tests and the shifts below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    int length = 0;
    long code = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07;
    } else {
        return -1;
    }
    // The text ends in the middle of the sequence. This test must come before the loop, which
    // reads the continuation bytes without a bounds check.
    if (at + length > text.size()) return -1;
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) return -1;
        code = (code << 6) | (next & 0x3F);
    }
    // Indexed by sequence length: the smallest code point that needs that many bytes. It rejects
    // overlong forms, for instance the bytes C0 AF, which decode to 0x2F although anything below
    // 0x80 must be a single byte.
    static constexpr long kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return -1;
    // The position moves on success alone; after -1 it still points at the bad lead byte.
    at += length;
    return code;
}

// Decides between plain and base64 form for the writers. An empty text counts as carried, and a
// NUL byte fails the control character test, so a text with embedded zeros goes to base64.
bool xmlCarries(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        // This call advances `at`, which is why the loop header has no step; returning on a
        // negative code keeps a malformed byte from looping forever.
        const long code = nextCodePoint(text, at);
        if (code < 0) return false;
        if (code < 0x20 && code != '\t' && code != '\n' && code != '\r') return false;
        if (code == 0xFFFE || code == 0xFFFF) return false;
    }
    return true;
}

// Works byte by byte, which is sound for UTF-8 because the bytes of a multi-byte sequence are all
// 0x80 or above and cannot equal one of the characters handled here.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // As references, so that attribute normalisation and line-end handling keep them.
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and emits four 6-bit digits, with '=' for digits that have no
// input byte. "Hi" (48 69) gives the group 0x486900, the digits 18, 6 and 36 and one pad: "SGk=".
std::string base64(const std::string& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) group |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
        out += kBase64[(group >> 18) & 63];
        out += kBase64[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? kBase64[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kBase64[group & 63] : '=';
    }
    return out;
}

// Shifts six bits in per character and takes a byte out whenever eight are ready. "SGk=" supplies
// 18 bits, giving two bytes; the last two bits are padding and are dropped. High bits pushed out
// of `group` on long input don't matter, since the byte is masked from the low end.
std::string fromBase64(const std::string& text) {
    std::string out;
    std::uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=' || c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        const char* found = std::strchr(kBase64, c);
        // strchr also finds the terminating zero of kBase64, so a NUL character would pass as
        // digit 64 without its own test.
        if (c == '\0' || !found) throw ex::KYRInvalidArgument("Bad base64 text in archive.", 1);
        group = (group << 6) | std::uint32_t(found - kBase64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return out;
}

/// ` name="text"`, or ` nameBase64="..."` for a text that XML cannot carry.
std::string textAttribute(const char* name, const std::string& text) {
    // The leading space lets callers append the result directly after a tag name or another
    // attribute. `name` is written unescaped and must be a valid XML name.
    if (xmlCarries(text)) return std::string(" ") + name + "=\"" + escaped(text) + "\"";
    return std::string(" ") + name + "Base64=\"" + base64(text) + "\"";
}

/// `<tag attributes>text</tag>`, the text as base64 when XML cannot carry it.
std::string textElement(const std::string& indent, const char* tag, const std::string& attributes, const std::string& text) {
    if (xmlCarries(text))
        return indent + "<" + tag + attributes + ">" + escaped(text) + "</" + tag + ">\n";
    return indent + "<" + tag + attributes + " encoding=\"base64\">" + base64(text) + "</" + tag + ">\n";
}

// Appends one object to `out`, so the same code serves as the root of an object file and as a
// nested element of a session. Keys and file type are plain decimal numbers and need no escaping;
// the remaining texts go through textAttribute or textElement.
void objectXml(std::string& out, const ObjectArchive& a, const std::string& indent) {
    out += indent + "<ObjectArchive geometryId=\"" + std::to_string(a.geometryId) + "\"" + textAttribute("name", a.featureName) +
           textAttribute("featureClass", a.featureClassName) + " commitKey=\"" + std::to_string(a.commitKey) +
           "\" lockKey=\"" + std::to_string(a.lockKey) + "\" fileType=\"" + std::to_string(a.fileType) + "\">\n";
    for (const auto& file : a.files) out += textElement(indent + "  ", "File", "", file);
    for (const auto& [name, value] : a.properties)
        out += textElement(indent + "  ", "Property", textAttribute("name", name), value);
    out += indent + "</ObjectArchive>\n";
}

// Writes a sibling file with ".partial" appended and then renames it over the target. Being in the
// same folder, the rename need not copy data between file systems, and readers of the target see
// the old or the new content, not half of one.
void writeAtomically(const std::string& path, const std::string& text) {
    const fs::path target(path);
    const fs::path temporary = target.string() + ".partial";
    {
        // The enclosing block closes the stream before the rename below.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Pushes buffered data out so that a write error, such as a full disk, shows in the stream
        // state tested next. The same test catches a file that could not be opened.
        out.flush();
        if (!out) {
            std::error_code ignored;
            // The error_code form doesn't throw, so a failed clean-up cannot replace the exception
            // that reports the real problem.
            fs::remove(temporary, ignored);
            throw ex::FileOpenProblem("Cannot write " + path, 1);
        }
    }
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error) {
        fs::remove(temporary, error);
        throw ex::FileOpenProblem("Cannot write " + path, 1);
    }
}

using Document = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// Returns a document with a root element or throws, so callers use the root without a null test. A
// missing path and a directory both end as FileNotExists; content that doesn't parse ends as
// KYRInvalidArgument.
Document parse(const std::string& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) throw ex::FileNotExists("File not found: " + path, 1);
    // The options forbid network access and keep libxml2 from printing its own messages; a parse
    // failure shows as a null document.
    Document doc(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING), &xmlFreeDoc);
    if (!doc || !xmlDocGetRootElement(doc.get())) throw ex::KYRInvalidArgument("Not an archive file: " + path, 1);
    return doc;
}

// xmlGetProp returns an allocated copy that has to be released with xmlFree. `present` tells a
// missing attribute from an empty one, as both return an empty string.
std::string rawAttribute(xmlNode* node, const std::string& name, bool* present = nullptr) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name.c_str()));
    if (present) *present = value != nullptr;
    if (!value) return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

/// A text attribute, read from its base64 form when that is there.
std::string attribute(xmlNode* node, const char* name) {
    bool encoded = false;
    const std::string base = rawAttribute(node, std::string(name) + "Base64", &encoded);
    return encoded ? fromBase64(base) : rawAttribute(node, name);
}

// Takes the text of the element and decodes it when the marker written by textElement is there.
// Without the marker the text is returned as it stands, entities already resolved by the parser.
std::string content(xmlNode* node) {
    xmlChar* text = xmlNodeGetContent(node);
    std::string value(text ? reinterpret_cast<const char*>(text) : "");
    xmlFree(text);
    return rawAttribute(node, "encoding") == "base64" ? fromBase64(value) : value;
}

// A missing or empty attribute gives kInvalidId. Text that std::stoll rejects, or a number out of
// its range, is turned into the archive's own exception type.
Id idAttribute(xmlNode* node, const char* name) {
    const std::string text = attribute(node, name);
    try {
        return text.empty() ? kInvalidId : Id(std::stoll(text));
    } catch (const std::exception&) {
        throw ex::KYRInvalidArgument("Bad number in archive: " + text, 1);
    }
}

// The node type is tested first because the line breaks and indentation between elements are child
// nodes too, of text type.
bool named(xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

ObjectArchivePtr objectOf(xmlNode* node) {
    ObjectArchivePtr a(new ObjectArchive);
    a->geometryId = idAttribute(node, "geometryId");
    a->featureName = attribute(node, "name");
    a->featureClassName = attribute(node, "featureClass");
    a->commitKey = idAttribute(node, "commitKey");
    a->lockKey = idAttribute(node, "lockKey");
    // Presence is checked separately so that a file without this attribute keeps the value a new
    // ObjectArchive starts with, instead of kInvalidId from idAttribute.
    bool typed = false;
    rawAttribute(node, "fileType", &typed);
    if (typed) a->fileType = int(idAttribute(node, "fileType"));
    // Files and properties are added in document order; other child elements are passed over.
    for (xmlNode* child = node->children; child; child = child->next) {
        if (named(child, "File")) a->files.push_back(content(child));
        else if (named(child, "Property")) a->addProperty(attribute(child, "name"), content(child));
    }
    return a;
}

}  // namespace

void SaveObjectArchive(const ObjectArchive& archive, const std::string& path) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    objectXml(text, archive, "");
    writeAtomically(path, text);
}

void SaveSessionArchive(const SessionArchive& archive, const std::string& path) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SessionArchive" +
                       textAttribute("endPoint", archive.endPointName) + textAttribute("user", archive.userName) + ">\n";
    // Null entries are skipped, so a loaded session can hold fewer objects than the one saved.
    for (const auto& object : archive.objects)
        if (object) objectXml(text, *object, "  ");
    text += "</SessionArchive>\n";
    writeAtomically(path, text);
}

ObjectArchivePtr LoadObjectArchive(const std::string& path) {
    // `doc` owns the nodes and must stay alive until objectOf returns; the archive itself holds
    // copies and outlives it.
    auto doc = parse(path);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!named(root, "ObjectArchive")) throw ex::KYRInvalidArgument("Not an object archive: " + path, 1);
    return objectOf(root);
}

SessionArchivePtr LoadSessionArchive(const std::string& path) {
    auto doc = parse(path);
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!named(root, "SessionArchive")) throw ex::KYRInvalidArgument("Not a session archive: " + path, 1);
    SessionArchivePtr session(new SessionArchive);
    session->endPointName = attribute(root, "endPoint");
    session->userName = attribute(root, "user");
    for (xmlNode* child = root->children; child; child = child->next)
        if (named(child, "ObjectArchive")) session->objects.push_back(objectOf(child));
    return session;
}

}  // namespace KYR::ClientUtils

namespace KYR::ClientUtils {

std::string ObjectArchive::ToIdentityString() const {
    return "name: " + featureName + ", feature class: " + featureClassName + ", geometry id: " + std::to_string(geometryId);
}

ObjectArchivePtr ObjectArchive::FromFile(const std::string& path, int /*flags*/) { return LoadObjectArchive(path); }

SessionArchivePtr SessionArchive::FromFile(const std::string& path, int /*flags*/) { return LoadSessionArchive(path); }

}  // namespace KYR::ClientUtils
