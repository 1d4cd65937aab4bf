// Files: textures and hulls of geometries, and downloads into files.

#include "detail.h"

#include <cstdlib>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace KYR::ClientUtils {

using namespace grpc_detail;

// ---- textures and hulls ------------------------------------------------------------------------

void GrpcNetwork::uploadTextureForGeometry(Id geometryId, const std::string& path, bool hasTexture) {
    // Checked here so that a missing path, or a path that is a folder, is refused before the
    // server is called. Whether the geometry has a texture already is taken from the caller's
    // hasTexture and not looked up, so a wrong flag picks the wrong one of the two streams.
    if (!std::filesystem::is_regular_file(path)) throw ex::FileNotExists("uploadTextureForGeometry: no file " + path + ".", 1);
    // A texture the geometry has already is replaced through the update stream.
    exportCall<void>("uploadTextureForGeometry", hasTexture ? zelo_stream_texture_update_for_tin2 : zelo_stream_texture_for_tin2,
                     state_->full, static_cast<std::uint64_t>(geometryId), path);
}

// Two ways through: an existing folder receives the texture under its stored name, and any other
// path is taken as the exact file to create. Both ways report a geometry without a texture as
// KYRNotFound, judged by whether a file turned up on disk, since the call itself returns nothing.
void GrpcNetwork::downloadTextureForGeometry(Id geometryId, const std::string& path) {
    namespace fs = std::filesystem;
    // With the error code overload, a path whose state cannot be read counts as no folder instead
    // of throwing, and so goes on to the single file branch.
    std::error_code isFolder;
    if (fs::is_directory(path, isFolder)) {
        // Into a folder: the core writes the stored name as one sanitised component there and
        // never replaces a file.
        const auto before = std::distance(fs::directory_iterator(path), fs::directory_iterator());
        // The entries are counted before and after this call. With 3 entries before, 4 afterwards
        // mean a texture arrived and 3 mean there was none. This works because the core adds a new
        // file rather than overwriting one.
        exportCall<void>("downloadTextureForGeometry", zelo_test_download_texture_for_tin2, state_->full,
                         static_cast<std::uint64_t>(geometryId), path);
        if (std::distance(fs::directory_iterator(path), fs::directory_iterator()) == before)
            throw ex::KYRNotFound("downloadTextureForGeometry: the geometry has no texture.", 1);
        return;
    }
    // The server's texture is written into a fresh folder beside the target under its stored
    // name, then moved to the path the caller asked for.
    const fs::path target(path);
    // The working folder shares the target's parent so that the later rename stays within one
    // directory tree and needs no copy across file systems. A bare name such as "tex.png" has no
    // parent path, hence the ".". The geometry id and process id in the name keep different
    // geometries and processes apart.
    const fs::path folder = (target.has_parent_path() ? target.parent_path() : fs::path(".")) /
                            (".texture-" + std::to_string(geometryId) + "-" + std::to_string(::getpid()));
    std::error_code ignored;
    // Leftovers of an interrupted run with the same process id must go first, or the search below
    // could take an old file for the new texture. The error is dropped because the folder normally
    // does not exist.
    fs::remove_all(folder, ignored);
    // Also creates missing parents of the target, so the caller need not prepare them. It stands
    // before the try block because there is nothing to clean up until it has succeeded.
    fs::create_directories(folder);
    try {
        exportCall<void>("downloadTextureForGeometry", zelo_test_download_texture_for_tin2, state_->full,
                         static_cast<std::uint64_t>(geometryId), folder.string());
        // Stays empty when the folder holds no regular file, which is how a missing texture is
        // noticed. The stored name is not known in advance, so the folder has to be listed to find
        // it.
        std::optional<fs::path> written;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file()) written = entry.path();
        }
        if (!written) throw ex::KYRNotFound("downloadTextureForGeometry: the geometry has no texture.", 1);
        // An existing file at the target is replaced by the rename, unlike in the folder branch.
        // Until this point the target is untouched, so a failed download leaves an earlier file as
        // it was.
        fs::rename(*written, target);
    } catch (...) {
        // The error code overload keeps a failing cleanup from throwing in place of the original
        // exception, which is what the caller needs to see.
        fs::remove_all(folder, ignored);
        throw;
    }
    fs::remove_all(folder, ignored);
}

void GrpcNetwork::uploadLatestHullForGeometry(Id geometryId, const std::string& path) {
    // Hulls come from GOCAD PLine and shapefiles, read by the core's readers.
    namespace fs = std::filesystem;
    const fs::path file(path);
    if (!fs::is_regular_file(file)) throw ex::FileNotExists("uploadLatestHullForGeometry: no file " + path + ".", 1);
    kyr3_api::UploadHullGeometryRequestAbi request;
    // Only the last extension decides, without regard to case: "hull.PL" is read as GOCAD. The
    // content is not looked at here.
    if (boost::iequals(file.extension().string(), ".pl")) {
        request.file_format = kyr_helper::FileFormat::GOCAD;
    } else if (boost::iequals(file.extension().string(), ".shp")) {
        request.file_format = kyr_helper::FileFormat::SHP;
    } else {
        throw ex::KYRInvalidArgument("uploadLatestHullForGeometry: a hull is read from a GOCAD PLine (.pl) or a shapefile (.shp).", 1);
    }
    // Made absolute before the split, because a bare name has an empty parent. With /data as the
    // working directory, "hull.pl" becomes the folder "/data" and the main file name "hull.pl".
    request.file_path = fs::absolute(file).parent_path().string();
    request.main_file_name = file.filename().string();
    request.geometry_id = geometryId;
    exportCall<kyr3_api::GeometryHull>("uploadLatestHullForGeometry", zelo_upload_latest_geometry_hull2, state_->full, request);
}

void GrpcNetwork::calculateConcaveHull(Id geometryId) {
    exportCall<kyr3_api::GeometryHull>("calculateConcaveHull", zelo_calculate_concave_hull2, state_->full, geometryId,
                                          std::int32_t{3}, std::int32_t{1}, false);
}

// Works in two separate calls, a query and then the removal. The KYRNotFound below covers only a
// hull that is already missing at the time of the query; what happens after that is reported by
// the removal itself.
void GrpcNetwork::deleteLatestGeometryHull(Id geometryId) {
    // The server's refusal for a geometry without a hull names no kind of its own: ask first.
    if (!exportCall<bool>("deleteLatestGeometryHull", zelo_has_geometry_hull2, state_->full, geometryId))
        throw ex::KYRNotFound("deleteLatestGeometryHull: geometry " + std::to_string(geometryId) + " has no hull.", 1);
    exportCall<void>("deleteLatestGeometryHull", zelo_remove_latest_geometry_hull2, state_->full, geometryId);
}

// ---- downloads into files ----------------------------------------------------------------------
// The feature API's downloads write with the core's writers: into the caller's folder, named
// after the feature by the core (its names never leave the folder), or into memory.

namespace {

// Gives the default options of the format's writer. The requests in this code have no separate
// format field, so the alternative chosen here is also what selects the writer. The switch has no
// default label, which lets the compiler warn when a new enumerator is left out; a value outside
// the enumeration reaches the throw at the end.
kyr_writers::WriterOptionsAbi writerOptionsOf(RequestFormats format) {
    namespace w = kyr_writers::writer_options;
    switch (format) {
        case RequestFormats::SFS: return w::Sfs{};
        case RequestFormats::GOCAD: return w::Gocad{};
        case RequestFormats::GLTF:
        case RequestFormats::GLB: return w::Gltf{};
        case RequestFormats::TILES3D: return w::Tiles3D{};
        case RequestFormats::RESQML: return w::Resqml{};
        case RequestFormats::KML: return w::Kml{};
        case RequestFormats::PARAVIEW: return w::VtkBin{};
        case RequestFormats::IFC: return w::Ifc{};
        case RequestFormats::NETCDF: return w::Netcdf{};
        case RequestFormats::ISATIS: return w::Isatis{};
        case RequestFormats::USD: return w::Usd{};
        case RequestFormats::GEOJSON: return w::GeoJson{};
        case RequestFormats::CSV: return w::Csv{};
        case RequestFormats::DXF: return w::DXF{};
        case RequestFormats::OBJ: return w::Obj{};
        case RequestFormats::STL: return w::Stl{};
        case RequestFormats::SEGY: return w::Segy{};
        case RequestFormats::GEOTIFF: return w::GeoTiff{};
        case RequestFormats::SHAPEFILE: return w::Shp{};
        case RequestFormats::GEOPACKAGE: return w::Gpkg{};
        case RequestFormats::I3S: return w::I3S{};
    }
    throw ex::KYRInvalidArgument("Unknown download format " + std::to_string(static_cast<int>(format)) + ".", 1);
}

/// Reads the caller's writer options (name -> text) into the options of the format's writer. A
/// name the format does not know, or a text that is not a value of the option, is refused naming
/// the option, so that no setting is dropped without a word.
class OptionReader {
public:
    // Keeps the pointer and a reference to the map without copying, so both must outlive the
    // reader.
    OptionReader(const char* operation, const std::map<std::string, std::string>& options)
        : operation_(operation), options_(options) {}

    // The other readers go through this lookup, since it is what marks a name as known to the
    // format. The pointer returned leads into the caller's map; null means the option was not
    // given.
    const std::string* text(const std::string& name) {
        auto it = options_.find(name);
        if (it == options_.end()) return nullptr;
        used_.insert(name);
        return &it->second;
    }
    // An absent option leaves out as it is, so the writer's default survives. Only "true" and
    // "false" in any case are accepted; "1" or "yes" is refused.
    void flag(const std::string& name, bool& out) {
        if (const auto* t = text(name)) {
            if (boost::iequals(*t, "true")) out = true;
            else if (boost::iequals(*t, "false")) out = false;
            else refuse(name, *t);
        }
    }
    template <typename N>
    std::optional<N> number(const std::string& name) {
        const auto* t = text(name);
        if (t == nullptr) return std::nullopt;
        N value{};
        const auto [end, error] = std::from_chars(t->data(), t->data() + t->size(), value);
        // The whole text must be consumed: "12abc" stops at the "a" and is refused, as are an
        // empty text and leading blanks. A value too large for N is refused too, for example "300"
        // for an eight bit number.
        if (error != std::errc() || end != t->data() + t->size()) refuse(name, *t);
        return value;
    }
    /// The index of the text among `choices` ("0", "1", ...).
    std::optional<unsigned> choice(const std::string& name, unsigned choices) {
        const auto index = number<unsigned>(name);
        // With two choices "0" and "1" pass and "2" is refused. A negative text never gets this
        // far, because the unsigned parse has refused it already.
        if (index && *index >= choices) refuse(name, *text(name));
        return index;
    }
    // Must run after the last read, since any name not looked up by then counts as unknown. A new
    // option therefore has to be read in the format's branch before this check will let it
    // through.
    void requireAllUsed(RequestFormats format) const {
        for (const auto& [name, value] : options_) {
            if (!used_.contains(name)) {
                throw ex::KYRInvalidArgument(std::string(operation_) + ": the writer of format " +
                                                 std::to_string(static_cast<int>(format)) + " has no option " + name + ".",
                                             1);
            }
        }
    }

private:
    [[noreturn]] void refuse(const std::string& name, const std::string& value) const {
        throw ex::KYRInvalidArgument(std::string(operation_) + ": " + value + " is no value of the writer option " + name + ".", 1);
    }

    const char* operation_;
    const std::map<std::string, std::string>& options_;
    std::set<std::string> used_;
};

// Starts from the format's defaults and lays the caller's texts over them. Formats without a
// branch below, such as CSV, read nothing, so any option given for them ends in the refusal of
// requireAllUsed. No options at all, or an empty map, gives the plain defaults.
kyr_writers::WriterOptionsAbi writerOptionsOf(RequestFormats format, const WriterOptionsPtr& given, const char* operation) {
    namespace w = kyr_writers::writer_options;
    auto options = writerOptionsOf(format);
    if (!given || given->options.empty()) return options;
    OptionReader read(operation, given->options);
    // The pointers from get_if lead into options itself, so what the branches write is what gets
    // returned. At most one branch runs, as the variant holds a single alternative.
    if (auto* segy = std::get_if<w::Segy>(&options.value)) {
        read.flag("write_original_segy_header", segy->write_original_text_header);
    } else if (auto* obj = std::get_if<w::Obj>(&options.value)) {
        read.flag("write_normals", obj->write_normals);
        // The choices in the order the download panel lists them: Z, Y and right, left.
        if (const auto axis = read.choice("up_axis", 2)) obj->up_axis = *axis == 0 ? kyr_writers::UpAxis::Z : kyr_writers::UpAxis::Y;
        // "0" gives right-handed and "1" left-handed. When the option is absent, the writer's own
        // orientation stays.
        if (const auto hand = read.choice("handedness", 2)) {
            obj->coordinate_orientation = *hand == 0 ? kyr_writers::CoordinateOrientation::RightHanded
                                                     : kyr_writers::CoordinateOrientation::LeftHanded;
        }
    } else if (auto* kml = std::get_if<w::Kml>(&options.value)) {
        if (const auto* srs = read.text("global_srs")) kml->alt_global_projection = *srs;
        const auto* from = read.text("geoid_source_srs");
        const auto* to = read.text("geoid_target_srs");
        // True when exactly one of the two is present. Past this check both pointers are set or
        // both are null, so testing from alone is enough before both are dereferenced.
        if ((from == nullptr) != (to == nullptr)) {
            throw ex::KYRInvalidArgument(std::string(operation) + ": a geoid correction needs its source and its target SRS.", 1);
        }
        if (from != nullptr) kml->geoid_correction = kyr_writers::ProjHeightCorrection{*from, *to};
        // Assigned whether or not the option was given: absent means an empty optional here, not a
        // value kept from before, which differs from how the flags behave.
        kml->radius_a = read.number<double>("semi_major_axis");
        kml->radius_b = read.number<double>("semi_minor_axis");
    } else if (auto* tiles = std::get_if<w::Tiles3D>(&options.value)) {
        tiles->tiling_threshold = read.number<std::uint64_t>("tiling_threshold");
        // The eight bit type sets the range: 0 to 255 pass, and "256" is refused rather than
        // wrapped around.
        tiles->max_lod = read.number<std::uint8_t>("max_levels");
        read.flag("write_normals", tiles->write_normals);
    } else if (auto* gltf = std::get_if<w::Gltf>(&options.value)) {
        read.flag("write_normals", gltf->write_normals);
    } else if (auto* gocad = std::get_if<w::Gocad>(&options.value)) {
        read.flag("write_attributes", gocad->gocad_write_feature_attributes);
        read.flag("one_file_per_part", gocad->gocad_write_geometries_as_separate_file);
    }
    read.requireAllUsed(format);
    return options;
}

/// Names the archive that several features are written into, for the formats that gather them.
void nameArchive(kyr_writers::WriterOptionsAbi& options, const std::string& name) {
    namespace w = kyr_writers::writer_options;
    // Options of any other format pass through unchanged, so the given name has no effect on them.
    if (auto* o = std::get_if<w::Gpkg>(&options.value)) o->use_preexisting_archive = name;
    else if (auto* o = std::get_if<w::Shp>(&options.value)) o->use_preexisting_archive = name;
    else if (auto* o = std::get_if<w::Ifc>(&options.value)) o->use_preexisting_archive = name;
    else if (auto* o = std::get_if<w::Tiles3D>(&options.value)) o->use_preexisting_archive = name;
}

// The save methods call this first, so that a missing folder, or a path that is a file, is refused
// before anything is requested from the server.
void requireFolder(const std::string& directory, const char* operation) {
    if (!std::filesystem::is_directory(directory)) {
        throw ex::FileNotExists(std::string(operation) + ": the folder " + directory + " does not exist.", 1);
    }
}

/// A written file's name relative to the folder when it lies inside it.
std::string relativeName(const std::string& directory, const std::string& file) {
    namespace fs = std::filesystem;
    const fs::path path(file);
    // A name that is relative already is passed on as it came. For the folder "/out",
    // "/out/a/b.obj" becomes "a/b.obj", while "/tmp/b.obj" would start with ".." and therefore
    // keeps its absolute form. Comparing the first path component, not the text, keeps a file
    // called "..b" from being taken for one outside.
    if (!path.is_absolute()) return file;
    std::error_code error;
    const auto relative = fs::relative(path, fs::path(directory), error);
    if (error || relative.empty() || *relative.begin() == "..") return file;
    return relative.string();
}

// Builds the part of the request that the downloads to disk and to memory share. The operation
// name serves only for error messages. Shift, tiling and simplification are not set here; the
// callers add them afterwards.
kyr3_api::DownloadParamsAbi downloadParams(const std::vector<Id>& ids, const Geometry::SRSPtr& srs,
                                           const AreaLimiterPtr& area, bool lock, Id commitKey,
                                           const std::optional<std::vector<Id>>& simplexProperties, const char* operation) {
    kyr3_api::DownloadParamsAbi params;
    // The ids and the colour map choices run in parallel, so both lists must keep the same length
    // and order.
    params.feature_ids.assign(ids.begin(), ids.end());
    // One colour map choice per feature: none.
    params.colormap_ids.assign(ids.size(), std::nullopt);
    params.requested_srs = srsToWire(srs);
    // 0 asks for the latest version; a commit key travels as the load request's version choice.
    if (commitKey > 0) {
        // Both fields are set together from the same key, or both left alone, so they cannot name
        // different versions.
        params.commit_key = static_cast<std::uint32_t>(commitKey);
        params.version_selector = kyr3_api::version_selector::Second{commitKey};
    }
    params.lock = lock;
    // No list and an empty list both mean every property.
    if (simplexProperties && !simplexProperties->empty()) {
        params.simplex_property_ids = std::vector<std::int64_t>(simplexProperties->begin(), simplexProperties->end());
    }
    // Without an area the field stays unset and the download is not limited.
    if (area) params.area_limiter = areaToWire(*area, operation);
    return params;
}

}  // namespace

StreamedSaveResultPtr GrpcNetwork::SaveFeatureStreamed(
    const std::string& directory, const FeatureDesc& feature, RequestFormats format, const Geometry::SRSPtr& srs,
    const AreaLimiterPtr& area, bool lock, int /*downloadValue*/, const std::optional<std::vector<Id>>& simplexProperties,
    const WriterOptionsPtr& writerOptions, const std::optional<TilingParameters>& tiling,
    const std::optional<std::int64_t>& commitKey, const std::optional<Geometry::Point3>& shift,
    const std::optional<MeshSimplificationParameters>& simplification) {
    requireFolder(directory, "SaveFeatureStreamed");
    kyr3_api::DownloadSaveFileRequestAbi request;
    // The options are built before the call, so a misspelt option name fails without any file
    // having been written.
    request.download_params.writer_options = writerOptionsOf(format, writerOptions, "SaveFeatureStreamed");
    request.output_path = directory;
    request.download_params.params = downloadParams({feature.geometryId}, srs, area, lock,
                                                    commitKey.value_or(kInvalidId), simplexProperties, "SaveFeatureStreamed");
    // Scale 1 on each axis makes this a pure translation. Without a shift no transformation is
    // sent at all.
    if (shift) {
        kyr3_api::CustomTransformationAbi move;
        move.translate = {shift->x, shift->y, shift->z};
        move.scale = {1, 1, 1};
        request.download_params.params.custom_transformation = move;
    }
    if (tiling) {
        kyr3_api::TilingParametersAbi t;
        // The four values go by position: both origins first, then both sizes.
        t.values = {tiling->xOrigin, tiling->yOrigin, tiling->xSize, tiling->ySize};
        request.download_params.params.tiling = t;
    }
    if (simplification) {
        request.download_params.params.mesh_simplification = kyr3_api::MeshSimplificationAbi{simplification->targetRatio, simplification->keepBorder};
    }
    // The writer's warnings come with the reply: they reach the log, and the result for the caller.
    const CollectReaderWarnings told;
    // The warnings collector above has to exist before this call and is read after it; declared
    // later, it would miss what the reply brings.
    const auto saved = exportCall<kyr3_api::SaveResultAbi>("SaveFeatureStreamed", zelo_save_feature2, state_->full, request);
    auto result = boost::make_shared<StreamedSaveResult>();
    result->warnings = told.warnings();
    for (const auto& file : saved.file_names) result->files.push_back(relativeName(directory, file));
    // Guards the front() that follows, which must not be called on an empty list. An empty reply
    // is treated as a failure, not as an empty success.
    if (result->files.empty()) throw ex::KYRRuntimeException("SaveFeatureStreamed: nothing was written for " + feature.name + ".", 1);
    result->fileName = result->files.front();
    // The key is set only when the reply carries a lock, and it comes from this connection's lock
    // table.
    if (saved.lock) result->lockKey = lockKeys().keyOf(*saved.lock);
    // A description in memory only; this overload writes no archive file. The overload below
    // dereferences it without a check, so it must be set on every normal return.
    result->archive = boost::make_shared<ObjectArchive>();
    result->archive->geometryId = feature.geometryId;
    result->archive->featureName = feature.name;
    result->archive->commitKey = commitKey.value_or(kInvalidId);
    result->archive->lockKey = result->lockKey;
    result->archive->files = result->files;
    return result;
}

// Runs the overload above without writer options, tiling, shift or simplification, then writes a
// small text file describing the download if asked to. Folder checks and download errors come from
// that overload.
void GrpcNetwork::SaveFeatureStreamed(const std::string& directory, const FeatureDesc& feature, RequestFormats format,
                                      const Geometry::SRSPtr& srs, bool lock, const AreaLimiterPtr& area, Id commitKey,
                                      const std::optional<std::vector<Id>>& simplexProperties, bool writeArchive) {
    const auto result = SaveFeatureStreamed(directory, feature, format, srs, area, lock, 0, simplexProperties, {}, std::nullopt,
                                            std::optional<std::int64_t>(commitKey), std::nullopt, std::nullopt);
    if (!writeArchive) return;
    // The archive names what the download wrote, beside it.
    const auto& ar = *result->archive;
    const auto path = std::filesystem::path(directory) / (Utils::SanitizeFileName(ar.featureName) + ".kyrarchive");
    // Written beside its name and renamed once whole: a failed write (a full disk) leaves the
    // archive that had this name as it was, not cut.
    std::ostringstream text;
    // One line per entry, with the key and value separated by a tab. Only the first written file
    // is named here, even when the download produced several.
    text << "geometry\t" << ar.geometryId << "\nfeature\t" << ar.featureName << "\nclass\t" << ar.featureClassName
         << "\nfile\t" << result->fileName << "\nlock\t" << ar.lockKey << "\n";
    // Caught only to name the operation and the target path in the message; other exceptions pass
    // through unchanged. The downloaded files are on disk by now and stay there when this step
    // fails.
    try {
        Utils::WriteWholeFile(path.string(), text.str());
    } catch (const ex::FileOpenProblem&) {
        throw ex::FileOpenProblem("SaveFeatureStreamed: cannot write " + path.string() + ".", 1);
    }
}

// Saves several geometries with a single request. Unlike the single feature save it asks for no
// lock, and leaves the archive and lock key of the result unset.
StreamedSaveResultPtr GrpcNetwork::SaveFeaturesStreamed(
    const std::string& directory, const FeatureClassDesc& featureClass, const GeometryIdList& geometryIds,
    RequestFormats format, const Geometry::SRSPtr& srs, const AreaLimiterPtr& area, Id commitKey,
    const std::optional<std::vector<Id>>& simplexProperties, const std::string& name,
    const std::optional<Geometry::Point3>& shift, const std::optional<std::map<Id, Id>>& idMap,
    const std::string& suffix, const WriterOptionsPtr& writerOptions) {
    requireFolder(directory, "SaveFeaturesStreamed");
    if (geometryIds.empty()) throw ex::KYRInvalidArgument("SaveFeaturesStreamed: nothing to save.", 1);
    // The exports carry no mapping of ids into the written files: one asked for is refused rather
    // than dropped.
    if (idMap && !idMap->empty()) {
        throw ex::KYRInvalidArgument("SaveFeaturesStreamed: ids cannot be mapped in downloads of this connection.", 1);
    }
    kyr3_api::DownloadSaveFileRequestAbi request;
    request.download_params.writer_options = writerOptionsOf(format, writerOptions, "SaveFeaturesStreamed");
    // Several features go into one archive named after the given name (else the class) and the
    // suffix, as one component inside the folder.
    const std::string archive = Utils::SanitizeFileName((name.empty() ? featureClass.name : name) + suffix);
    // With the name "wells" and the suffix "_v2" the text to sanitise is "wells_v2"; an empty name
    // would put the class name in front instead. If nothing remains, the writer's options keep
    // their own archive setting.
    if (!archive.empty()) nameArchive(request.download_params.writer_options, archive);
    request.output_path = directory;
    request.download_params.params =
        downloadParams(geometryIds, srs, area, false, commitKey, simplexProperties, "SaveFeaturesStreamed");
    if (shift) {
        kyr3_api::CustomTransformationAbi move;
        move.translate = {shift->x, shift->y, shift->z};
        move.scale = {1, 1, 1};
        request.download_params.params.custom_transformation = move;
    }
    const CollectReaderWarnings told;
    const auto saved = exportCall<kyr3_api::SaveResultAbi>("SaveFeaturesStreamed", zelo_save_feature2, state_->full, request);
    auto result = boost::make_shared<StreamedSaveResult>();
    result->warnings = told.warnings();
    for (const auto& file : saved.file_names) result->files.push_back(relativeName(directory, file));
    // Only a wholly empty reply fails. The number of files is not compared with the number of
    // geometries, since an archive may gather many of them in one file.
    if (result->files.empty()) throw ex::KYRRuntimeException("SaveFeaturesStreamed: nothing was written.", 1);
    result->fileName = result->files.front();
    return result;
}

// Downloads one feature with the default CSV options into memory and returns the text; no folder
// is involved.
boost::shared_ptr<std::string> GrpcNetwork::GetSimplexPropertiesAsCsv(const FeatureDesc& feature, Id commitKey) {
    // The extra round trip for the commit list is made only when a version is asked for. A key of
    // 0 means the latest version and skips it.
    if (commitKey > 0) {
        // A commit the server does not list is no version of the feature.
        const auto commits = ListCommits();
        if (std::none_of(commits->begin(), commits->end(), [&](const auto& c) { return c->getKey() == commitKey; })) {
            throw ex::KYRNotFound("GetSimplexPropertiesAsCsv: commit " + std::to_string(commitKey) + " not found.", 1);
        }
    }
    kyr3_api::DownloadRequestAbi request;
    request.params = downloadParams({feature.geometryId}, {}, {}, false, commitKey, std::nullopt, "GetSimplexPropertiesAsCsv");
    request.writer_options = writerOptionsOf(RequestFormats::CSV);
    const auto downloaded =
        exportCall<kyr3_api::DownloadResultAbi>("GetSimplexPropertiesAsCsv", zelo_download_feature2, state_->full, request);
    for (const auto& file : downloaded.files) {
        // The first name ending in ".csv", in any case, wins and the remaining files are ignored.
        // The bytes are copied into the string unchanged, with no conversion of encoding or line
        // ends.
        if (boost::iends_with(file.name, ".csv")) {
            return boost::make_shared<std::string>(file.content.begin(), file.content.end());
        }
    }
    throw ex::KYRRuntimeException("GetSimplexPropertiesAsCsv: the download of " + feature.name + " holds no CSV file.", 1);
}

}  // namespace KYR::ClientUtils
