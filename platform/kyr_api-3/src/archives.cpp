#include "kyr_api-3/archives.h"

#include "kyr_api-3/exceptions.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace KYR::ClientUtils {

namespace ex = KYR::exceptions;
namespace fs = std::filesystem;

namespace {

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

void objectXml(std::string& out, const ObjectArchive& a, const std::string& indent) {
    out += indent + "<ObjectArchive geometryId=\"" + std::to_string(a.geometryId) + "\" name=\"" + escaped(a.featureName) +
           "\" featureClass=\"" + escaped(a.featureClassName) + "\" commitKey=\"" + std::to_string(a.commitKey) +
           "\" lockKey=\"" + std::to_string(a.lockKey) + "\">\n";
    for (const auto& file : a.files) out += indent + "  <File>" + escaped(file) + "</File>\n";
    out += indent + "</ObjectArchive>\n";
}

void writeAtomically(const std::string& path, const std::string& text) {
    const fs::path target(path);
    const fs::path temporary = target.string() + ".partial";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            std::error_code ignored;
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

Document parse(const std::string& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) throw ex::FileNotExists("File not found: " + path, 1);
    Document doc(xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING), &xmlFreeDoc);
    if (!doc || !xmlDocGetRootElement(doc.get())) throw ex::KYRInvalidArgument("Not an archive file: " + path, 1);
    return doc;
}

std::string attribute(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (!value) return {};
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

Id idAttribute(xmlNode* node, const char* name) {
    const std::string text = attribute(node, name);
    try {
        return text.empty() ? kInvalidId : Id(std::stoll(text));
    } catch (const std::exception&) {
        throw ex::KYRInvalidArgument("Bad number in archive: " + text, 1);
    }
}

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
    for (xmlNode* child = node->children; child; child = child->next) {
        if (!named(child, "File")) continue;
        xmlChar* text = xmlNodeGetContent(child);
        a->files.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        xmlFree(text);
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
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SessionArchive endPoint=\"" +
                       escaped(archive.endPointName) + "\" user=\"" + escaped(archive.userName) + "\">\n";
    for (const auto& object : archive.objects)
        if (object) objectXml(text, *object, "  ");
    text += "</SessionArchive>\n";
    writeAtomically(path, text);
}

ObjectArchivePtr LoadObjectArchive(const std::string& path) {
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
