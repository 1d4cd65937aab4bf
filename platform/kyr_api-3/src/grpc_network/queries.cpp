// Areas, query filters and snapshots of feature classes and feature selections.

#include "detail.h"

namespace KYR::ClientUtils {

using namespace grpc_detail;

// ---- areas, query filters, snapshots ------------------------------------------------------------

namespace {



AreaLimiterPtr areaFromWire(const kyr3_api::AreaLimiterAbi& area) {
    auto out = boost::make_shared<AreaLimiter>();
    Geometry::SRSPtr srs;
    if (area.requested_selection_srs) {
        if (const auto* id = std::get_if<kyr3_api::SrsDbIdAbi>(&area.requested_selection_srs->variant)) {
            srs = Geometry::SRS::FromKYRSRSID(id->id);
        }
    }
    if (const auto* box = std::get_if<kyr3_api::BoundingBox>(&area.selection)) {
        const double xs[] = {box->o.x, box->o.x + box->u.u + box->v.u + box->w.u};
        const double ys[] = {box->o.y, box->o.y + box->u.v + box->v.v + box->w.v};
        const double zs[] = {box->o.z, box->o.z + box->u.w + box->v.w + box->w.w};
        const Geometry::KYRbox b{std::min(xs[0], xs[1]), std::max(xs[0], xs[1]), std::min(ys[0], ys[1]),
                                 std::max(ys[0], ys[1]), std::min(zs[0], zs[1]), std::max(zs[0], zs[1])};
        out->area = Area(BoundingBox(b, srs));
    } else if (const auto* polygon = std::get_if<kyr3_api::PolygonAbi>(&area.selection)) {
        std::vector<Geometry::Point3> vertices;
        if (!polygon->rings.empty()) {
            for (const auto& p : polygon->rings.front()) vertices.push_back({p.x, p.y, p.z});
        }
        out->area = Area(PolygonSelection(Polygon(std::move(vertices), srs), std::nullopt));
    }
    out->geometryLoadMode =
        area.load_mode == kyr3_api::LoadModeAbi::Mode1 ? GeometryLoadMode::Partial : GeometryLoadMode::Full;
    out->geometryLoadThreshold = area.load_threshold == kyr3_api::LoadThresholdAbi::Threshold1
                                     ? GeometryLoadThreshold::Intersected
                                     : GeometryLoadThreshold::Contained;
    out->safeAreaWidth = area.safe_area_width;
    out->includePartialBorderSimplexes = area.load_primitives_touching_selection;
    return out;
}

}  // namespace

GeometryIdList GrpcNetwork::applySpatialFilter(const GeometryIdList& geometryIds, const AreaLimiter& area) {
    const auto wire = areaToWire(area, "applySpatialFilter");
    if (geometryIds.empty()) return {};
    const auto passed = exportCall<std::vector<kyr3_api::FeatureDescriptionAbi>>(
        "applySpatialFilter", zelo_filter_feature_list2, state_->full, wire, std::vector<std::int64_t>(geometryIds.begin(), geometryIds.end()));
    // In the caller's order.
    GeometryIdList out;
    for (const Id id : geometryIds) {
        if (std::any_of(passed.begin(), passed.end(), [id](const auto& f) { return f.id == id; })) out.push_back(id);
    }
    return out;
}

QueryFilterSummaryListPtr GrpcNetwork::listQueryFilterSummaries() {
    const auto owners = GetAllOwners();
    auto list = makeList<QueryFilterSummary>();
    for (const auto& item : exportCall<std::vector<kyr3_api::QueryFilterSummaryAbi>>(
             "listQueryFilterSummaries", zelo_list_query_filter_summaries2, state_->full)) {
        auto summary = boost::make_shared<QueryFilterSummary>();
        summary->id = item.id;
        summary->name = item.name;
        for (const auto& owner : *owners) {
            if (owner->id == static_cast<Id>(item.owner_id) && !owner->getIsGroup()) summary->owner = owner;
        }
        list->push_back(summary);
    }
    return list;
}

namespace {
QueryFilterPtr toQueryFilter(const kyr3_api::QueryFilterAbi& filter, const OwnerListPtr& owners) {
    auto out = boost::make_shared<QueryFilter>();
    out->id = filter.id;
    out->name = filter.name;
    out->featureClassFilter = filter.fc_filter.value_or("");
    out->attributeFilter = filter.attribute_filter.value_or("");
    if (filter.spatial_filter) out->area = areaFromWire(*filter.spatial_filter);
    for (const auto& owner : *owners) {
        if (owner->id == static_cast<Id>(filter.owner_id) && !owner->getIsGroup()) out->owner = owner;
    }
    return out;
}
}  // namespace

QueryFilterPtr GrpcNetwork::getQueryFilter(Id id) {
    // The server names no kind for a filter it does not have: one it does not list is not found.
    const auto summaries = listQueryFilterSummaries();
    if (std::none_of(summaries->begin(), summaries->end(), [&](const auto& s) { return s->getId() == id; })) {
        throw ex::KYRNotFound("getQueryFilter: query filter " + std::to_string(id) + " not found.", 1);
    }
    return toQueryFilter(exportCall<kyr3_api::QueryFilterAbi>("getQueryFilter", zelo_load_query_filter2, state_->full, id),
                         GetAllOwners());
}

QueryFilterPtr GrpcNetwork::createQueryFilter(const NewQueryFilter& filter) {
    if (filter.name.empty()) throw ex::KYRInvalidArgument("createQueryFilter: a query filter needs a name.", 1);
    const Id ownerId =
        state_->ownerOrCurrentUser(filter.owner ? filter.owner->id : kInvalidId, isConnected(), "createQueryFilter");
    std::optional<kyr3_api::AreaLimiterAbi> area;
    if (filter.area) area = areaToWire(*filter.area, "createQueryFilter");
    auto text = [](const std::string& t) { return t.empty() ? std::optional<std::string>{} : std::optional<std::string>{t}; };
    const auto stored = exportCall<kyr3_api::QueryFilterAbi>("createQueryFilter", zelo_create_query_filter2, state_->full, area,
                                                             text(filter.attributeFilter), text(filter.featureClassFilter),
                                                             filter.name, static_cast<std::int32_t>(ownerId));
    return toQueryFilter(stored, GetAllOwners());
}

void GrpcNetwork::deleteQueryFilter(Id id) {
    // The server deletes what it finds; a filter it does not know is refused here.
    getQueryFilter(id);
    exportCall<void>("deleteQueryFilter", zelo_delete_query_filters2, state_->full, std::vector<std::int64_t>{id});
}

FeatureClassDescPtr GrpcNetwork::CreateFeatureClassSnapshot(const FeatureClassDesc& featureClass, const Owner& owner,
                                                            const std::string& name, const std::string& description) {
    if (name.empty()) throw ex::KYRInvalidArgument("CreateFeatureClassSnapshot: a feature class needs a name.", 1);
    // The copy goes to one of the caller's own owners (the user or its groups), any for an admin.
    if (!isSuperUserConnection()) {
        const auto mine = GetOwners();
        if (std::none_of(mine->begin(), mine->end(),
                         [&](const OwnerPtr& o) { return o->id == owner.id && o->getIsGroup() == owner.getIsGroup(); })) {
            ex::OwnerNotAvailable error("CreateFeatureClassSnapshot: the owner " + owner.name + " is not available.", 1);
            error.ownerName = owner.name;
            error.ownerIsGroup = owner.getIsGroup();
            throw error;
        }
    }
    const auto classes = ListFeatureClasses();
    for (const auto& existing : *classes) {
        if (existing->owner && existing->owner->id == owner.id && sameName(existing->name, name)) {
            throw ex::NameAlreadyExists("CreateFeatureClassSnapshot: " + existing->getFullName() + " exists already.", 1);
        }
    }
    const auto created = exportCall<kyr3_api::FeatureClassDescriptionAbi>(
        "CreateFeatureClassSnapshot", zelo_create_feature_class_snapshot2, state_->full, name, description,
        static_cast<std::int32_t>(owner.id), featureClass.id);
    return toDetailed(created)->getSimpleDesc();
}

std::pair<FeatureClassDescPtr, FeatureDescListPtr> GrpcNetwork::CreateFeatureSelectionSnapshot(
    const FeatureDescListPtr& features, const Owner& owner, const std::string& name, const std::string& description,
    const AreaLimiterPtr& area) {
    Utils::checkPointer(features);
    if (features->empty()) throw ex::KYRInvalidArgument("CreateFeatureSelectionSnapshot: the selection is empty.", 1);
    std::vector<std::int64_t> ids;
    for (const auto& feature : *features) {
        Utils::checkPointer(feature);
        ids.push_back(feature->geometryId);
    }
    std::optional<kyr3_api::AreaLimiterAbi> wireArea;
    if (area) wireArea = areaToWire(*area, "CreateFeatureSelectionSnapshot");
    const auto copy = exportCall<kyr3_api::FeatureSelectionCopyAbi>("CreateFeatureSelectionSnapshot", zelo_copy_feature_selection2,
                                                                    state_->full, name, description,
                                                                    static_cast<std::uint32_t>(owner.id), ids, wireArea);
    auto rejected = makeList<FeatureDesc>();
    for (const auto& feature : *features) {
        if (std::find(copy.rejected_feature_ids.begin(), copy.rejected_feature_ids.end(), feature->geometryId) !=
            copy.rejected_feature_ids.end()) {
            rejected->push_back(boost::make_shared<FeatureDesc>(*feature));
        }
    }
    return {toDetailed(copy.feature_class)->getSimpleDesc(), rejected};
}

}  // namespace KYR::ClientUtils
