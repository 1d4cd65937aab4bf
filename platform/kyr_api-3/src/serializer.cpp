/*
 * Turns feature class definitions into an XML text or file and back, and checks a definition
 * against a server's state before it is inserted. Writing goes from the Serializer methods through
 * writeDefinition and writeProperty into an XmlWriter, which collects the text in one string.
 * Reading parses the text with libxml, then a Reader walks the tree and builds the definitions,
 * refusing unknown names and values out of range with a message that names the source and, where
 * known, the line. The attribute and element names used by the write functions must stay in step
 * with those the Reader accepts. The format version found on the root element steers how data
 * types and tags are decoded, so it is settled before the first definition is read.
 */
#include "kyr_api-3/serializer.h"

#include "kyr_api-3/network_interface.h"
#include "kyr_api-3/utils.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>

namespace KYR::ClientUtils {

namespace ex = exceptions;

namespace {

constexpr const char* kRootElement = "FeatureClassDescriptions";
// The text written to and compared with the "version" attribute. It has to change together with
// kCurrentVersion, the number a Reader starts from, because a document of this version leaves that
// number untouched.
constexpr const char* kFormatVersion = "3";
constexpr int kCurrentVersion = 3;
// Version 1 files numbered data types 0 (unknown) to 9; their codes in today's numbering.
constexpr DataType kVersion1DataTypes[] = {DataType::Unknown, DataType::Bool,  DataType::Int32, DataType::Int64,
                                           DataType::Float,   DataType::Double, DataType::Text,  DataType::Date,
                                           DataType::Binary,  DataType::Color};
// Files before version 3 held one number per class in "tag": 0 the default, 1 a snapshot copy
// (which is no tag of a class), 2 a shapefile collection. Version 3 holds the set of tags.
const std::set<FeatureClassTag> kOldTags[] = {{FeatureClassTag::Default}, {FeatureClassTag::Default},
                                              {FeatureClassTag::ShapefileCollection}};
// Definition files are small; anything beyond this is not one.
constexpr std::size_t kMaxFileBytes = 256u * 1024u * 1024u;

// ---- writing ---------------------------------------------------------------------------------

// A text that an XML 1.0 file cannot hold (control characters, broken UTF-8) is refused rather
// than written into a file that could not be read back.
void checkWritable(const std::string& text) {
    // Walks the text one character at a time: a byte below 0x80 stands alone, any other must start
    // a complete sequence of two to four bytes. Tab, newline and carriage return are the only
    // characters below 0x20 let through, so a zero byte is refused too.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            throw ex::KYRInvalidArgument("A text holds a control character that a definition file cannot hold.", 1);
        }
        if (c < 0x80) {
            ++i;
            continue;
        }
        // The lead byte gives the number of bytes that follow and the top bits of the code point.
        // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII, and
        // bytes above 0xF4 because they would lead past 0x10FFFF.
        int extra = 0;
        std::uint32_t cp = 0;
        if (c >= 0xC2 && c <= 0xDF) { extra = 1; cp = c & 0x1Fu; }
        else if (c >= 0xE0 && c <= 0xEF) { extra = 2; cp = c & 0x0Fu; }
        else if (c >= 0xF0 && c <= 0xF4) { extra = 3; cp = c & 0x07u; }
        else throw ex::KYRInvalidArgument("A text is not valid UTF-8.", 1);
        // A sequence cut off by the end of the text has to be caught before the loop below reads
        // its following bytes.
        if (i + static_cast<std::size_t>(extra) >= text.size()) {
            throw ex::KYRInvalidArgument("A text is not valid UTF-8.", 1);
        }
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0u) != 0x80u) throw ex::KYRInvalidArgument("A text is not valid UTF-8.", 1);
            // Each following byte adds six bits. For the bytes E2 82 AC, cp goes from 0x2 to 0x82
            // and then to 0x20AC.
            cp = (cp << 6) | (next & 0x3Fu);
        }
        // Refuses overlong forms, surrogates, the two noncharacters XML excludes and values past
        // the end of Unicode. Two-byte sequences need no such test: the smallest one accepted, C2
        // 80, already gives 0x80.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
            throw ex::KYRInvalidArgument("A text is not valid UTF-8.", 1);
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
}

// Serves attribute values and element text alike, which is why quotes and line breaks are escaped
// in both. The check comes first, so a refused text adds nothing to `out`.
void appendEscaped(std::string& out, const std::string& text) {
    checkWritable(text);
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            // Kept as references so that reading gives back the same characters.
            case '\t': out += "&#9;"; break;
            // A literal newline or tab in an attribute would come back as a blank, since XML
            // parsers normalise white space there.
            case '\n': out += "&#10;"; break;
            // Parsers turn a literal carriage return into a newline even in element text, so it
            // too needs a reference.
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
}

// Builds the XML text in m_out. open() leaves the start tag unfinished so that attribute() can add
// to it; then children(), text() or closeEmpty() ends the tag, and after the first two a close()
// must follow. The caller supplies the depth and repeats the element name, because the writer
// keeps no stack and does not check the nesting.
class XmlWriter {
public:
    void open(const char* element, int depth) {
        // If the parent's start tag is still unfinished it is ended here, so a child can never
        // land inside it.
        closeStartTag();
        m_out.append(static_cast<std::size_t>(depth) * 2, ' ');
        m_out += '<';
        m_out += element;
        m_startTagOpen = true;
    }
    // Only valid between open() and the call that ends the start tag. Throws KYRInvalidArgument
    // through appendEscaped when the value cannot be stored in XML.
    void attribute(const char* name, const std::string& value) {
        m_out += ' ';
        m_out += name;
        m_out += "=\"";
        appendEscaped(m_out, value);
        m_out += '"';
    }
    // Callers convert to std::int64_t explicitly, because a plain int would fit this overload and
    // the bool one equally well and the call would be ambiguous.
    void attribute(const char* name, std::int64_t value) { attribute(name, std::to_string(value)); }
    // The explicit std::string matters: a bare character pointer converts to bool in preference to
    // std::string, so the call would pick this same overload again and never end.
    void attribute(const char* name, bool value) { attribute(name, std::string(value ? "true" : "false")); }
    /// Ends the start tag; the element gets children.
    void children() {
        m_out += ">\n";
        m_startTagOpen = false;
    }
    // Adds no line break or indentation around the value, since either would become part of the
    // text when it is read back. The matching close() is therefore called with indent set to
    // false.
    void text(const std::string& value) {
        m_out += '>';
        appendEscaped(m_out, value);
        m_startTagOpen = false;
    }
    void closeEmpty() {
        m_out += "/>\n";
        m_startTagOpen = false;
    }
    void close(const char* element, int depth, bool indent = true) {
        if (indent) m_out.append(static_cast<std::size_t>(depth) * 2, ' ');
        m_out += "</";
        m_out += element;
        m_out += ">\n";
    }
    // Direct access to the buffer, used to put the XML declaration in front and to move the
    // finished text out.
    std::string& out() { return m_out; }

private:
    void closeStartTag() {
        if (m_startTagOpen) children();
    }
    std::string m_out;
    // True from open() until the start tag has been ended.
    bool m_startTagOpen = false;
};

// Writes one empty <Alias> element per entry and passes over null ones. An empty language or label
// is left out, which loses nothing because readAliases gives an empty text for an absent one.
void writeAliases(XmlWriter& w, const PropertyAliasMap& aliases, int depth) {
    for (const auto& [key, alias] : aliases) {
        if (!alias) continue;
        w.open("Alias", depth);
        w.attribute("key", std::int64_t{key});
        w.attribute("text", alias->alias);
        if (!alias->language.empty()) w.attribute("language", alias->language);
        w.attribute("accessLevel", std::int64_t{alias->accessLevel.id});
        if (!alias->accessLevel.label.empty()) w.attribute("accessLevelLabel", alias->accessLevel.label);
        w.attribute("constrainedColumn", alias->constrainedColumn);
        w.closeEmpty();
    }
}

// The counterpart of Reader::readColumn. An attribute added here must also go into the lists
// passed to checkAttributes for both kinds of property, or files written by this code would be
// refused on reading.
void writeColumnAttributes(XmlWriter& w, const TableAttributeDesc& p) {
    w.attribute("name", p.name);
    w.attribute("dataType", std::int64_t{static_cast<int>(p.type)});
    w.attribute("tableName", p.tableName);
    w.attribute("dimension", std::int64_t{p.dimension});
    w.attribute("notNull", p.notNull);
    if (!p.alternativeType.empty()) w.attribute("alternativeType", p.alternativeType);
    w.attribute("colIndex", std::int64_t{p.colIndex});
}

void writeSourceAttributes(XmlWriter& w, const TableConstrainedAttributeDesc& c) {
    w.attribute("sourceTable", c.sourceTable);
    // Left out when empty, and likewise fkType when it is TABLE, so that the common case stays
    // short. The reader takes an empty text and 0 for them.
    if (!c.sourceView.empty()) w.attribute("sourceView", c.sourceView);
    if (c.fkType != ForeignKey::TABLE) w.attribute("fkType", std::int64_t{static_cast<int>(c.fkType)});
}

void writeSourceChildren(XmlWriter& w, const TableConstrainedAttributeDesc& c, int depth) {
    // The listed order of the source columns is their meaning (values follow it).
    for (const auto& column : c.sourceColumns) {
        w.open("SourceColumn", depth);
        w.attribute("name", column);
        const auto desc = c.sourceColumnDescs.find(column);
        // The name list and the descriptions are separate containers, so a column may lack a
        // description. It is then written with its name alone, and the reader gives it the type
        // Unknown.
        if (desc != c.sourceColumnDescs.end() && desc->second) {
            if (desc->second->id != kInvalidId) w.attribute("id", desc->second->id);
            w.attribute("dataType", std::int64_t{static_cast<int>(desc->second->type)});
            // The table is named only where it differs from the property's source table, which is
            // what readSource assumes when the attribute is absent.
            if (desc->second->tableName != c.sourceTable) w.attribute("table", desc->second->tableName);
        }
        w.closeEmpty();
    }
    // Foreign keys follow all source columns, because the reader looks up the column of a key
    // among those it has already read. A link missing either side is passed over.
    for (const auto& link : c.foreignKeyColumns) {
        if (!link.column || !link.key) continue;
        w.open("ForeignKey", depth);
        w.attribute("column", link.column->name);
        w.attribute("key", link.key->name);
        w.attribute("keyTable", link.key->tableName);
        w.attribute("keyDataType", std::int64_t{static_cast<int>(link.key->type)});
        w.closeEmpty();
    }
}

// One property element: its column, its source when constrained, its aliases.
void writeProperty(XmlWriter& w, const char* element, const TableAttributeDesc& p, const PropertyAliasMap* aliases,
                   int depth, const SimplexPropertyDesc* simplex) {
    // Attributes come first, while the start tag is still open. The children then go in the order
    // source columns, foreign keys, aliases, which is the only order the reader accepts. `simplex`
    // is null for an object property and otherwise points to the same object as `p`, giving access
    // to its alignment.
    w.open(element, depth);
    writeColumnAttributes(w, p);
    if (simplex) w.attribute("alignment", std::int64_t{static_cast<int>(simplex->alignment)});
    // The actual type of the object decides whether a source is written, not its `constrained`
    // flag.
    const auto* constrained = dynamic_cast<const TableConstrainedAttributeDesc*>(&p);
    if (constrained) writeSourceAttributes(w, *constrained);
    const bool hasAliases = aliases && !aliases->empty();
    if (!constrained && !hasAliases) {
        w.closeEmpty();
        return;
    }
    w.children();
    if (constrained) writeSourceChildren(w, *constrained, depth + 1);
    if (aliases) writeAliases(w, *aliases, depth + 1);
    w.close(element, depth);
}

// Returns null when the property has no entry, which lets writeProperty write an element without
// children. The pointer leads into `all` and is valid only as long as that map entry is.
const PropertyAliasMap* aliasesOf(const std::map<std::string, PropertyAliasMap>& all, const std::string& name) {
    const auto found = all.find(name);
    return found == all.end() ? nullptr : &found->second;
}

// Writes one definition as a <FeatureClass> element. Whatever is an attribute has to be written
// before children() ends the start tag; values left out here are those the reader replaces by a
// default.
void writeDefinition(XmlWriter& w, const FeatureClassDetailedDesc& d) {
    w.open("FeatureClass", 1);
    w.attribute("name", d.name);
    // Only the name and type of the owner are stored, not its id. The owner read back therefore
    // carries kInvalidId.
    if (d.owner) {
        w.attribute("owner", d.owner->name);
        w.attribute("ownerType", std::int64_t{static_cast<int>(d.owner->type)});
    }
    w.attribute("geometryType", std::int64_t{static_cast<int>(d.getGeomtype())});
    if (d.getSrsRef().isSet()) {
        w.attribute("srs", d.getSrsRef().id);
        // An SRS that carries its texts keeps them, so that another server can tell which it is.
        if (const auto* item = dynamic_cast<const Geometry::SRSItemDesc*>(d.getSrs().get())) {
            w.attribute("srsName", item->name);
            w.attribute("srsCodeType", item->codeType);
            w.attribute("srsCode", item->codeValue);
        }
    }
    std::string tags;
    // The numbers are joined by single blanks, so codes 0 and 2 give "0 2". An empty set gives an
    // empty attribute and is read back as an empty set, whereas a missing attribute would mean the
    // default tag.
    for (const auto tag : d.getTags()) tags += (tags.empty() ? "" : " ") + std::to_string(static_cast<int>(tag));
    w.attribute("tags", tags);
    w.attribute("zAxisDomain", std::int64_t{static_cast<int>(d.zAxisDomain)});
    w.attribute("protected", d.isProtected);
    w.children();
    if (!d.description.empty()) {
        w.open("Description", 2);
        w.text(d.description);
        w.close("Description", 2, false);
    }
    for (const auto& [name, p] : d.objectProperties) {
        // Aliases are looked up by the name held in the property, not by the map key, since that
        // is the name written to the file and used again as the key on reading.
        if (p) writeProperty(w, "ObjectProperty", *p, aliasesOf(d.objectPropertyAliases, p->name), 2, nullptr);
    }
    for (const auto& [name, p] : d.simplexProperties) {
        if (p) writeProperty(w, "SimplexProperty", *p, aliasesOf(d.simplexPropertyAliases, p->name), 2, p.get());
    }
    for (const auto& kind : d.subfeatureKinds) {
        if (!kind) continue;
        w.open("SubfeatureKind", 2);
        w.attribute("name", kind->name);
        if (kind->imageData) w.attribute("imageData", true);
        w.attribute("geometryType", std::int64_t{static_cast<int>(kind->geometryType)});
        if (kind->required) w.attribute("required", true);
        if (kind->positionLine) w.attribute("positionLine", true);
        // Without properties the element has no children and can be closed at once.
        if (kind->objectProperties.empty() && kind->simplexProperties.empty()) {
            w.closeEmpty();
            continue;
        }
        w.children();
        for (const auto& [name, p] : kind->objectProperties) {
            if (p) writeProperty(w, "ObjectProperty", *p, aliasesOf(kind->objectPropertyAliases, p->name), 3, nullptr);
        }
        for (const auto& [name, p] : kind->simplexProperties) {
            if (p) {
                writeProperty(w, "SimplexProperty", *p, aliasesOf(kind->simplexPropertyAliases, p->name), 3, p.get());
            }
        }
        w.close("SubfeatureKind", 2);
    }
    w.close("FeatureClass", 1);
}

// ---- reading ---------------------------------------------------------------------------------

class Reader {
public:
    explicit Reader(std::string sourceName) : m_source(std::move(sourceName)) {}

    // Does not return, which is why callers need no return value after it. `node` may be null when
    // there is no place in the document to point to; the line is then left out of the message.
    [[noreturn]] void fail(const xmlNode* node, const std::string& what) const {
        std::string message = "Malformed feature class description file " + m_source;
        if (node && node->line > 0) message += " (line " + std::to_string(node->line) + ")";
        throw ex::FileOpenProblem(message + ": " + what, 1);
    }

    static std::string elementName(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

    static const xmlAttr* findAttribute(const xmlNode* node, const char* name) {
        for (const xmlAttr* a = node->properties; a; a = a->next) {
            if (std::strcmp(reinterpret_cast<const char*>(a->name), name) == 0) return a;
        }
        return nullptr;
    }

    // libxml keeps an attribute's value as a list of child nodes, so the pieces are joined. An
    // empty attribute gives an empty text, the same as an empty fallback; code that must tell
    // absent from empty uses findAttribute.
    static std::string attributeText(const xmlAttr* a) {
        std::string text;
        for (const xmlNode* c = a->children; c; c = c->next) {
            if (c->content) text += reinterpret_cast<const char*>(c->content);
        }
        return text;
    }

    /// Rejects attributes this element does not know (a misspelt name would otherwise be lost).
    void checkAttributes(const xmlNode* node, std::initializer_list<const char*> known) const {
        for (const xmlAttr* a = node->properties; a; a = a->next) {
            bool ok = false;
            for (const char* k : known) ok = ok || std::strcmp(reinterpret_cast<const char*>(a->name), k) == 0;
            if (!ok) fail(node, "unknown attribute \"" + std::string(reinterpret_cast<const char*>(a->name)) +
                                    "\" on <" + elementName(node) + ">");
        }
    }

    // The attribute must be present but may be empty; callers that need a non-empty value test for
    // it themselves.
    std::string text(const xmlNode* node, const char* name) const {
        const xmlAttr* a = findAttribute(node, name);
        if (!a) fail(node, "<" + elementName(node) + "> lacks the attribute \"" + name + "\"");
        return attributeText(a);
    }

    std::string text(const xmlNode* node, const char* name, const std::string& fallback) const {
        const xmlAttr* a = findAttribute(node, name);
        return a ? attributeText(a) : fallback;
    }

    // Reads a whole number within min and max, both included. Without a fallback the attribute is
    // required. A fallback is returned without the range check, so it may lie outside the limits.
    std::int64_t integer(const xmlNode* node, const char* name, std::optional<std::int64_t> fallback,
                         std::int64_t min, std::int64_t max) const {
        const xmlAttr* a = findAttribute(node, name);
        if (!a) {
            if (fallback) return *fallback;
            fail(node, "<" + elementName(node) + "> lacks the attribute \"" + name + "\"");
        }
        const std::string value = attributeText(a);
        std::int64_t result = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), result);
        // from_chars stops at the first character that does not fit, so the end is compared too:
        // "12x" yields 12 but stops before the x and is refused. Leading blanks, a plus sign and
        // numbers too large for 64 bits are refused as well.
        if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
            fail(node, "attribute \"" + std::string(name) + "\" is not a whole number: \"" + value + "\"");
        }
        if (result < min || result > max) {
            fail(node, "attribute \"" + std::string(name) + "\" is out of range: " + value);
        }
        return result;
    }

    int integer32(const xmlNode* node, const char* name, std::optional<int> fallback) const {
        return static_cast<int>(integer(node, name, fallback, std::numeric_limits<int>::min(),
                                        std::numeric_limits<int>::max()));
    }

    // Accepts exactly "true" and "false", the two words the writer uses; "1" or "TRUE" is an
    // error.
    bool boolean(const xmlNode* node, const char* name, bool fallback) const {
        const xmlAttr* a = findAttribute(node, name);
        if (!a) return fallback;
        const std::string value = attributeText(a);
        if (value == "true") return true;
        if (value == "false") return false;
        fail(node, "attribute \"" + std::string(name) + "\" must be true or false, not \"" + value + "\"");
    }

    /// The data type in attribute `name`; an absent optional one is `Unknown`.
    DataType dataType(const xmlNode* node, bool optional, const char* name = "dataType") const {
        // The range 0 to 9 also guards the table index. In a version 1 file the code 6, for
        // example, stands for DataType::Text, whatever number that type has today.
        if (m_version == 1) {
            const auto code = integer(node, name, optional ? std::optional<std::int64_t>(0) : std::nullopt, 0, 9);
            return kVersion1DataTypes[code];
        }
        // An absent optional attribute yields Unknown directly, as integer() does not hold a
        // fallback against the range 1 to 12.
        const auto code = integer(node, name, optional ? std::optional<std::int64_t>(int(DataType::Unknown)) : std::nullopt,
                                  1, 12);
        return static_cast<DataType>(code);
    }

    /// The element children of `node`; text between them may only be white space.
    std::vector<const xmlNode*> elements(const xmlNode* node) const {
        std::vector<const xmlNode*> result;
        // Comments and processing instructions are passed over. A CDATA section is refused even if
        // it holds only blanks.
        for (const xmlNode* c = node->children; c; c = c->next) {
            if (c->type == XML_ELEMENT_NODE) {
                result.push_back(c);
            } else if (c->type == XML_TEXT_NODE) {
                const char* t = reinterpret_cast<const char*>(c->content);
                for (; t && *t; ++t) {
                    if (!std::isspace(static_cast<unsigned char>(*t))) fail(c, "unexpected text in <" + elementName(node) + ">");
                }
            } else if (c->type == XML_CDATA_SECTION_NODE) {
                fail(c, "unexpected text in <" + elementName(node) + ">");
            }
        }
        return result;
    }

    // Joins plain text and CDATA pieces, so a comment in the middle splits the text without losing
    // any of it. Child elements are passed over silently, and the caller has to refuse them
    // beforehand.
    static std::string content(const xmlNode* node) {
        std::string text;
        for (const xmlNode* c = node->children; c; c = c->next) {
            if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content) {
                text += reinterpret_cast<const char*>(c->content);
            }
        }
        return text;
    }

    void readColumn(const xmlNode* node, TableAttributeDesc& p) const {
        p.name = text(node, "name");
        if (p.name.empty()) fail(node, "a property needs a name");
        p.type = dataType(node, false);
        p.tableName = text(node, "tableName", "");
        p.dimension = integer32(node, "dimension", 1);
        if (p.dimension < 1) fail(node, "attribute \"dimension\" must be at least 1");
        p.notNull = boolean(node, "notNull", false);
        p.alternativeType = text(node, "alternativeType", "");
        p.colIndex = integer32(node, "colIndex", -1);
    }

    // Reads the children from index `first` on, all of which must be <Alias>. This also enforces
    // the order of children: a source column placed after an alias, or given on a property without
    // a source table, fails here as an unexpected element.
    PropertyAliasMap readAliases(const std::vector<const xmlNode*>& children, std::size_t first) const {
        PropertyAliasMap aliases;
        for (std::size_t i = first; i < children.size(); ++i) {
            const xmlNode* node = children[i];
            if (elementName(node) != "Alias") fail(node, "unexpected element <" + elementName(node) + ">");
            checkAttributes(node, {"key", "text", "language", "accessLevel", "accessLevelLabel", "constrainedColumn"});
            PropertyAliasPtr alias(new PropertyAlias);
            const int key = integer32(node, "key", std::nullopt);
            alias->alias = text(node, "text");
            alias->language = text(node, "language", "");
            alias->accessLevel.id = integer32(node, "accessLevel", 0);
            alias->accessLevel.label = text(node, "accessLevelLabel", "");
            alias->constrainedColumn = boolean(node, "constrainedColumn", false);
            // The key is the map key, so a second alias with the same number would be dropped
            // silently by emplace.
            if (!aliases.emplace(key, alias).second) fail(node, "alias key " + std::to_string(key) + " given twice");
        }
        return aliases;
    }

    /// The source part of a constrained property: its attributes and the leading <SourceColumn>
    /// and <ForeignKey> children; returns the index of the first child after them.
    std::size_t readSource(const xmlNode* node, const std::vector<const xmlNode*>& children,
                           TableConstrainedAttributeDesc& c) const {
        c.sourceTable = text(node, "sourceTable");
        if (c.sourceTable.empty()) fail(node, "a constrained property needs a source table");
        c.sourceView = text(node, "sourceView", "");
        // The range keeps the cast to the two known values.
        c.fkType = static_cast<ForeignKey::FKTYPE>(integer(node, "fkType", 0, 0, 1));
        std::size_t next = 0;
        for (; next < children.size() && elementName(children[next]) == "SourceColumn"; ++next) {
            const xmlNode* e = children[next];
            checkAttributes(e, {"name", "id", "dataType", "table"});
            TableAttributeDescPtr column(new TableAttributeDesc);
            column->name = text(e, "name");
            if (column->name.empty()) fail(e, "a source column needs a name");
            column->id = integer(e, "id", kInvalidId, kInvalidId, std::numeric_limits<std::int64_t>::max());
            // The type is optional here, unlike on the property itself, because the writer leaves
            // it out for a column without a description.
            column->type = dataType(e, true);
            column->tableName = text(e, "table", c.sourceTable);
            // The map finds a column by name for the foreign keys below, while sourceColumns keeps
            // the order of the file. Refusing duplicates keeps the two at the same length.
            if (!c.sourceColumnDescs.emplace(column->name, column).second) {
                fail(e, "source column \"" + column->name + "\" given twice");
            }
            c.sourceColumns.push_back(column->name);
        }
        if (c.sourceColumns.empty()) fail(node, "a constrained property needs a source column");
        // Starts where the first loop stopped. A source column that follows a foreign key ends
        // this loop and is then refused by the caller as an unexpected child.
        for (; next < children.size() && elementName(children[next]) == "ForeignKey"; ++next) {
            const xmlNode* e = children[next];
            checkAttributes(e, {"column", "key", "keyTable", "keyDataType"});
            // The name must match exactly, including case.
            const auto column = c.sourceColumnDescs.find(text(e, "column"));
            if (column == c.sourceColumnDescs.end()) fail(e, "a foreign key must name one of the source columns");
            TableAttributeKeyDescPtr key(new TableAttributeKeyDesc(
                text(e, "key"), text(e, "keyTable", ""),
                dataType(e, true, "keyDataType"), 1, true, ""));
            if (key->name.empty()) fail(e, "a foreign key needs a key column");
            c.foreignKeyColumns.push_back({column->second, key});
        }
        return next;
    }

    ObjectPropertyDescPtr readObjectProperty(const xmlNode* node, PropertyAliasMap* aliasesOut) const {
        checkAttributes(node, {"name", "dataType", "tableName", "dimension", "notNull", "alternativeType", "colIndex",
                               "sourceTable", "sourceView", "fkType"});
        const auto children = elements(node);
        ObjectPropertyDescPtr property;
        std::size_t next = 0;
        // The presence of "sourceTable" alone makes the property a constrained one. An empty value
        // still counts as present and is then refused by readSource.
        if (findAttribute(node, "sourceTable")) {
            boost::shared_ptr<ConstrainedObjectPropertyDesc> constrained(new ConstrainedObjectPropertyDesc);
            readColumn(node, *constrained);
            constrained->constrained = true;
            next = readSource(node, children, *constrained);
            property = constrained;
        } else {
            property.reset(new ObjectPropertyDesc);
            readColumn(node, *property);
        }
        if (aliasesOut) {
            *aliasesOut = readAliases(children, next);
        } else if (next < children.size()) {
            // A caller that wants no aliases passes null, and any child after the source part is
            // then an error.
            fail(children[next], "unexpected element <" + elementName(children[next]) + ">");
        }
        return property;
    }

    // Works like readObjectProperty, with the alignment added and aliases always accepted.
    SimplexPropertyDescPtr readSimplexProperty(const xmlNode* node, PropertyAliasMap& aliasesOut) const {
        checkAttributes(node, {"name", "dataType", "tableName", "dimension", "notNull", "alternativeType", "colIndex",
                               "alignment", "sourceTable", "sourceView", "fkType"});
        const auto children = elements(node);
        SimplexPropertyDescPtr property;
        // Index of the first child that is not part of the source; it stays 0 for an unconstrained
        // property, so all its children must be aliases.
        std::size_t next = 0;
        if (findAttribute(node, "sourceTable")) {
            boost::shared_ptr<ConstrainedSimplexPropertyDesc> constrained(new ConstrainedSimplexPropertyDesc);
            readColumn(node, *constrained);
            constrained->constrained = true;
            next = readSource(node, children, *constrained);
            property = constrained;
        } else {
            property.reset(new SimplexPropertyDesc);
            readColumn(node, *property);
        }
        property->alignment = static_cast<Geometry::PropertyAlignments>(integer(node, "alignment", 0, 0, 1));
        aliasesOut = readAliases(children, next);
        return property;
    }

    /// "tags": the tag numbers separated by blanks (absent: the default tag alone).
    std::set<FeatureClassTag> readTags(const xmlNode* node) const {
        const xmlAttr* a = findAttribute(node, "tags");
        if (!a) return {FeatureClassTag::Default};
        std::set<FeatureClassTag> out;
        std::istringstream words(attributeText(a));
        for (std::string word; words >> word;) {
            // Whole words are compared, so "01" or "12" is refused and the first character is
            // enough for the conversion. A tag given twice counts once.
            if (word != "0" && word != "1" && word != "2") fail(node, "unknown feature class tag \"" + word + "\"");
            out.insert(static_cast<FeatureClassTag>(word[0] - '0'));
        }
        return out;
    }

    FeatureClassDetailedDescPtr readDefinition(const xmlNode* node) const {
        // The attribute name depends on the version: "tags" in a version 2 file is refused as
        // unknown, and so is "tag" in version 3.
        checkAttributes(node, {"name", "owner", "ownerType", "geometryType", "srs", "srsName", "srsCodeType", "srsCode",
                               m_version < 3 ? "tag" : "tags", "zAxisDomain", "protected"});
        FeatureClassDetailedDescPtr d(new FeatureClassDetailedDesc);
        d->name = text(node, "name");
        if (d->name.empty()) fail(node, "a feature class needs a name");
        if (findAttribute(node, "owner")) {
            const auto type = integer32(node, "ownerType", Owner::USER);
            if (type != Owner::USER && type != Owner::GROUP) fail(node, "attribute \"ownerType\" must be 0 or 1");
            // The file knows no id for the owner, only a name, so the id stays invalid.
            d->owner.reset(new Owner(kInvalidId, static_cast<Owner::OwnerType>(type), text(node, "owner")));
        } else if (findAttribute(node, "ownerType")) {
            fail(node, "attribute \"ownerType\" without \"owner\"");
        }
        const auto geometryType = integer32(node, "geometryType", std::nullopt);
        // The cast below is only done for numbers from 1 to 11 other than 5.
        if (geometryType < 1 || geometryType > 11 || geometryType == 5) {
            fail(node, "unknown geometry type " + std::to_string(geometryType));
        }
        d->setGeomtype(static_cast<Geometry::GeometryTypes>(geometryType));
        const Id srs = integer(node, "srs", kInvalidId, kInvalidId, std::numeric_limits<std::int64_t>::max());
        // Any one of the three texts is enough to build a full SRS item, with the missing ones
        // left empty. They need "srs" as well, because the item takes its id from there. Without
        // texts only the reference by id is kept, and it stays at kInvalidId when "srs" is absent.
        if (findAttribute(node, "srsCodeType") || findAttribute(node, "srsCode") || findAttribute(node, "srsName")) {
            if (srs == kInvalidId) fail(node, "SRS texts without \"srs\"");
            boost::shared_ptr<Geometry::SRSItemDesc> item(new Geometry::SRSItemDesc);
            item->id = srs;
            item->name = text(node, "srsName", "");
            item->codeType = text(node, "srsCodeType", "");
            item->codeValue = text(node, "srsCode", "");
            d->setSrs(item);
        } else {
            d->setSrsRef(Geometry::KYRSRSRef(srs));
        }
        // Older files hold a single number, which picks its set of tags from the table: 1, for
        // example, gives the default tag alone. The range 0 to 2 guards the index, and an absent
        // attribute counts as 0.
        d->tags = m_version < 3 ? kOldTags[integer(node, "tag", 0, 0, 2)] : readTags(node);
        d->zAxisDomain = static_cast<ZAxisDomain>(integer(node, "zAxisDomain", 0, 0, 1));
        d->isProtected = boolean(node, "protected", false);

        for (const xmlNode* c : elements(node)) {
            const std::string kind = elementName(c);
            if (kind == "Description") {
                checkAttributes(c, {});
                // Child elements are refused here because content() would otherwise drop them
                // without a word.
                for (const xmlNode* inner = c->children; inner; inner = inner->next) {
                    if (inner->type == XML_ELEMENT_NODE) fail(inner, "<Description> holds text only");
                }
                d->description = content(c);
            } else if (kind == "ObjectProperty") {
                PropertyAliasMap aliases;
                auto p = readObjectProperty(c, &aliases);
                if (!d->objectProperties.emplace(p->name, p).second) {
                    fail(c, "object property \"" + p->name + "\" given twice");
                }
                // Only properties that have aliases get an entry, which aliasesOf relies on when
                // it reports none by a null pointer.
                if (!aliases.empty()) d->objectPropertyAliases[p->name] = std::move(aliases);
            } else if (kind == "SimplexProperty") {
                PropertyAliasMap aliases;
                auto p = readSimplexProperty(c, aliases);
                if (!d->simplexProperties.emplace(p->name, p).second) {
                    fail(c, "simplex property \"" + p->name + "\" given twice");
                }
                if (!aliases.empty()) d->simplexPropertyAliases[p->name] = std::move(aliases);
            } else if (kind == "SubfeatureKind") {
                checkAttributes(c, {"name", "imageData", "geometryType", "required", "positionLine"});
                SubfeatureKindPtr sub(new SubfeatureKind);
                sub->name = text(c, "name");
                sub->imageData = boolean(c, "imageData", false);
                // The geometry type is optional for a subfeature kind, with MultiLine as the
                // default, while the feature class itself must state one.
                sub->geometryType = static_cast<Geometry::GeometryTypes>(
                    integer(c, "geometryType", std::int64_t{static_cast<int>(Geometry::GeometryTypes::MultiLine)}, 1, 11));
                if (sub->geometryType == static_cast<Geometry::GeometryTypes>(5)) fail(c, "unknown geometry type 5");
                sub->required = boolean(c, "required", false);
                sub->positionLine = boolean(c, "positionLine", false);
                if (sub->name.empty()) fail(c, "a subfeature kind needs a name");
                // A subfeature kind holds object and simplex properties only; a description or a
                // nested kind is refused. Names must be unique per sort of property within the
                // kind, so the same name may occur again in the class or in another kind.
                for (const xmlNode* pn : elements(c)) {
                    PropertyAliasMap aliases;
                    if (elementName(pn) == "ObjectProperty") {
                        auto p = readObjectProperty(pn, &aliases);
                        if (!sub->objectProperties.emplace(p->name, p).second) {
                            fail(pn, "object property \"" + p->name + "\" given twice");
                        }
                        if (!aliases.empty()) sub->objectPropertyAliases[p->name] = std::move(aliases);
                    } else if (elementName(pn) == "SimplexProperty") {
                        auto p = readSimplexProperty(pn, aliases);
                        if (!sub->simplexProperties.emplace(p->name, p).second) {
                            fail(pn, "simplex property \"" + p->name + "\" given twice");
                        }
                        if (!aliases.empty()) sub->simplexPropertyAliases[p->name] = std::move(aliases);
                    } else {
                        fail(pn, "unexpected element <" + elementName(pn) + ">");
                    }
                }
                d->subfeatureKinds.push_back(sub);
            } else {
                fail(c, "unexpected element <" + kind + ">");
            }
        }
        return d;
    }

    // Parses the whole text, checks the root element and its version, then reads the definitions
    // in file order. A root without children gives an empty list, not null. The texts are copied
    // out of the tree, so the result outlives the document freed at the end.
    FeatureClassDetailedDescListPtr readDocument(const std::string& xml) {
        // xmlReadMemory takes the size as an int, so a larger text must be stopped before the
        // cast.
        if (xml.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) fail(nullptr, "file too large");
        // No network, no entity substitution, no DTD loading; errors are collected, not printed.
        const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
        std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
            xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, options), &xmlFreeDoc);
        if (!doc) {
            // The parser's own message is the only hint at what is wrong, as no node exists to
            // point to. Its line number is added here by hand for the same reason.
            const xmlError* error = xmlGetLastError();
            std::string what = "not well-formed XML";
            if (error && error->message) {
                what += ": " + std::string(error->message);
                while (!what.empty() && (what.back() == '\n' || what.back() == ' ')) what.pop_back();
                if (error->line > 0) what += " (line " + std::to_string(error->line) + ")";
            }
            fail(nullptr, what);
        }
        if (doc->intSubset || doc->extSubset) fail(nullptr, "document type declarations are not accepted");
        const xmlNode* root = xmlDocGetRootElement(doc.get());
        if (!root || elementName(root) != kRootElement) {
            // `root` may be null here, which fail() accepts.
            fail(root, std::string("the root element must be <") + kRootElement + ">");
        }
        checkAttributes(root, {"version"});
        const std::string version = text(root, "version");
        // The version is compared as text, so "03" is unsupported. For the older ones the digit
        // becomes the number: '2' - '0' is 2. This has to happen before any definition is read,
        // since data types and tags depend on it.
        if (version == "1" || version == "2") {
            m_version = version[0] - '0';
        } else if (version != kFormatVersion) {
            fail(root, "unsupported format version \"" + version + "\"");
        }

        auto list = makeList<FeatureClassDetailedDesc>();
        for (const xmlNode* c : elements(root)) {
            if (elementName(c) != "FeatureClass") fail(c, "unexpected element <" + elementName(c) + ">");
            list->push_back(readDefinition(c));
        }
        return list;
    }

private:
    std::string m_source;
    int m_version = kCurrentVersion;  ///< of the document being read
};

std::string errnoText(int error) {
    return std::strerror(error);
}

}  // namespace

// Null definitions are passed over. Throws KYRInvalidArgument if a text cannot be stored in XML.
std::string Serializer::FeatureClassDescsToXml(const std::vector<FeatureClassDetailedDescPtr>& definitions) {
    XmlWriter w;
    w.out() = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    w.open(kRootElement, 0);
    // The explicit std::string is needed, as a bare character pointer would choose the bool
    // overload and write "true".
    w.attribute("version", std::string(kFormatVersion));
    w.children();
    for (const auto& d : definitions) {
        if (d) writeDefinition(w, *d);
    }
    w.close(kRootElement, 0);
    // out() returns a reference, so without the move the whole text would be copied.
    return std::move(w.out());
}

FeatureClassDetailedDescListPtr Serializer::FeatureClassDescsFromXml(const std::string& text,
                                                                     const std::string& sourceName) {
    // A new Reader per document matters: it changes its version number for older files and never
    // sets it back, so reusing one would read a later version 3 file by the old rules.
    return Reader(sourceName).readDocument(text);
}

FeatureClassDetailedDescListPtr Serializer::FeatureClassDescsFromFile(const std::string& path) {
    struct stat info {};
    // A directory can be opened as a stream on some platforms and then fails only on reading, with
    // a less helpful message. If stat itself fails nothing is reported here; the attempt to open
    // the file then gives the reason.
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        throw ex::FileOpenProblem(path + " is not a file.", 1);
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Saved at once, because building the messages below could change errno.
        const int error = errno;
        if (error == ENOENT) throw ex::FileNotExists("File " + path + " does not exist.", 1);
        throw ex::FileOpenProblem("Cannot open " + path + ": " + errnoText(error), 1);
    }
    std::string text;
    char buffer[65536];
    // The last read usually comes up short and counts as failed although it delivered bytes, hence
    // the test of gcount. A file of 70000 bytes gives 65536, then 4464 with the stream failed,
    // then 0, which ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        // Checked after each block, so no more than one block beyond the limit is ever held in
        // memory.
        if (text.size() > kMaxFileBytes) {
            throw ex::FileOpenProblem("File " + path + " is too large for a feature class description file.", 1);
        }
    }
    // Reaching the end of the file sets other flags; bad() tells a real read error from it, so
    // that half a file is not parsed.
    if (in.bad()) throw ex::FileOpenProblem("Cannot read " + path + ".", 1);
    return FeatureClassDescsFromXml(text, path);
}

void Serializer::FeatureClassDescsToFile(const std::string& path, const FeatureClassDetailedDescListPtr& definitions) {
    if (!definitions) throw ex::KYRInvalidArgument("No feature class descriptions to write.", 1);
    if (path.empty()) throw ex::FileOpenProblem("No file name given.", 1);
    // The text is complete before the file is touched, so a definition that cannot be written
    // leaves an existing file as it was.
    const std::string text = FeatureClassDescsToXml(*definitions);

    Utils::WriteWholeFile(path, text);
}

// Returns normally if no problem is found and otherwise throws at the first one, in the order
// owner, name, SRS, source tables. The owner, class and SRS lists come from the caller, so the
// answer is only as current as they are; the connection is used just for the columns of source
// tables.
void Serializer::TestInsertIsValid(const FeatureClassDetailedDescPtr& definition, const NetworkPtr& connection,
                                   const OwnerListPtr& owners, const FeatureClassDescListPtr& featureClasses,
                                   const Geometry::SRSItemDescListPtr& srsList) {
    Utils::checkPointer(definition);
    Utils::checkPointer(connection);
    Utils::checkPointer(owners);
    Utils::checkPointer(featureClasses);
    Utils::checkPointer(srsList);

    const std::string ownerName = definition->owner ? definition->owner->name : std::string();
    const std::string wantedOwner = Utils::toUpper(ownerName);
    bool ownerFound = false;
    for (const auto& owner : *owners) {
        // Names are compared in upper case. A definition without an owner, or with an empty owner
        // name, never matches, not even a listed owner whose name is empty.
        ownerFound = ownerFound || (owner && !ownerName.empty() && Utils::toUpper(owner->name) == wantedOwner);
    }
    if (!ownerFound) {
        ex::OwnerNotAvailable error("Owner \"" + ownerName + "\" is not available.", 1);
        error.ownerName = ownerName;
        error.ownerIsGroup = definition->owner && definition->owner->getIsGroup();
        throw error;
    }

    const std::string wantedName = Utils::toUpper(definition->name);
    for (const auto& existing : *featureClasses) {
        if (!existing || Utils::toUpper(existing->name) != wantedName) continue;
        const std::string existingOwner = existing->owner ? Utils::toUpper(existing->owner->name) : std::string();
        // Only the pair of name and owner must be unique. "roads" of "gis" clashes with "ROADS" of
        // "GIS", but not with "ROADS" of another owner.
        if (existingOwner == wantedOwner) {
            ex::FeatureClassInUse error("Feature class " + definition->getFullName() + " exists already.", 1);
            error.featureClassName = definition->name;
            throw error;
        }
    }

    // A definition without an SRS passes; one that is set must be in the list by its id, as the
    // SRS texts play no part here.
    if (definition->getSrsRef().isSet() && !srsList->getByKey(definition->getSrsRef().id)) {
        const std::string srsName = std::to_string(definition->getSrsRef().id);
        ex::SRSNotAvailable error("The SRS with id " + srsName + " is not registered.", 1);
        error.srsName = srsName;
        throw error;
    }

    // A generic lambda, because the maps of object and simplex properties hold different pointer
    // types. Null and unconstrained properties fall out at the cast.
    auto checkConstrained = [&](const auto& properties) {
        for (const auto& [name, property] : properties) {
            const auto* constrained = dynamic_cast<const TableConstrainedAttributeDesc*>(property.get());
            if (!constrained) continue;
            ColumnDescriptionList columns;
            try {
                // Asks the server once per constrained property, even where several share a table.
                // A failure is turned into SourceTableNotAvailable, so that the caller learns
                // which table was meant and still gets the server's text.
                columns = connection->ListAllColumnsEx(constrained->sourceTable);
            } catch (const ex::KYRRuntimeException& failure) {
                ex::SourceTableNotAvailable error(
                    "The table " + constrained->sourceTable + " is not accessible: " + failure.what(), 1);
                error.table = constrained->sourceTable;
                error.errorText = failure.what();
                throw error;
            }
            for (const auto& wanted : constrained->sourceColumns) {
                bool present = false;
                for (const auto& column : columns) present = present || Utils::toUpper(column.name) == Utils::toUpper(wanted);
                if (!present) {
                    ex::SourceColumnNotAvailable error(
                        "The table " + constrained->sourceTable + " has no column " + wanted + ".", 1);
                    error.table = constrained->sourceTable;
                    error.column = wanted;
                    error.errorText = "column " + wanted + " not found";
                    throw error;
                }
            }
        }
    };
    checkConstrained(definition->objectProperties);
    checkConstrained(definition->simplexProperties);
    for (const auto& kind : definition->subfeatureKinds) {
        if (kind) checkConstrained(kind->objectProperties);
    }
}

}  // namespace KYR::ClientUtils
