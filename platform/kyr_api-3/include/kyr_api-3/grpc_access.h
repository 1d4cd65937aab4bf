#pragma once
// The part of a server connection that reaches the storage server over gRPC, and the colour-map
// and theme file operations that need no connection.
//
// The file operations go through the process-wide `ColorFileOperations` reader and writer; without
// one installed they throw `KYRRuntimeException`.

#include "kyr_api-3/records.h"

#include <memory>
#include <string>

namespace KYR::ClientUtils {

/// Reads and writes colour-map and theme files for the static operations of `GRPCAccess`.
class ColorFileOperations {
public:
    virtual ~ColorFileOperations() = default;
    /// The colour map of a file; its kind is the file's own, which may differ from `type`.
    virtual ColorMapPtr ImportColorMap(const std::string& path, ColorMapType type) = 0;
    virtual void ExportColorMap(const ColorMap& map, const std::string& path, ColorMapOutputFormat format) = 0;
    virtual DynamicColorScalePtr ImportDCS(const std::string& path, DynamicCSType type) = 0;
    virtual void ExportDCS(const DynamicColorScale& scale, const std::string& path, ColorMapOutputFormat format) = 0;

    /// Installs the process-wide implementation (null removes it) and returns the previous one.
    static std::shared_ptr<ColorFileOperations> install(std::shared_ptr<ColorFileOperations> operations);
    /// The installed implementation; `KYRRuntimeException` naming `operation` when there is none.
    static std::shared_ptr<ColorFileOperations> installed(const char* operation);
};

class GRPCAccess {
public:
    virtual ~GRPCAccess();

    /// Writes the modified values of one row of a server table; the key values name the row.
    virtual void UpdateTableValuesInternal(const Record& row) = 0;

    /// Reads a colour map file; `type` tells which kind the caller expects (the result reports the
    /// kind it really is).
    static ColorMapPtr ImportColorMap(const std::string& path, ColorMapType type);
    /// Writes a colour map to a file of the format.
    static void ExportColorMap(const ColorMapPtr& map, const std::string& path, ColorMapOutputFormat format);
    /// Reads a theme file.
    static DynamicColorScalePtr ImportDCS(const std::string& path, DynamicCSType type);
    /// Writes a theme to a file of the format.
    static void ExportDCS(const DynamicColorScalePtr& scale, const std::string& path, ColorMapOutputFormat format);
};

}  // namespace KYR::ClientUtils
