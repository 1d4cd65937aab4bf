/*
 * Imports and exports colour maps and dynamic colour scales by handing each call to one
 * process-wide ColorFileOperations object. That object starts as the core's implementation and can
 * be exchanged through install, which returns the former one. GRPCAccess keeps no state for this
 * and fetches the object anew for each call.
 */
#include "kyr_api-3/grpc_access.h"

#include "color_files.h"

#include <mutex>

namespace KYR::ClientUtils {

namespace ex = KYR::exceptions;

namespace {

std::mutex g_colorFilesMutex;
std::shared_ptr<ColorFileOperations> g_colorFiles = makeCoreColorFiles();

}  // namespace

std::shared_ptr<ColorFileOperations> ColorFileOperations::install(std::shared_ptr<ColorFileOperations> operations) {
    std::lock_guard lock(g_colorFilesMutex);
    std::swap(g_colorFiles, operations);
    return operations;
}

// Raises when null has been installed. The returned shared pointer keeps the object alive for the
// length of the call, even if it is exchanged meanwhile.
std::shared_ptr<ColorFileOperations> ColorFileOperations::installed(const char* operation) {
    std::lock_guard lock(g_colorFilesMutex);
    if (!g_colorFiles) {
        throw ex::KYRRuntimeException(std::string(operation) + " is not available: no colour file reader is installed.", 1);
    }
    return g_colorFiles;
}

GRPCAccess::~GRPCAccess() = default;

ColorMapPtr GRPCAccess::ImportColorMap(const std::string& path, ColorMapType type) {
    auto map = ColorFileOperations::installed("ImportColorMap")->ImportColorMap(path, type);
    Utils::checkPointer(map, "No colour map read from " + path);
    return map;
}

// The map is checked before it is dereferenced for the writer, which takes a reference.
void GRPCAccess::ExportColorMap(const ColorMapPtr& map, const std::string& path, ColorMapOutputFormat format) {
    Utils::checkPointer(map);
    ColorFileOperations::installed("ExportColorMap")->ExportColorMap(*map, path, format);
}

DynamicColorScalePtr GRPCAccess::ImportDCS(const std::string& path, DynamicCSType type) {
    auto scale = ColorFileOperations::installed("ImportDCS")->ImportDCS(path, type);
    Utils::checkPointer(scale, "No theme read from " + path);
    return scale;
}

void GRPCAccess::ExportDCS(const DynamicColorScalePtr& scale, const std::string& path, ColorMapOutputFormat format) {
    Utils::checkPointer(scale);
    ColorFileOperations::installed("ExportDCS")->ExportDCS(*scale, path, format);
}

}  // namespace KYR::ClientUtils
