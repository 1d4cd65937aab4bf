// Features: listing, uploads and updates, deletion, object property values, locks and
// commits, and the feature data and histories of a class.

#include "detail.h"

namespace KYR::ClientUtils {

using namespace grpc_detail;

// ---- features, locks, commits ----------------------------------------------------------------

FeatureDescListPtr GrpcNetwork::ListAllFeatures(const FeatureClassDesc& featureClass) {
    auto list = makeList<FeatureDesc>();
    const auto cls = featureClass.getSimpleDesc();
    for (const auto& feature : exportCall<std::vector<kyr3_api::FeatureDescriptionAbi>>(
             "ListAllFeatures", zelo_list_features_of_class2, state_->stable, featureClass.id)) {
        list->push_back(toFeature(feature, cls));
    }
    return list;
}

namespace {
/// A described feature with the description of its class, asked of the server.
FeatureDescPtr withClass(GrpcNetwork& network, const kyr3_api::FeatureDescriptionAbi& feature) {
    FeatureClassDesc cls;
    cls.id = feature.feature_class_id;
    return toFeature(feature, network.GetFeatureClassDescription(cls)->getSimpleDesc());
}
}  // namespace

FeatureDescPtr GrpcNetwork::GetFeatureDescByGeomId(Id geometryId) {
    return withClass(*this, exportCall<kyr3_api::FeatureDescriptionAbi>("GetFeatureDescByGeomId", zelo_get_feature_description,
                                                                 state_->stable, geometryId));
}

FeatureClassDescPtr GrpcNetwork::ResolveFeatureClassFromGeometryId(Id geometryId) {
    return GetFeatureDescByGeomId(geometryId)->getFeatureClassDesc();
}

FeatureDescPtr GrpcNetwork::GetFeatureDescByLockId(Id lockKey) {
    const auto texts = lockKeys().textsOf(lockKey);
    return withClass(*this, exportCall<kyr3_api::FeatureDescriptionAbi>(
        "GetFeatureDescByLockId", zelo_get_feature_description_for_lock, state_->stable, texts.front()));
}

void GrpcNetwork::DeleteFeature(const FeatureDesc& feature, bool /*force*/) {
    exportCall<void>("DeleteFeature", zelo_delete_feature, state_->stable, feature.geometryId);
}

namespace {


/// A folder of copies of a profile's files, removed with this object.
class StagedProfileFiles {
public:
    explicit StagedProfileFiles(std::filesystem::path dir) : m_dir(std::move(dir)) {}
    ~StagedProfileFiles() {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    StagedProfileFiles(const StagedProfileFiles&) = delete;
    StagedProfileFiles& operator=(const StagedProfileFiles&) = delete;
    const std::filesystem::path& dir() const { return m_dir; }

private:
    std::filesystem::path m_dir;
};
using StagedProfileFilesPtr = std::unique_ptr<StagedProfileFiles>;

/// The path of `file` relative to `root` when it lies below it.
std::optional<std::string> pathBelow(const std::filesystem::path& root, const std::filesystem::path& file) {
    std::error_code error;
    const auto canonicalRoot = std::filesystem::weakly_canonical(root, error);
    if (error) return std::nullopt;
    const auto canonicalFile = std::filesystem::weakly_canonical(file, error);
    if (error) return std::nullopt;
    const auto relative = canonicalFile.lexically_relative(canonicalRoot);
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    return relative.generic_string();
}

/// Copies a file and the files beside it of the same stem (a shapefile's index, table and SRS)
/// into `target`.
void copyWithSidecars(const std::filesystem::path& file, const std::filesystem::path& target) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_regular_file(file, error)) throw ex::FileNotExists("The file " + file.string() + " does not exist.", 1);
    fs::create_directories(target);
    for (const auto& entry : fs::directory_iterator(file.has_parent_path() ? file.parent_path() : fs::path("."))) {
        if (entry.is_regular_file() && entry.path().stem() == file.stem())
            fs::copy_file(entry.path(), target / entry.path().filename(), fs::copy_options::overwrite_existing);
    }
}

/// The core's composite profile reading of a wrapped profile: the geometry file is the position
/// line, every further sub-feature file is read by the reader of the same file type. The core
/// opens every file of a profile below the position line's folder; when a file lies elsewhere,
/// copies of all of them are read from a folder of their own, which the result removes.
template <typename Request>
StagedProfileFilesPtr fillProfileRequest(Request& request, const Geometry::FileWrappingGeometry& geometry,
                                         kyr_helper::FileFormat format) {
    namespace fs = std::filesystem;
    const auto& settings = *geometry.geologicalProfileSettings;
    const fs::path line(geometry.filePath);
    const fs::path lineDir = line.has_parent_path() ? line.parent_path() : fs::path(".");
    std::vector<std::pair<std::string, std::string>> names;  // kind, name below the root
    bool local = true;
    for (const auto& [kind, path] : settings.subfeatureFiles) {
        auto below = pathBelow(lineDir, path);
        local = local && below.has_value();
        names.emplace_back(kind, below.value_or(std::string()));
    }
    StagedProfileFilesPtr staged;
    if (!local) {
        std::string pattern = (fs::temp_directory_path() / "kyr_profile_XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw ex::KYRRuntimeException("Cannot create a folder for the profile's files.", 1);
        staged = std::make_unique<StagedProfileFiles>(pattern);
        try {
            copyWithSidecars(line, staged->dir());
            std::size_t n = 0;
            for (const auto& [kind, path] : settings.subfeatureFiles) {
                const std::string folder = std::to_string(++n);
                copyWithSidecars(path, staged->dir() / folder);
                names[n - 1].second = folder + "/" + fs::path(path).filename().string();
            }
        } catch (const fs::filesystem_error& e) {
            throw ex::FileOpenProblem(std::string("Cannot copy the profile's files: ") + e.what(), 1);
        }
        request.file_path = staged->dir().string();
    }
    auto& options = request.parsing_options;
    request.file_format = kyr_helper::FileFormat::COMPOSITE_PROFILE_PARSER;
    options.model_name = geometry.name;
    options.geological_profile_position_line_subfeature_kind = settings.positionLineSubfeatureKind;
    kyr3_api::ProfileParserSetting lineSetting;
    lineSetting.subfeature_kind = settings.positionLineSubfeatureKind;
    lineSetting.file_name = request.main_file_name;
    lineSetting.parser = format;
    options.geological_profile_subparser_settings.push_back(std::move(lineSetting));
    for (const auto& [kind, name] : names) {
        kyr3_api::ProfileParserSetting sub;
        sub.subfeature_kind = kind;
        sub.file_name = name;
        sub.parser = format;
        options.geological_profile_subparser_settings.push_back(std::move(sub));
    }
    if (settings.lineCheckMargin)
        options.geological_profile_gating = kyr3_api::profile_gating::CutoffWithMargin{*settings.lineCheckMargin};
    else
        options.geological_profile_gating = kyr3_api::profile_gating::AbsoluteScale{};
    options.geological_profile_exaggeration = settings.exaggeration;
    // No mapping at all leaves the class's own (attributes matched by name).
    if (!settings.attributeMapping.empty()) {
        std::vector<kyr3_api::AttributeMapAbi> mapping;
        for (const auto& [kind, pairs] : settings.attributeMapping)
            for (const auto& [name, id] : pairs)
                mapping.push_back(kyr3_api::AttributeMapAbi{name, static_cast<std::uint64_t>(id), kind});
        request.attribute_mapping = std::move(mapping);
    }
    return staged;
}

/// The core's reading of a wrapped geometry: its file split into folder and name, its format and
/// its place in the file. A profile's copied files, if any, live as long as the result.
template <typename Request>
[[nodiscard]] StagedProfileFilesPtr fillFileRequest(Request& request, const Geometry::FileWrappingGeometry& geometry) {
    const auto format = GeometryFileFormat(geometry.fileFormat);
    if (!format) {
        throw ex::KYRInvalidArgument("Files of type " + std::to_string(geometry.fileFormat) + " cannot be uploaded.", 1);
    }
    const std::filesystem::path file(geometry.filePath);
    request.file_path = file.parent_path().string();
    request.main_file_name = file.filename().string();
    request.file_format = *format;
    // A SEG-Y file is read as a grid, a line or points, with the settings chosen for it.
    if (geometry.fileFormat == Geometry::IFileSerialisable::SEGY) {
        const auto segy = SegyFileFormat(geometry.geometryType);
        if (!segy) {
            throw ex::KYRInvalidArgument("A SEG-Y file cannot be uploaded as a geometry of type " +
                                             std::to_string(int(geometry.geometryType)) + ".",
                                         1);
        }
        request.file_format = *segy;
        if (geometry.segySettings) {
            auto settings = SegySettingsOf(*geometry.segySettings);
            settings.dimensionality = geometry.geometryType == Geometry::GeometryTypes::Segy2D
                                          ? kyr3_api::SegyDimensionality::TwoD
                                          : kyr3_api::SegyDimensionality::ThreeD;
            request.parsing_options.segy_settings = std::move(settings);
        }
    }
    // A header without a byte range reports all bits set: the whole file is read then.
    constexpr auto kNoOffset = ~std::uint64_t{0};
    if (geometry.startOffset != kNoOffset && geometry.endOffset != kNoOffset && geometry.endOffset > geometry.startOffset) {
        request.parsing_options.read_offset_start = geometry.startOffset;
        request.parsing_options.read_offset_end = geometry.endOffset;
    }
    request.parsing_options.subfeature_id = geometry.subfeatureId;
    // The readers of shapefiles and GeoPackages read the feature of this name (the first without
    // one), the OBJ reader the models of this name (all of them without one).
    if (!geometry.modelName.empty() &&
        (geometry.fileFormat == Geometry::IFileSerialisable::SHAPEFILE || geometry.fileFormat == Geometry::IFileSerialisable::GEOPACKAGE ||
         geometry.fileFormat == Geometry::IFileSerialisable::OBJ))
        request.parsing_options.model_name = geometry.modelName;
    // The points of a point-cloud shapefile go up as one point set, which the reader names.
    if (geometry.fileFormat == Geometry::IFileSerialisable::POINTCLOUD_SHAPEFILE)
        request.parsing_options.model_name = geometry.modelName.empty() ? geometry.name : geometry.modelName;
    // OBJ files are read with the axes chosen for them.
    if (geometry.fileFormat == Geometry::IFileSerialisable::OBJ) {
        request.parsing_options.up_axis = geometry.upAxis == 1 ? kyr3_api::UpAxis::Y : kyr3_api::UpAxis::Z;
        request.parsing_options.coordinate_orientation = geometry.handedness == 1
                                                             ? kyr3_api::CoordinateOrientation::LeftHanded
                                                             : kyr3_api::CoordinateOrientation::RightHanded;
    }
    // The attributes of a shapefile collection go to the class attributes chosen for them.
    if (const auto& mapping = geometry.GetShapefileCollectionAttributeMapping();
        mapping && geometry.fileFormat == Geometry::IFileSerialisable::SHAPEFILE_COLLECTION) {
        std::vector<kyr3_api::AttributeMapAbi> pairs;
        for (const auto& [name, id] : *mapping)
            pairs.push_back(kyr3_api::AttributeMapAbi{name, static_cast<std::uint64_t>(id), std::string("shp-subfeature")});
        request.attribute_mapping = std::move(pairs);
    }
    if (geometry.geologicalProfileSettings) return fillProfileRequest(request, geometry, *format);
    return nullptr;
}

/// The class property each property of the file goes to, in the order the file declares them:
/// the id of the matched class property, none for a property left out. Without a match list the
/// list stays empty, as before.
std::vector<std::optional<std::uint64_t>> matchedPropertyIds(const Geometry::FileWrappingGeometry& geometry,
                                                             const std::function<SimplexPropertyMapPtr()>& classProperties,
                                                             const char* operation) {
    const auto& matches = geometry.getSimplexPropertyMatchList();
    if (!matches || matches->empty()) return {};
    const auto properties = classProperties();
    std::vector<std::optional<std::uint64_t>> ids;
    for (const auto& described : geometry.propertyDescriptions) {
        const auto match = matches->find(described.name);
        if (match == matches->end()) {
            ids.emplace_back();
            continue;
        }
        const auto found = properties->find(match->second);
        if (found == properties->end() || !found->second) {
            throw ex::KYRInvalidArgument(std::string(operation) + ": the property " + match->second +
                                             " is not a simplex property of the feature class.",
                                         1);
        }
        ids.emplace_back(static_cast<std::uint64_t>(found->second->id));
    }
    return ids;
}

/// The geometry's object property values for the class's columns of the same name, typed
/// (defined with the value conversions below). A file's own value that its column cannot take
/// stays behind, told in the log and in `leftOut` when given.
std::vector<kyr3_api::FeatureAttributeInAbi> objectValuesForUpload(const Geometry::ClientGeometry& geometry,
                                                                   const kyr3_api::FeatureClassDescriptionAbi& description,
                                                                   std::vector<std::string>* leftOut = nullptr);

}  // namespace

void GrpcNetwork::throwIfCommitUnknown(Id commitKey, const char* operation) {
    if (commitKey == kInvalidId) return;
    const auto commits = ListCommits();
    for (const auto& commit : *commits) {
        if (commit->getKey() == commitKey) return;
    }
    throw ex::CommitFailed(std::string(operation) + ": the commit " + std::to_string(commitKey) + " does not exist.", 1);
}

// Both only set a flag of the client and never wait for the server: no server calls, so not told
// to the thread's watch (they are made under the upload job's lock, on any thread).
void GrpcNetwork::CancelUploads() {
    if (state_->full.held()) exports::unwatchedExportCall<void>("CancelUploads", zelo_cancel_uploads, state_->full, true);
}

void GrpcNetwork::AllowUploads() {
    if (state_->full.held()) exports::unwatchedExportCall<void>("AllowUploads", zelo_cancel_uploads, state_->full, false);
}

FeatureDescPtr GrpcNetwork::UploadNewFeature(const Geometry::ClientGeometry& geometry, const FeatureClassDesc& featureClass,
                                             Id commitKey, bool keepLock) {
    try {
        return uploadNewFeature(geometry, featureClass, commitKey, keepLock);
    } catch (const ex::KYRRuntimeException& error) {
        if (isUnmappedFailure(error)) throwIfCommitUnknown(commitKey, "UploadNewFeature");
        throw;
    }
}

FeatureDescPtr GrpcNetwork::uploadNewFeature(const Geometry::ClientGeometry& geometry, const FeatureClassDesc& featureClass,
                                             Id commitKey, bool keepLock) {
    if (const auto* wrapped = dynamic_cast<const Geometry::FileWrappingGeometry*>(&geometry)) {
        // A geometry read from a file goes up from that file, through the core's readers.
        kyr3_api::UploadRequestAbi upload;
        const auto staged = fillFileRequest(upload, *wrapped);
        upload.feature_type = toWire(featureClass.getGeomtype());
        upload.target_feature_class_id = static_cast<std::uint64_t>(featureClass.id);
        upload.upload_srs.variant = kyr3_api::SrsDbIdAbi{static_cast<std::int32_t>(featureClass.getSrsRef().isSet() ? featureClass.getSrsRef().id : 0)};
        upload.z_axis_type = 1;
        upload.feature_name = geometry.name;
        upload.commit_id = commitKey;
        // The coordinates are in the geometry's SRS when it has one (the server moves them into
        // the class's), else in the class's.
        if (auto srs = srsToWire(wrapped->GetSRS())) upload.upload_srs = std::move(*srs);
        upload.property_ids = matchedPropertyIds(
            *wrapped, [&] { return GetSimplexPropertyList(featureClass); }, "UploadNewFeature");
        std::vector<std::string> valuesLeftOut;
        if (!geometry.GetObjProperties().empty())
            upload.attribute_values = objectValuesForUpload(
                geometry,
                exportCall<kyr3_api::FeatureClassDescriptionAbi>("UploadNewFeature", zelo_get_feature_class_description,
                                                                 state_->stable, featureClass.id),
                &valuesLeftOut);
        // The texture chosen for the geometry goes up right after it; a missing file is refused
        // before the feature is created.
        if (const auto& texture = geometry.GetUploadTexturePath(); !texture.empty()) {
            if (!std::filesystem::is_regular_file(texture))
                throw ex::FileNotExists("UploadNewFeature: no texture file " + texture + ".", 1);
            upload.texture_file = texture;
        }
        const CollectReaderWarnings readerWarnings;
        auto feature = toFeature(exportCall<kyr3_api::FeatureDescriptionAbi>("UploadNewFeature", zelo_create_feature2,
                                                                              state_->full, upload),
                                 featureClass.getSimpleDesc());
        feature->readerWarnings = readerWarnings.warnings();
        feature->readerWarnings.insert(feature->readerWarnings.end(), valuesLeftOut.begin(), valuesLeftOut.end());
        if (keepLock) LockGeometry({feature->geometryId}, "");
        return feature;
    }
    if (geometry.geometryType != featureClass.getGeomtype()) {
        throw ex::KYRInvalidArgument("UploadNewFeature: the geometry " + geometry.name +
                                         " does not have the type of the feature class " + featureClass.getFullName() + ".",
                                     1);
    }
    kyr3_api::UploadFeatureFromSfs upload;
    const std::string text = sfsText(geometry);
    upload.geometry.emplace_back(text.begin(), text.end());
    if (!geometry.propertiesForUpload().empty()) {
        const std::string values =
            sfsPropertyText(geometry, *GetSimplexPropertyList(featureClass), "UploadNewFeature", upload.properties);
        upload.property_values.emplace_back(values.begin(), values.end());
    }
    upload.target_feature_class_id = static_cast<std::uint64_t>(featureClass.id);
    upload.feature_name = geometry.name;
    if (commitKey != kInvalidId) upload.commit_id = static_cast<std::uint64_t>(commitKey);
    if (!geometry.GetObjProperties().empty())
        upload.attribute_values = objectValuesForUpload(
            geometry, exportCall<kyr3_api::FeatureClassDescriptionAbi>("UploadNewFeature", zelo_get_feature_class_description,
                                                                       state_->stable, featureClass.id));
    auto feature = toFeature(exportCall<kyr3_api::FeatureDescriptionAbi>("UploadNewFeature", zelo_upload_new_feature_from_sfs,
                                                                          state_->stable, upload),
                             featureClass.getSimpleDesc());
    if (keepLock) LockGeometry({feature->geometryId}, "");
    return feature;
}

FeatureDescPtr GrpcNetwork::UpdateFeature(const Geometry::ClientGeometry& geometry, Id geometryId,
                                          const FeatureClassDesc& featureClass, Id commitKey, bool keepLock) {
    try {
        return updateFeature(geometry, geometryId, featureClass, commitKey, keepLock);
    } catch (const ex::KYRRuntimeException& error) {
        if (isUnmappedFailure(error)) throwIfCommitUnknown(commitKey, "UpdateFeature");
        throw;
    }
}

FeatureDescPtr GrpcNetwork::updateFeature(const Geometry::ClientGeometry& geometry, Id geometryId,
                                          const FeatureClassDesc& featureClass, Id commitKey, bool keepLock) {
    if (geometry.geometryType != featureClass.getGeomtype()) {
        throw ex::KYRInvalidArgument("UpdateFeature: the geometry " + geometry.name +
                                         " does not have the type of the feature class " + featureClass.getFullName() + ".",
                                     1);
    }
    // The update goes under this user's lock on the feature.
    std::optional<std::string> lock;
    for (const auto& info : exportCall<std::vector<kyr3_api::LockInfoAbi>>("UpdateFeature", zelo_get_lock_infos,
                                                                           state_->stable, geometryId)) {
        if (info.owner == getUserName()) lock = info.lock;
        else throw ex::GeometryIsLocked("UpdateFeature: the geometry is locked by " + info.owner + ".", 1);
    }
    if (!lock) throw ex::LockKeyDoesNotExist("UpdateFeature: the geometry is not locked by " + getUserName() + ".", 1);
    if (const auto* wrapped = dynamic_cast<const Geometry::FileWrappingGeometry*>(&geometry)) {
        kyr3_api::UpdateRequestAbi request;
        const auto staged = fillFileRequest(request, *wrapped);
        request.feature_id = static_cast<std::uint64_t>(geometryId);
        request.lock = *lock;
        request.keep_lock = keepLock;
        request.commit_id = commitKey;
        // As for a new feature: the geometry's SRS, when it has one, is that of its coordinates.
        request.update_srs = srsToWire(wrapped->GetSRS());
        request.property_ids =
            matchedPropertyIds(*wrapped, [&] { return GetSimplexPropertyList(featureClass); }, "UpdateFeature");
        std::vector<std::string> valuesLeftOut;
        if (!geometry.GetObjProperties().empty())
            request.attribute_values = objectValuesForUpload(
                geometry,
                exportCall<kyr3_api::FeatureClassDescriptionAbi>("UpdateFeature", zelo_get_feature_class_description,
                                                                 state_->stable, featureClass.id),
                &valuesLeftOut);
        const CollectReaderWarnings readerWarnings;
        exportCall<void>("UpdateFeature", zelo_update_feature2, state_->full, request);
        if (!keepLock) lockKeys().forget(lockKeys().keyOf(*lock));
        auto feature = GetFeatureDescByGeomId(geometryId);
        if (feature) {
            feature->readerWarnings = readerWarnings.warnings();
            feature->readerWarnings.insert(feature->readerWarnings.end(), valuesLeftOut.begin(), valuesLeftOut.end());
        }
        return feature;
    }
    kyr3_api::UpdateFeatureFromSfs update;
    const std::string text = sfsText(geometry);
    update.geometry.emplace_back(text.begin(), text.end());
    if (!geometry.propertiesForUpload().empty()) {
        const std::string values =
            sfsPropertyText(geometry, *GetSimplexPropertyList(featureClass), "UpdateFeature", update.properties);
        update.property_values.emplace_back(values.begin(), values.end());
    }
    update.lock = *lock;
    update.keep_lock = keepLock;
    if (!geometry.GetObjProperties().empty())
        update.attribute_values = objectValuesForUpload(
            geometry, exportCall<kyr3_api::FeatureClassDescriptionAbi>("UpdateFeature", zelo_get_feature_class_description,
                                                                       state_->stable, featureClass.id));
    if (commitKey != kInvalidId) update.commit_id = static_cast<std::uint64_t>(commitKey);
    exportCall<void>("UpdateFeature", zelo_update_feature_from_sfs, state_->stable, update);
    if (!keepLock) lockKeys().forget(lockKeys().keyOf(*lock));
    return GetFeatureDescByGeomId(geometryId);
}

FeatureDescPtr GrpcNetwork::InstantUpdateFeature(const Geometry::ClientGeometry& geometry, Id geometryId,
                                                 const FeatureClassDesc& featureClass, Id commitKey, bool keepLock) {
    // A feature this user holds locked already (as an upload that kept its lock leaves it) is
    // updated under that lock.
    for (const auto& info : exportCall<std::vector<kyr3_api::LockInfoAbi>>("InstantUpdateFeature", zelo_get_lock_infos,
                                                                           state_->stable, geometryId)) {
        if (info.owner == getUserName()) return UpdateFeature(geometry, geometryId, featureClass, commitKey, keepLock);
    }
    auto lock = LockGeometry({geometryId}, "");
    try {
        return UpdateFeature(geometry, geometryId, featureClass, commitKey, keepLock);
    } catch (...) {
        try {
            UnlockByKey(lock->lockKey);
        } catch (const ex::KYRRuntimeException&) {
            // the lock may be gone with the failed update
        }
        throw;
    }
}

// ---- object property values ------------------------------------------------------------------
// Values cross as the attribute value of the geometry model; here they are held in the type of
// their column: 64-bit integers, doubles, texts, booleans, colours (ColorRGBA) and times
// (milliseconds since 1970 as 64-bit integers). A NOT SET value is NULL.

namespace {


/// The value for an attribute of the wire type; `BadCast` when the value has another type.
kyr_geometry::ObjectAttributeValue valueToWire(const TableAttributeVal& cell, kyr3_api::AttributeDataTypeAbi type,
                                               const std::string& name) {
    using A = kyr3_api::AttributeDataTypeAbi;
    using V = kyr_geometry::ObjectAttributeValue;
    const boost::any& any = cell.value;
    if (any.empty()) return V::not_set();
    auto wrong = [&name]() -> ex::BadCast {
        return ex::BadCast("The value of " + name + " does not have the type of its column.", 1);
    };
    switch (type) {
        case A::Int:
            if (const auto* v = boost::any_cast<std::int64_t>(&any)) return V::integer(*v);
            if (const auto* v = boost::any_cast<int>(&any)) return V::integer(*v);
            if (const auto* v = boost::any_cast<long>(&any)) return V::integer(*v);
            throw wrong();
        case A::Float:
            if (const auto* v = boost::any_cast<double>(&any)) return V::float64(*v);
            if (const auto* v = boost::any_cast<float>(&any)) return V::float64(*v);
            throw wrong();
        case A::String:
        case A::Constrained:
            if (const auto* v = boost::any_cast<std::string>(&any)) return V::string(*v);
            throw wrong();
        case A::Bool:
            if (const auto* v = boost::any_cast<bool>(&any)) return V::boolean(*v);
            throw wrong();
        case A::Color:
            if (const auto* v = boost::any_cast<Utils::ColorRGBA>(&any)) {
                return V::color(kyr_geometry::color::Color{v->a, v->r, v->g, v->b});
            }
            throw wrong();
        case A::TimeStamp:
            if (const auto* v = boost::any_cast<std::int64_t>(&any)) {
                if (auto t = kyr_helper::DateTime::from_millis(*v)) return V::timestamp(*t);
            }
            throw wrong();
        case A::Unknown: break;
    }
    throw wrong();
}

std::vector<kyr3_api::FeatureAttributeInAbi> objectValuesForUpload(const Geometry::ClientGeometry& geometry,
                                                                   const kyr3_api::FeatureClassDescriptionAbi& description,
                                                                   std::vector<std::string>* leftOut) {
    // Values of object properties the class has no column for stay behind, as unmatched simplex
    // properties do; an empty value sets nothing. A file's own value of another type than its
    // column (a file's object identifier beside an integer "id") stays behind too; a value the
    // user typed in is refused.
    using A = kyr3_api::AttributeDataTypeAbi;
    std::vector<kyr3_api::FeatureAttributeInAbi> values;
    for (const auto& [name, text] : geometry.GetObjProperties()) {
        for (const auto& column : description.object_attributes) {
            if (!sameName(column.name, name)) continue;
            DataType type = DataType::Text;
            switch (column.dtype) {
                case A::Int: type = DataType::Int64; break;
                case A::Float: type = DataType::Double; break;
                case A::Bool: type = DataType::Bool; break;
                case A::TimeStamp: type = DataType::Date; break;
                case A::Color: type = DataType::Color; break;
                case A::String:
                case A::Constrained: type = DataType::Text; break;
                case A::Unknown: type = DataType::Unknown; break;
            }
            const auto value = fileValueForColumn(geometry, name, text, type, column.name, leftOut);
            if (!value) break;
            const TableAttributeVal cell(nullptr, *value);
            if (cell.value.empty()) break;
            values.push_back({column.id, valueToWire(cell, column.dtype, column.name)});
            break;
        }
    }
    return values;
}

Record toRecord(const std::vector<kyr3_api::FeatureAttributeValueAbi>& values) {
    Record record;
    for (const auto& value : values) {
        record[value.description.name] =
            boost::make_shared<TableAttributeVal>(toObjectProperty(value.description, ""), valueFromWire(value.value));
    }
    return record;
}

}  // namespace

ObjectPropertyValuesPtr GrpcNetwork::GetObjectPropertyValuesOfFeatureClass(const FeatureClassDesc& featureClass) {
    auto values = boost::make_shared<ObjectPropertyValues>();
    for (const auto& feature : exportCall<std::vector<kyr3_api::FeatureAttributeWithFeatureDataAbi>>(
             "GetObjectPropertyValuesOfFeatureClass", zelo_get_feature_attribute_values_of_feature_class2, state_->full,
             featureClass.id)) {
        (*values)[static_cast<Id>(feature.feature_id)] = toRecord(feature.feature_attribute_values);
    }
    return values;
}

RecordPtr GrpcNetwork::GetObjectPropertyValues(const FeatureDesc& feature) {
    const auto values = exportCall<kyr3_api::FeatureAttributeValuesAbi>(
        "GetObjectPropertyValues", zelo_get_feature_attribute_values, state_->stable, feature.geometryId,
        std::optional<std::int64_t>{});
    return boost::make_shared<Record>(toRecord(values.feature_attribute_values));
}

void GrpcNetwork::UpdateObjectPropertyValues(const FeatureClassDesc& featureClass, const ObjectPropertyValues& values) {
    // Every value is checked against the class's columns before anything is sent, so a refused
    // change changes nothing.
    const auto description = exportCall<kyr3_api::FeatureClassDescriptionAbi>(
        "UpdateObjectPropertyValues", zelo_get_feature_class_description, state_->stable, featureClass.id);
    std::vector<std::pair<Id, std::vector<kyr3_api::FeatureAttributeInAbi>>> changes;
    for (const auto& [featureId, row] : values) {
        std::vector<kyr3_api::FeatureAttributeInAbi> attributes;
        for (const auto& [name, cell] : row) {
            const kyr3_api::FeatureAttributeAbi* column = nullptr;
            for (const auto& attribute : description.object_attributes) {
                if (sameName(attribute.name, name)) column = &attribute;
            }
            if (column == nullptr) {
                ex::ColumnNotFound error("UpdateObjectPropertyValues: " + featureClass.getFullName() + " has no property " + name + ".", 1);
                error.column = name;
                throw error;
            }
            if (!cell) continue;
            attributes.push_back({column->id, valueToWire(*cell, column->dtype, name)});
        }
        changes.emplace_back(featureId, std::move(attributes));
    }
    for (auto& change : changes) {
        exportCall<void>("UpdateObjectPropertyValues", zelo_update_feature_attribute_values, state_->stable, change.first,
                         change.second, std::optional<std::string>{});
    }
}

LockInfoPtr GrpcNetwork::LockGeometry(const GeometryIdList& geometryIds, const std::string& message) {
    if (geometryIds.empty()) throw ex::KYRInvalidArgument("LockGeometry: no geometry to lock.", 1);
    // One lock per geometry on the server; a refusal gives back the ones already taken.
    std::vector<std::string> taken;
    std::string created;
    try {
        for (const Id id : geometryIds) {
            const auto info = exportCall<kyr3_api::LockInfoAbi>("LockGeometry", zelo_acquire_lock, state_->stable, id,
                                                                std::optional<kyr3_api::BoundingBox>{},
                                                                std::optional<double>{});
            taken.push_back(info.lock);
            created = info.created_at;
        }
    } catch (...) {
        for (const auto& lock : taken) {
            try {
                exportCall<void>("LockGeometry", zelo_release_lock, state_->stable, lock);
            } catch (const ex::KYRRuntimeException&) {
                // gone already
            }
        }
        throw;
    }
    auto info = boost::make_shared<LockInfo>();
    info->lockKey = lockKeys().group(taken);
    info->geometryIds = geometryIds;
    info->userName = getUserName();
    info->message = message;
    info->lockedAtMs = timeMs(created);
    return info;
}

LockInfoPtr GrpcNetwork::GetLockInfo(Id geometryId) {
    const auto infos =
        exportCall<std::vector<kyr3_api::LockInfoAbi>>("GetLockInfo", zelo_get_lock_infos, state_->stable, geometryId);
    if (infos.empty()) return {};
    const auto& first = infos.front();
    auto info = boost::make_shared<LockInfo>();
    info->lockKey = lockKeys().keyOf(first.lock);
    info->geometryIds = {geometryId};
    info->userName = first.owner;
    info->lockedAtMs = timeMs(first.created_at);
    info->lockState = first.lock_state == kyr3_api::FeatureLockStateAbi::State1 ? 2 : 1;
    return info;
}

void GrpcNetwork::UnlockByKey(Id lockKey) {
    for (const auto& lock : lockKeys().textsOf(lockKey)) {
        exportCall<void>("UnlockByKey", zelo_release_lock, state_->stable, lock);
    }
    lockKeys().forget(lockKey);
}

Id GrpcNetwork::BeginCommit(const std::string& message) {
    return exportCall<kyr3_api::CommitAbi>("BeginCommit", zelo_create_commit, state_->stable, message).id;
}

namespace {
CommitListPtr toCommits(const std::vector<kyr3_api::CommitAbi>& commits, const UserListPtr& users) {
    auto list = makeList<CommitDesc>();
    for (const auto& commit : commits) {
        auto desc = boost::make_shared<CommitDesc>();
        desc->key = commit.id;
        desc->message = commit.commit_message;
        desc->timestampMs = timeMs(commit.created_at);
        if (commit.user_id && users) {
            for (const auto& user : *users) {
                if (user->id == *commit.user_id) desc->userName = user->name;
            }
        }
        list->push_back(desc);
    }
    // Newest first, as the interface lists commits; the server's order is its own.
    std::stable_sort(list->begin(), list->end(), [](const auto& a, const auto& b) { return a->key > b->key; });
    return list;
}
}  // namespace

CommitListPtr GrpcNetwork::ListCommits() {
    const auto commits = exportCall<std::vector<kyr3_api::CommitAbi>>("ListCommits", zelo_list_commits, state_->stable);
    return toCommits(commits, GetAllKYRUsers());
}

CommitListPtr GrpcNetwork::ListCommitsByFeature(const FeatureDesc& feature) {
    const auto commits = exportCall<std::vector<kyr3_api::CommitAbi>>("ListCommitsByFeature", zelo_list_commits_by_feature,
                                                                      state_->stable, feature.geometryId);
    return toCommits(commits, GetAllKYRUsers());
}

void GrpcNetwork::EditCommitMessage(Id commitKey, const std::string& message) {
    exportCall<void>("EditCommitMessage", zelo_edit_commit_message, state_->full, commitKey, message);
}

// ---- feature data, histories, commits ----------------------------------------------------------

FeatureDataListPtr GrpcNetwork::ListFeatureData(const FeatureClassDesc& featureClass) {
    const auto features = ListAllFeatures(featureClass);
    const auto values = GetObjectPropertyValuesOfFeatureClass(featureClass);
    auto list = makeList<FeatureData>();
    for (const auto& feature : *features) {
        auto data = boost::make_shared<FeatureData>();
        data->feature = feature;
        if (auto row = values->find(feature->id); row != values->end()) data->values = row->second;
        // The listing names no hulls: the hull service is asked per feature.
        data->hasHull = exportCall<bool>("ListFeatureData", zelo_has_geometry_hull2, state_->full, feature->geometryId);
        list->push_back(data);
    }
    return list;
}

FeatureDataListPtr GrpcNetwork::ListFeatureDataOfChildFeatures(const FeatureDesc& parent) {
    const auto tree = exportCall<kyr3_api::FeatureAndSubgeometriesAbi>(
        "ListFeatureDataOfChildFeatures", zelo_get_feature_with_subgeometries2, state_->full, parent.geometryId);
    auto list = makeList<FeatureData>();
    for (const auto& child : tree.subgeometries) {
        auto data = boost::make_shared<FeatureData>();
        data->feature = toFeature(child.feature_description);
        data->values = toRecord(child.feature_attribute_values);
        data->hasHull = child.has_hull;
        list->push_back(data);
    }
    return list;
}

VersionedObjectPropertyValueListPtr GrpcNetwork::ListObjectPropertyValueHistory(const TableAttributeDesc& property,
                                                                                Id geometryId) {
    auto versions = exportCall<std::vector<kyr3_api::VersionedFeatureAttributeValueAbi>>(
        "ListObjectPropertyValueHistory", zelo_list_versioned_feature_attribute_values_for_feature2, state_->full,
        static_cast<std::uint64_t>(geometryId));
    std::stable_sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) { return a.version < b.version; });
    auto list = makeList<VersionedObjectPropertyValue>();
    auto desc = property.clone();
    for (const auto& version : versions) {
        if (static_cast<Id>(version.feature_attribute_id) != property.id) continue;
        auto item = boost::make_shared<VersionedObjectPropertyValue>();
        item->geometryId = static_cast<Id>(version.geometry_id);
        item->value = boost::make_shared<TableAttributeVal>(desc, valueFromWire(version.value));
        item->versionId = static_cast<Id>(version.id);
        item->objectPropertyId = static_cast<Id>(version.feature_attribute_id);
        item->userId = version.editing_user_id;
        item->timestamp = version.edit_time;
        list->push_back(item);
    }
    return list;
}

CommitVersionListPtr GrpcNetwork::ShowCommit(Id commitKey) {
    const auto commit = exportCall<kyr3_api::CommitWithVersionsAbi>("ShowCommit", zelo_get_commit2, state_->full, commitKey);
    auto list = makeList<CommitVersion>();
    std::map<Id, std::string> classNames;
    for (const auto& version : commit.versions) {
        auto item = boost::make_shared<CommitVersion>();
        item->geometryId = version.geometry_id;
        try {
            const auto feature = GetFeatureDescByGeomId(version.geometry_id);
            item->featureName = feature->name;
            if (!classNames.contains(feature->featureClassId)) {
                FeatureClassDesc cls;
                cls.id = feature->featureClassId;
                // The class as its name reads, as the data tree names it (not owner-qualified).
                classNames[cls.id] = GetFeatureClassDescription(cls)->getName();
            }
            item->featureClassName = classNames[feature->featureClassId];
            // A feature whose first commit this is was created by it.
            const auto commits = exportCall<std::vector<kyr3_api::CommitAbi>>("ShowCommit", zelo_list_commits_by_feature,
                                                                              state_->stable, version.geometry_id);
            Id first = commitKey;
            for (const auto& c : commits) first = std::min<Id>(first, c.id);
            item->change = first == commitKey ? CommitVersion::Created : CommitVersion::Updated;
        } catch (const ex::GeometryIdUnknown&) {
            item->change = CommitVersion::Deleted;
        }
        list->push_back(item);
    }
    return list;
}

LockInfoListPtr GrpcNetwork::GetLocks() {
    // The server lists locks per feature: the locked features of every class the user sees.
    auto list = makeList<LockInfo>();
    const auto classes = ListFeatureClasses();
    for (const auto& cls : *classes) {
        for (const auto& feature : exportCall<std::vector<kyr3_api::FeatureDescriptionAbi>>(
                 "GetLocks", zelo_list_features_of_class2, state_->stable, cls->id)) {
            if (feature.lock_state == kyr3_api::FeatureLockStateAbi::State0) continue;
            for (const auto& lock : exportCall<std::vector<kyr3_api::LockInfoAbi>>("GetLocks", zelo_get_lock_infos,
                                                                                   state_->stable, feature.id)) {
                auto info = boost::make_shared<LockInfo>();
                info->lockKey = lockKeys().keyOf(lock.lock);
                info->geometryIds = {feature.id};
                info->userName = lock.owner;
                info->lockedAtMs = timeMs(lock.created_at);
                info->lockState = lock.lock_state == kyr3_api::FeatureLockStateAbi::State1 ? 2 : 1;
                list->push_back(info);
            }
        }
    }
    return list;
}

}  // namespace KYR::ClientUtils
