// Section cuts drawn on the client: the horizontal section and borehole exports, read as they
// are written.

#include "detail.h"

#include <algorithm>
#include <cmath>

// ---- section cuts ---------------------------------------------------------------------------------

// The replies of the horizontal section and borehole exports, read as they are written.
namespace kyr_api3_cuts {
struct HorizontalPoints {
    std::vector<kyr3_api::Point> value;
};
struct HorizontalLines {
    std::vector<std::vector<kyr3_api::Point>> value;
};
struct HorizontalPolygons {
    std::vector<std::vector<kyr3_api::Point>> value;
};
using HorizontalResult = std::variant<kyr3_api::CrossSectionNoIntersection, HorizontalPoints, HorizontalLines,
                                      HorizontalPolygons>;
struct HorizontalItem {
    std::int64_t feature_id = 0;
    HorizontalResult result;
};
struct BoreholePoints {
    std::vector<kyr3_api::Point> value;
};
struct BoreholeSegment {
    kyr3_api::Point origin;
    kyr3_api::Point destination;
};
struct BoreholeSegments {
    std::vector<BoreholeSegment> value;
};
using BoreholeResult = std::variant<kyr3_api::CrossSectionNoIntersection, BoreholePoints, BoreholeSegments>;
}  // namespace kyr_api3_cuts

KYR_CODEC_RECORD(kyr_api3_cuts::HorizontalPoints, value);
KYR_CODEC_RECORD(kyr_api3_cuts::HorizontalLines, value);
KYR_CODEC_RECORD(kyr_api3_cuts::HorizontalPolygons, value);
KYR_CODEC_RECORD(kyr_api3_cuts::HorizontalItem, feature_id, result);
KYR_CODEC_RECORD(kyr_api3_cuts::BoreholePoints, value);
KYR_CODEC_RECORD(kyr_api3_cuts::BoreholeSegment, origin, destination);
KYR_CODEC_RECORD(kyr_api3_cuts::BoreholeSegments, value);

namespace KYR::ClientUtils {

using namespace grpc_detail;

namespace {

CutPoint cutPoint(const kyr3_api::Point& p) { return {p.x, p.y, p.z}; }

CutLine cutLine(const std::vector<kyr3_api::Point>& points) {
    CutLine out;
    out.reserve(points.size());
    for (const auto& p : points) out.push_back(cutPoint(p));
    return out;
}

/// The cut of a feature in `cuts`, added empty when it has none yet.
FeatureCut& cutOf(std::vector<FeatureCut>& cuts, std::int64_t id) {
    for (auto& c : cuts) {
        if (c.geometryId == id) return c;
    }
    FeatureCut c;
    c.geometryId = id;
    cuts.push_back(std::move(c));
    return cuts.back();
}

/// The request's path in plan.
std::vector<kyr3_api::Point2> planLine(const CutRequest& request) {
    std::vector<kyr3_api::Point2> line;
    for (const auto& p : request.path) line.push_back({p[0], p[1]});
    return line;
}

/// The map lies beside its line: the rectangle's centre line is the line moved half the width to
/// that side.
kyr3_api::Rectangle2 mapRectangle(const CutRequest& request) {
    const auto& a = request.path.at(0);
    const auto& b = request.path.at(1);
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double length = std::hypot(dx, dy);
    const double side = request.direction == MapImageDirection::Left ? 1.0 : -1.0;
    const double nx = -dy / length * side * request.width / 2, ny = dx / length * side * request.width / 2;
    kyr3_api::Rectangle2 rectangle;
    rectangle.segment.origin = {a[0] + nx, a[1] + ny};
    rectangle.segment.destination = {b[0] + nx, b[1] + ny};
    rectangle.width = request.width;
    return rectangle;
}

/// The features' cuts by the vertical section along the request's path.
void addSectionCuts(std::vector<FeatureCut>& cuts, const exports::SharedClient<KyrClient>& client, const std::vector<std::int64_t>& ids,
                    const kyr3_api::RequestSrsAbi& srs, const CutRequest& request) {
    kyr3_api::CrossSectionParametersAbi parameters;
    parameters.min_height = request.depthRange.zmin;
    parameters.max_height = request.depthRange.zmax;
    parameters.point_projection_distance = request.pointProjectionDistance.value;
    for (const auto& item : exportCall<std::vector<kyr3_api::FeatureCrossSectionAbi>>(
             "CutFeatures", zelo_cross_section_from_features, client, ids, srs, planLine(request), parameters)) {
        FeatureCut& c = cutOf(cuts, item.feature_id);
        if (const auto* points = std::get_if<kyr3_api::CrossSectionMultiPoints>(&item.result)) {
            for (const auto& multi : points->value) {
                for (const auto& p : multi) c.points.push_back(cutPoint(p));
            }
        } else if (const auto* lines = std::get_if<kyr3_api::CrossSectionMultiLineStrings>(&item.result)) {
            for (const auto& multi : lines->value) {
                for (const auto& l : multi) c.lines.push_back(cutLine(l));
            }
        } else if (const auto* polygons = std::get_if<kyr3_api::CrossSectionMultiPolygons>(&item.result)) {
            for (const auto& multi : polygons->value) {
                for (const auto& r : multi) c.polygons.push_back(cutLine(r));
            }
        }
    }
}

/// The features' cuts by the horizontal section at the request's depth, over the map's rectangle.
void addMapCuts(std::vector<FeatureCut>& cuts, const exports::SharedClient<KyrClient>& client, const std::vector<std::int64_t>& ids,
                const kyr3_api::RequestSrsAbi& srs, const CutRequest& request) {
    for (const auto& item : exportCall<std::vector<kyr_api3_cuts::HorizontalItem>>(
             "CutFeatures", zelo_horizontal_section_from_features, client, ids, srs, mapRectangle(request),
             request.depth, std::optional<double>{})) {
        FeatureCut& c = cutOf(cuts, item.feature_id);
        if (const auto* points = std::get_if<kyr_api3_cuts::HorizontalPoints>(&item.result)) {
            for (const auto& p : points->value) c.points.push_back(cutPoint(p));
        } else if (const auto* lines = std::get_if<kyr_api3_cuts::HorizontalLines>(&item.result)) {
            for (const auto& l : lines->value) c.lines.push_back(cutLine(l));
        } else if (const auto* polygons = std::get_if<kyr_api3_cuts::HorizontalPolygons>(&item.result)) {
            for (const auto& r : polygons->value) c.polygons.push_back(cutLine(r));
        }
    }
}

/// The features' hits by the borehole ray, one export call per feature.
void addBoreholeCuts(std::vector<FeatureCut>& cuts, const exports::SharedClient<KyrClient>& client, const std::vector<std::int64_t>& ids,
                     const kyr3_api::RequestSrsAbi& srs, const CutRequest& request) {
    const auto& start = request.path.at(0);
    double startZ = start[2];
    if (request.fromModelTop) {
        // The top of the node's model, in the cut's SRS: the highest corner of its box.
        const auto box = exportCall<kyr3_api::DivaBboxAbi>("CutFeatures", zelo_get_bbox_from_diva2, client,
                                                           std::int64_t{request.node}, std::optional<kyr3_api::RequestSrsAbi>{srs});
        const auto& b = box.bbox;
        double top = b.o.z;
        for (const auto* d : {&b.u, &b.v, &b.w}) top += std::max(0.0, d->w);
        // A box of nothing (all zeros: a node whose features carry no extent) leaves the start
        // above all.
        const bool empty = b == decltype(box.bbox){};
        if (!empty && std::isfinite(top)) startZ = top;
    }
    const kyr3_api::Ray3 ray{{start[0], start[1], startZ},
                             {request.rayDirection[0], request.rayDirection[1], request.rayDirection[2]}};
    for (const std::int64_t id : ids) {
        const auto result = exportCall<kyr_api3_cuts::BoreholeResult>("CutFeatures", zelo_borehole_from_feature, client,
                                                                      id, srs, ray, request.maxLength.value);
        if (const auto* points = std::get_if<kyr_api3_cuts::BoreholePoints>(&result)) {
            FeatureCut& c = cutOf(cuts, id);
            for (const auto& p : points->value) c.points.push_back(cutPoint(p));
        } else if (const auto* segments = std::get_if<kyr_api3_cuts::BoreholeSegments>(&result)) {
            FeatureCut& c = cutOf(cuts, id);
            for (const auto& s : segments->value) c.lines.push_back({cutPoint(s.origin), cutPoint(s.destination)});
        }
    }
}

/// A borehole's hits on surfaces lie in the vertical plane through the ray: the property section
/// along the ray's plan line (a short line across a vertical ray), one unit past the hits at either
/// end, meets their triangles. Empty for other cuts and for a borehole that hits no point.
std::vector<kyr3_api::Point2> boreholePropertyLine(const CutRequest& request, const FeatureCut& c) {
    if (request.kind != CutKind::Borehole || c.points.empty()) return {};
    double ux = request.rayDirection[0], uy = request.rayDirection[1];
    const double plan = std::hypot(ux, uy);
    if (plan < 1e-9) {
        ux = 1;
        uy = 0;
    } else {
        ux /= plan;
        uy /= plan;
    }
    const auto& s0 = request.path.at(0);
    double lo = 0, hi = 0;
    for (const auto& p : c.points) {
        const double along = (p[0] - s0[0]) * ux + (p[1] - s0[1]) * uy;
        lo = std::min(lo, along);
        hi = std::max(hi, along);
    }
    return {{s0[0] + (lo - 1) * ux, s0[1] + (lo - 1) * uy}, {s0[0] + (hi + 1) * ux, s0[1] + (hi + 1) * uy}};
}

/// The triangles of the request's property section that meet the feature's cut: along the
/// section's path or the borehole's plan line, or over the map's rectangle. Only the triangles'
/// corners are used, not the server's colours: no property parameter.
std::vector<std::array<CutPoint, 3>> propertyTriangles(const exports::SharedClient<KyrClient>& client, const kyr3_api::RequestSrsAbi& srs,
                                                       const CutRequest& request, const FeatureCut& c) {
    const std::int64_t parameter = 0;
    const std::vector<std::int64_t> one{c.geometryId};
    std::vector<std::array<CutPoint, 3>> triangles;
    auto addTriangle = [&](const kyr3_api::TriangleWithColorAbi& t) {
        triangles.push_back({cutPoint(t.a), cutPoint(t.b), cutPoint(t.c)});
    };
    const std::vector<kyr3_api::Point2> boreholeLine = boreholePropertyLine(request, c);
    if ((request.kind == CutKind::Section && !c.lines.empty()) || !boreholeLine.empty()) {
        const std::vector<kyr3_api::Point2> line = boreholeLine.empty() ? planLine(request) : boreholeLine;
        kyr3_api::PropertyCrossSectionParametersAbi parameters;
        if (boreholeLine.empty()) {
            parameters.min_height = request.depthRange.zmin;
            parameters.max_height = request.depthRange.zmax;
            parameters.point_projection_distance = request.pointProjectionDistance.value;
        }
        for (const auto& item : exportCall<std::vector<kyr3_api::FeaturePropertyCrossSectionAbi>>(
                 "CutFeatures", zelo_property_cross_section_from_features, client, one, srs, request.property, parameter,
                 line, parameters)) {
            if (const auto* groups = std::get_if<kyr3_api::SectionTriangleGroups>(&item.result)) {
                for (const auto& group : groups->value)
                    for (const auto& t : group) addTriangle(t);
            }
        }
    } else if (request.kind == CutKind::Map && !c.lines.empty()) {
        for (const auto& item : exportCall<std::vector<kyr3_api::PropertyHorizontalSectionResultAbi>>(
                 "CutFeatures", zelo_horizontal_property_section_from_features, client, one, srs, request.property,
                 parameter, mapRectangle(request), request.depth, kyr3_api::ExtraValuesAbi{})) {
            if (const auto* flat = std::get_if<kyr3_api::SectionTriangles>(&item.result)) {
                for (const auto& t : flat->value) addTriangle(t);
            }
        }
    }
    return triangles;
}

}  // namespace

std::vector<FeatureCut> GrpcNetwork::CutFeatures(const CutRequest& request, const std::vector<Id>& geometryIds) {
    // Coordinates travel in the request's SRS, or else in the SRS of the node's data.
    kyr3_api::RequestSrsAbi srs;
    if (auto wire = srsToWire(request.srs)) {
        srs = std::move(*wire);
    } else {
        const auto box = exportCall<kyr3_api::DivaBboxAbi>("CutFeatures", zelo_get_bbox_from_diva2, state_->full,
                                                           std::int64_t{request.node},
                                                           std::optional<kyr3_api::RequestSrsAbi>{});
        srs.variant = kyr3_api::SrsDbIdAbi{box.srs_id};
    }
    const std::vector<std::int64_t> ids(geometryIds.begin(), geometryIds.end());
    std::vector<FeatureCut> out;
    switch (request.kind) {
        case CutKind::Section: addSectionCuts(out, state_->full, ids, srs, request); break;
        case CutKind::Map: addMapCuts(out, state_->full, ids, srs, request); break;
        case CutKind::Borehole: addBoreholeCuts(out, state_->full, ids, srs, request); break;
    }
    // Features the cut misses are left out.
    std::erase_if(out, [](const FeatureCut& c) { return c.empty(); });
    if (request.property.empty()) return out;

    // A cut coloured by a property carries its values: the vertices' values come from the feature's
    // simplex property values, those inside triangles are interpolated in the triangles that the
    // property section of the same cut meets. A feature without the property keeps no-data values.
    for (auto& c : out) {
        std::vector<std::array<CutPoint, 3>> triangles;
        try {
            triangles = propertyTriangles(state_->full, srs, request, c);
        } catch (const std::exception& error) {
            Utils::Console::SendWarning("No property section of geometry " + std::to_string(c.geometryId) + ": " + error.what());
        }
        std::vector<std::pair<CutPoint, double>> vertices;
        try {
            FeatureDesc feature;
            feature.id = c.geometryId;
            feature.geometryId = c.geometryId;
            feature.name = "geometry " + std::to_string(c.geometryId);
            vertices = VertexValuesFromCsv(*GetSimplexPropertiesAsCsv(feature, kInvalidId), request.property);
        } catch (const std::exception& error) {
            Utils::Console::SendWarning("No values of \"" + request.property + "\" for geometry " +
                                        std::to_string(c.geometryId) + ": " + error.what());
        }
        CarryVertexValues(c, vertices, triangles);
    }
    return out;
}

}  // namespace KYR::ClientUtils
