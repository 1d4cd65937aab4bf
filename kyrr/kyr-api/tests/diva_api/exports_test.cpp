// The model-tree exports against the in-process stand-in over TLS: a tree built with the stable
// exports is walked, edited, given descriptions and values, sorted, measured and searched; the
// requests' bytes; the frame's own refusals; the server's refusals as error kinds.

#include <cstring>

#include "kyr_helper/tracing.hpp"

#include "../stable_api/exports_fixture.hpp"
#include "kyr3_api/diva_api/ffi.hpp"
#include "kyr3_api/diva_api/records.hpp"
#include "kyr_diva.pb.h"
#include "kyr_feature.pb.h"
#include "kyr_feature_class.pb.h"

namespace {

using namespace kyr3_api;
using namespace kyr_stable_testing;

#define DIVA_CALL(fn, ...)                                                                         \
  [&] {                                                                                            \
    std::uint8_t* out_ = nullptr;                                                                  \
    const std::size_t n_ = ::kyr3_api::diva_api::ffi_##fn(__VA_ARGS__, &out_);                     \
    return ::kyr_stable_testing::take(n_, out_);                                                   \
  }()

Bytes id(std::int64_t v) { return enc(v); }

class DivaFixture : public StableFixture {
protected:
  DivaElementAbi element(const std::string& label) {
    return STABLE_CALL(create_element, client_, ARG(enc(NewElementAbi{label, 7}))).value<DivaElementAbi>();
  }
  NodeLinkAbi link(std::int64_t parent, std::int64_t ref, TargetTypeAbi type, std::int64_t rank) {
    return STABLE_CALL(create_link_adjacency, client_, ARG(enc(parent)), ARG(enc(ref)), ARG(enc(type)),
                       ARG(enc(std::int32_t{7})), ARG(enc(rank)))
        .value<NodeLinkAbi>();
  }
  Bytes sent(const std::string& path) {
    const auto all = calls(path);
    if (all.empty() || all.back().messages.empty()) return {};
    const std::string s = all.back().messages.front()->SerializeAsString();
    return Bytes(s.begin(), s.end());
  }

  // model ─┬─ b (rank 0)
  //        └─ a (rank 1) ── feature f
  void build() {
    model = element("model");
    a = element("a");
    b = element("b");
    const auto cls = make_class("horizons");
    f = upload(cls, "top", {"multipoint z ((1 2 3), (4 6 8))"});
    {
      // The stand-in stores no extent for uploads: give the feature its box.
      std::lock_guard lock(store().mutex);
      auto* box = store().features[f.id].description.mutable_box();
      box->mutable_o()->set_x(1), box->mutable_o()->set_y(2), box->mutable_o()->set_z(3);
      box->mutable_u()->set_x(3);
      box->mutable_v()->set_y(4);
      box->mutable_w()->set_z(5);
    }
    root = link(0, model.id, TargetTypeAbi::Element, 0);
    lb = link(root.id, b.id, TargetTypeAbi::Element, 0);
    la = link(root.id, a.id, TargetTypeAbi::Element, 1);
    lf = link(la.id, f.id, TargetTypeAbi::Geometry, 0);
  }
  DivaElementAbi model, a, b;
  FeatureDescriptionAbi f;
  NodeLinkAbi root, lb, la, lf;
};

TEST_F(DivaFixture, TreeIsWalkedFromEverySide) {
  // Before anything exists a listing is 12 bytes: tag and an empty count.
  EXPECT_EQ(DIVA_CALL(list_all_feature_links2, full_).length, 12u);
  build();

  const auto children = DIVA_CALL(list_element_children2, full_, ARG(id(root.id))).value<std::vector<LinkedElementAbi>>();
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0].element, b);
  EXPECT_EQ(children[1].node_link, la);
  EXPECT_EQ(children[1].child_count, 1);
  const auto linked = DIVA_CALL(get_linked_element2, full_, ARG(id(la.id))).value<LinkedElementAbi>();
  EXPECT_EQ(linked, children[1]);
  EXPECT_EQ(DIVA_CALL(list_feature_children2, full_, ARG(id(la.id))).value<std::vector<NodeLinkAbi>>(),
            std::vector<NodeLinkAbi>{lf});
  EXPECT_EQ(DIVA_CALL(list_all_elements2, full_).value<std::vector<DivaElementAbi>>(),
            (std::vector<DivaElementAbi>{model, a, b}));
  EXPECT_EQ(DIVA_CALL(list_parents_for_feature2, full_, ARG(id(f.id))).value<std::vector<NodeLinkAbi>>(),
            std::vector<NodeLinkAbi>{la});
  EXPECT_EQ(DIVA_CALL(list_models_of_feature2, full_, ARG(id(f.id))).value<std::vector<DivaElementAbi>>(),
            std::vector<DivaElementAbi>{model});
  EXPECT_EQ(DIVA_CALL(list_all_feature_links2, full_).value<std::vector<NodeLinkAbi>>(), std::vector<NodeLinkAbi>{lf});
  EXPECT_EQ(DIVA_CALL(list_all_element_links2, full_).value<std::vector<NodeLinkAbi>>().size(), 3u);
  const auto all = DIVA_CALL(list_all_links2, full_);
  EXPECT_EQ(all.value<std::vector<NodeLinkAbi>>().size(), 4u);
  EXPECT_EQ(all.length, 12u + 4 * 40);

  // Parent labels by rank, and the box and geometry ids below the model.
  const Bytes ids = enc(std::vector<std::int64_t>{f.id, 999});
  EXPECT_EQ(DIVA_CALL(get_parent_labels_by_rank, full_, ARG(ids), ARG(enc(std::int32_t{0}))).value<std::vector<DiVaLabelAbi>>(),
            (std::vector<DiVaLabelAbi>{{f.id, "a"}}));
  EXPECT_EQ(DIVA_CALL(get_parent_labels_by_rank, full_, ARG(ids), ARG(enc(std::int32_t{1}))).value<std::vector<DiVaLabelAbi>>(),
            (std::vector<DiVaLabelAbi>{{f.id, "model"}}));
  EXPECT_EQ(DIVA_CALL(get_geometry_ids_from_diva2, full_, ARG(id(root.id))).value<std::vector<LinkAndGeometryIdAbi>>(),
            (std::vector<LinkAndGeometryIdAbi>{{lf.id, f.id}}));

  const RequestSrsAbi by_id{SrsDbIdAbi{4326}, AxisMappingAbi::AuthorityCompliant};
  const auto box = DIVA_CALL(get_bbox_from_diva2, full_, ARG(id(root.id)), ARG(enc(std::optional(by_id))));
  ASSERT_EQ(box.length, 104u) << box.message();
  const auto b1 = box.value<DivaBboxAbi>();
  EXPECT_EQ(b1.srs_id, 4326);
  EXPECT_EQ(b1.bbox.o, (kyr_geometry::Point{1, 2, 3}));
  EXPECT_EQ(b1.bbox.w, (kyr_geometry::Vec3{0, 0, 5}));
  const RequestSrsAbi by_definition{RequestSrsParamAbi{SrsParamTypeAbi::Epsg, "25832"}, std::nullopt};
  const auto defined = DIVA_CALL(get_bbox_from_diva2, full_, ARG(id(root.id)), ARG(enc(std::optional(by_definition))));
  ASSERT_EQ(defined.length, 104u) << defined.message();
  EXPECT_EQ(Bytes(defined.bytes.end() - 4, defined.bytes.end()), (Bytes{0xff, 0xff, 0xff, 0xff}));
  EXPECT_EQ(DIVA_CALL(get_bbox_from_diva2, full_, ARG(id(999)), ARG(Bytes{0})).kind(), ErrorKind::NodeLinkNotFound);
}

TEST_F(DivaFixture, OgcSearchIsPagedWithTheServersCounts) {
  build();
  auto search = [&](OgcFilterArguments filter) {
    return DIVA_CALL(fetch_all_children_matching_filter_for_ogc_api, full_, ARG(enc(filter)));
  };
  OgcFilterArguments all{root.id, {}, {}, {}, {}, {}};
  const auto everything = search(all).value<OgcChildrenResultAbi>();
  EXPECT_EQ(everything.matched_features, 3u);
  ASSERT_EQ(everything.content.size(), 3u);
  EXPECT_EQ(everything.content[0].content, DivaContentAbi(b));
  EXPECT_EQ(everything.content[2].depth, 2);
  EXPECT_EQ(std::get<FeatureDescriptionAbi>(everything.content[2].content).id, f.id);

  std::vector<OgcChildAbi> paged;
  for (std::int64_t offset = 0; offset < 3; ++offset) {
    const auto page = search({root.id, 1, offset, {}, {}, {}}).value<OgcChildrenResultAbi>();
    EXPECT_EQ(page.matched_features, 3u);
    EXPECT_EQ(page.returned_features, 1u);
    paged.insert(paged.end(), page.content.begin(), page.content.end());
  }
  EXPECT_EQ(paged, everything.content);
  EXPECT_EQ(search({root.id, {}, {}, 1, {}, {}}).value<OgcChildrenResultAbi>().matched_features, 2u);
  const auto geometry = search({root.id, {}, {}, {}, {TargetTypeAbi::Geometry}, {}}).value<OgcChildrenResultAbi>();
  EXPECT_EQ(geometry.matched_features, 1u);
  const kyr_geometry::BoundingBox far{{100, 100, 100}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const auto outside =
      search({root.id, {}, {}, {}, {}, std::pair{far, RequestSrsAbi{SrsDbIdAbi{4326}, std::nullopt}}});
  EXPECT_EQ(outside.length, 28u);
  EXPECT_EQ(outside.value<OgcChildrenResultAbi>().matched_features, 0u);

  // Unknown target kinds are refused before sending.
  const std::size_t before = calls("/KyrDiva/FetchAllChildrenMatchingFilterForOgcApi").size();
  const auto unknown = search({root.id, {}, {}, {}, {TargetTypeAbi::Unknown}, {}});
  EXPECT_EQ(unknown.message(), "Panic: 'Sending a Unknown value is not supported'");
  EXPECT_EQ(calls("/KyrDiva/FetchAllChildrenMatchingFilterForOgcApi").size(), before);
}

TEST_F(DivaFixture, ElementsAndLinksAreEdited) {
  build();
  EXPECT_TRUE(DIVA_CALL(rename_element2, full_, ARG(id(a.id)), ARG(enc(std::string("alpha")))).ok());
  EXPECT_TRUE(DIVA_CALL(chown_element2, full_, ARG(id(b.id)), ARG(enc(std::int32_t{3})), ARG(enc(std::string("beta")))).ok());
  const auto listed = DIVA_CALL(list_all_elements2, full_).value<std::vector<DivaElementAbi>>();
  EXPECT_EQ(listed[1], (DivaElementAbi{a.id, "alpha", 7}));
  EXPECT_EQ(listed[2], (DivaElementAbi{b.id, "beta", 3}));

  EXPECT_TRUE(DIVA_CALL(update_link_sibling_rank2, full_, ARG(id(lb.id)), ARG(id(5))).ok());
  auto children = DIVA_CALL(list_element_children2, full_, ARG(id(root.id))).value<std::vector<LinkedElementAbi>>();
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0].element.id, a.id);
  EXPECT_EQ(children[1].node_link.sibling_rank, 5);

  EXPECT_TRUE(DIVA_CALL(force_unlink_feature2, full_, ARG(id(f.id))).ok());
  EXPECT_TRUE(DIVA_CALL(list_all_feature_links2, full_).value<std::vector<NodeLinkAbi>>().empty());
  EXPECT_TRUE(DIVA_CALL(list_parents_for_feature2, full_, ARG(id(f.id))).value<std::vector<NodeLinkAbi>>().empty());

  // A linked element is not deleted; once unlinked it is.
  EXPECT_FALSE(DIVA_CALL(delete_element2, full_, ARG(id(b.id))).ok());
  EXPECT_TRUE(STABLE_CALL(delete_link_adjacency, client_, ARG(enc(lb.id))).ok());
  const auto deleted = DIVA_CALL(delete_element2, full_, ARG(id(b.id)));
  EXPECT_EQ(deleted.length, 4u) << deleted.message();
  EXPECT_EQ(DIVA_CALL(delete_element2, full_, ARG(id(b.id))).kind(), ErrorKind::ElementNotFound);
  EXPECT_EQ(DIVA_CALL(rename_element2, full_, ARG(id(999)), ARG(enc(std::string("x")))).kind(), ErrorKind::ElementNotFound);
  EXPECT_EQ(DIVA_CALL(update_link_sibling_rank2, full_, ARG(id(999)), ARG(id(1))).kind(), ErrorKind::NodeLinkNotFound);
}

TEST_F(DivaFixture, PropertyDescriptionsAndValuesLiveAndDie) {
  build();
  auto create = [&](const std::string& name, DivaPropertyTypeAbi type, std::optional<NewConstrainedAttributeDataAbi> c) {
    return DIVA_CALL(create_diva_property_desc2, full_, ARG(enc(name)), ARG(enc(type)), ARG(enc(std::int32_t{7})),
                     ARG(enc(c)));
  };
  const auto depth = create("depth", DivaPropertyTypeAbi::DOUBLE, std::nullopt).value<DivaPropertyDescAbi>();
  EXPECT_EQ(depth.dtype, DivaPropertyTypeAbi::DOUBLE);
  EXPECT_EQ(depth.owner_id, 7);
  NewConstrainedAttributeDataAbi table;
  table.table.table_name = "lithology";
  table.table.schema_name = "public";
  const auto litho = create("litho", DivaPropertyTypeAbi::CONSTRAINED, table).value<DivaPropertyDescAbi>();
  ASSERT_TRUE(litho.constrained_data);
  EXPECT_EQ(litho.constrained_data->table.table_name, "lithology");
  const std::size_t before = calls("/KyrDiva/CreateDivaPropertyDesc").size();
  EXPECT_EQ(create("x", DivaPropertyTypeAbi::UNKNOWN, std::nullopt).message(),
            "Panic: 'Sending a UNKNOWN value is not supported'");
  NewConstrainedAttributeDataAbi unknown_key = table;
  unknown_key.table.key_datatype = AttributeDataTypeAbi::Unknown;
  EXPECT_EQ(create("y", DivaPropertyTypeAbi::CONSTRAINED, unknown_key).message(),
            "Panic: 'Sending a Unknown value is not supported'");
  EXPECT_EQ(calls("/KyrDiva/CreateDivaPropertyDesc").size(), before);
  EXPECT_EQ(DIVA_CALL(get_diva_property_desc2, full_, ARG(id(depth.id))).value<DivaPropertyDescAbi>(), depth);
  EXPECT_EQ(DIVA_CALL(list_diva_property_desc2, full_).value<std::vector<DivaPropertyDescAbi>>(),
            (std::vector<DivaPropertyDescAbi>{depth, litho}));

  // Values: create, list both ways, update, delete.
  const Bytes v1 = enc(DivaAttributeValueAbi(12.5));
  EXPECT_TRUE(DIVA_CALL(create_diva_property_value2, full_, ARG(id(a.id)), ARG(id(depth.id)), ARG(v1)).ok());
  EXPECT_TRUE(DIVA_CALL(create_diva_property_value2, full_, ARG(id(b.id)), ARG(id(depth.id)),
                        ARG(enc(DivaAttributeValueAbi(DivaValueNotSet{})))).ok());
  const auto of_a = DIVA_CALL(list_diva_property_values_by_element2, full_, ARG(id(a.id))).value<std::vector<DivaPropertyValueAbi>>();
  ASSERT_EQ(of_a.size(), 1u);
  EXPECT_EQ(of_a[0].value, DivaAttributeValueAbi(12.5));
  EXPECT_EQ(of_a[0].element_link.node_link, la);
  EXPECT_EQ(of_a[0].property, depth);
  EXPECT_EQ(DIVA_CALL(list_diva_property_values_by_property2, full_, ARG(id(depth.id))).value<std::vector<DivaPropertyValueAbi>>().size(), 2u);
  EXPECT_TRUE(DIVA_CALL(update_diva_property_value2, full_, ARG(id(a.id)), ARG(id(depth.id)),
                        ARG(enc(DivaAttributeValueAbi(std::string("deep"))))).ok());
  EXPECT_EQ(DIVA_CALL(list_diva_property_values_by_element2, full_, ARG(id(a.id))).value<std::vector<DivaPropertyValueAbi>>()[0].value,
            DivaAttributeValueAbi(std::string("deep")));
  EXPECT_TRUE(DIVA_CALL(delete_diva_property_value2, full_, ARG(id(a.id)), ARG(id(depth.id))).ok());
  EXPECT_EQ(DIVA_CALL(list_diva_property_values_by_element2, full_, ARG(id(a.id))).length, 12u);
  EXPECT_EQ(DIVA_CALL(delete_diva_property_value2, full_, ARG(id(a.id)), ARG(id(depth.id))).kind(),
            ErrorKind::ElementPropertyNotFound);
  EXPECT_EQ(DIVA_CALL(create_diva_property_value2, full_, ARG(id(999)), ARG(id(depth.id)), ARG(v1)).kind(),
            ErrorKind::ElementNotFound);

  // Description edits.
  EXPECT_TRUE(DIVA_CALL(rename_diva_property_desc2, full_, ARG(id(depth.id)), ARG(enc(std::string("tvd")))).ok());
  EXPECT_TRUE(DIVA_CALL(chown_diva_property_desc2, full_, ARG(id(depth.id)), ARG(enc(std::int32_t{9}))).ok());
  const auto changed = DIVA_CALL(get_diva_property_desc2, full_, ARG(id(depth.id))).value<DivaPropertyDescAbi>();
  EXPECT_EQ(changed.name, "tvd");
  EXPECT_EQ(changed.owner_id, 9);
  EXPECT_EQ(DIVA_CALL(chown_diva_property_desc2, full_, ARG(id(depth.id)), ARG(enc(std::int32_t{-1}))).kind(),
            ErrorKind::AccessDenied);
  EXPECT_TRUE(DIVA_CALL(delete_diva_property_desc2, full_, ARG(id(depth.id))).ok());
  EXPECT_EQ(DIVA_CALL(get_diva_property_desc2, full_, ARG(id(depth.id))).kind(), ErrorKind::ElementPropertyNotFound);
  EXPECT_TRUE(DIVA_CALL(list_diva_property_values_by_property2, full_, ARG(id(depth.id))).value<std::vector<DivaPropertyValueAbi>>().empty());
}

TEST_F(DivaFixture, ChildrenAreSortedOnceAndAutomatically) {
  build();
  const Bytes by_label = enc(SortCriteriaAbi(std::string("label")));
  const auto ascending = DIVA_CALL(sort_diva_elements_by, full_, ARG(id(root.id)), ARG(by_label),
                                   ARG(enc(SortOrderAbi::Ascending))).value<std::vector<NodeLinkAbi>>();
  ASSERT_EQ(ascending.size(), 2u);
  EXPECT_EQ(ascending[0].id, la.id);
  EXPECT_EQ(ascending[0].sibling_rank, 0);
  EXPECT_EQ(ascending[1].id, lb.id);

  const auto json = DIVA_CALL(set_auto_sorting, full_, ARG(id(root.id)), ARG(enc(SortCriteriaAbi(std::int64_t{4}))),
                              ARG(enc(SortOrderAbi::Descending)));
  EXPECT_NE(json.value<std::string>().find("Descending"), std::string::npos);
  EXPECT_EQ(json.length, 12u + json.value<std::string>().size());
  EXPECT_EQ(DIVA_CALL(list_element_children2, full_, ARG(id(root.id))).value<std::vector<LinkedElementAbi>>()[0].element, b);
  // set and sort send the same bytes.
  EXPECT_EQ(sent("/KyrDiva/SetAutoSorting"), (Bytes{0x08, static_cast<std::uint8_t>(root.id), 0x18, 0x01, 0x28, 0x04}));
  (void)DIVA_CALL(sort_diva_elements_by, full_, ARG(id(root.id)), ARG(enc(SortCriteriaAbi(std::int64_t{4}))),
                  ARG(enc(SortOrderAbi::Descending)));
  EXPECT_EQ(sent("/KyrDiva/SortDivaElementsBy"), sent("/KyrDiva/SetAutoSorting"));

  EXPECT_EQ(DIVA_CALL(remove_auto_sorting, full_, ARG(id(root.id))).length, 4u);
  EXPECT_EQ(DIVA_CALL(remove_auto_sorting, full_, ARG(id(root.id))).kind(), ErrorKind::NodeLinkNotFound);

  // An order of 2 is refused after the link and criteria were read; nothing is sent.
  const std::size_t before = calls("/KyrDiva/SortDivaElementsBy").size();
  const auto bad = DIVA_CALL(sort_diva_elements_by, full_, ARG(id(root.id)), ARG(by_label), ARG(enc(std::uint32_t{2})));
  EXPECT_EQ(bad.kind(), ErrorKind::Internal);
  EXPECT_EQ(calls("/KyrDiva/SortDivaElementsBy").size(), before);
}

TEST_F(DivaFixture, RequestsHaveTheirFixedBytes) {
  struct Case {
    std::function<void()> call;
    std::string path;
    Bytes bytes;
  };
  const RequestSrsAbi srs{SrsDbIdAbi{4326}, AxisMappingAbi::AuthorityCompliant};
  const std::vector<Case> cases{
      {[&] { (void)DIVA_CALL(chown_element2, full_, ARG(id(5)), ARG(enc(std::int32_t{3})), ARG(enc(std::string("a")))); },
       "/KyrDiva/ChownElement", {0x10, 0x05, 0x18, 0x03, 0x22, 0x01, 0x61}},
      {[&] { (void)DIVA_CALL(create_diva_property_value2, full_, ARG(id(7)), ARG(id(3)), ARG(enc(DivaAttributeValueAbi(DivaValueNotSet{})))); },
       "/KyrDiva/CreateDivaPropertyValue", {0x10, 0x07, 0x18, 0x03, 0x22, 0x03, 0xBA, 0x3E, 0x00}},
      {[&] { (void)DIVA_CALL(update_diva_property_value2, full_, ARG(id(7)), ARG(id(3)), ARG(enc(DivaAttributeValueAbi(DivaValueNotSet{})))); },
       "/KyrDiva/UpdateDivaPropertyValue", {0x10, 0x07, 0x18, 0x03, 0x22, 0x03, 0xBA, 0x3E, 0x00}},
      {[&] { (void)DIVA_CALL(get_bbox_from_diva2, full_, ARG(id(5)), ARG(enc(std::optional(srs)))); },
       "/KyrDiva/GetBboxFromDiva", {0x10, 0x05, 0x1A, 0x05, 0x08, 0xE6, 0x21, 0x18, 0x01}},
      {[&] { (void)DIVA_CALL(get_bbox_from_diva2, full_, ARG(id(5)), ARG(Bytes{0})); }, "/KyrDiva/GetBboxFromDiva", {0x10, 0x05}},
      {[&] { (void)DIVA_CALL(remove_auto_sorting, full_, ARG(id(5))); }, "/KyrDiva/RemoveAutoSorting", {0x08, 0x05}},
      {[&] { (void)DIVA_CALL(list_diva_property_values_by_element2, full_, ARG(id(0))); }, "/KyrDiva/ListDivaPropertyValues", {0x10, 0x00}},
      {[&] { (void)DIVA_CALL(list_diva_property_values_by_property2, full_, ARG(id(0))); }, "/KyrDiva/ListDivaPropertyValues", {0x18, 0x00}},
      {[&] { (void)DIVA_CALL(list_feature_children2, full_, ARG(id(0))); }, "/KyrDiva/ListFeatureChildren", {}},
      {[&] { (void)DIVA_CALL(rename_diva_property_desc2, full_, ARG(id(4)), ARG(enc(std::string("x")))); }, "/KyrDiva/RenameDivaPropertyDesc", {0x10, 0x04, 0x1A, 0x01, 'x'}},
      // Empty and blank labels go as given; an empty one leaves its field off.
      {[&] { (void)DIVA_CALL(rename_diva_property_desc2, full_, ARG(id(4)), ARG(enc(std::string()))); }, "/KyrDiva/RenameDivaPropertyDesc", {0x10, 0x04}},
      {[&] { (void)DIVA_CALL(rename_element2, full_, ARG(id(5)), ARG(enc(std::string()))); }, "/KyrDiva/RenameElement", {0x10, 0x05}},
      {[&] { (void)DIVA_CALL(rename_element2, full_, ARG(id(5)), ARG(enc(std::string(" \t")))); }, "/KyrDiva/RenameElement", {0x10, 0x05, 0x1A, 0x02, ' ', '\t'}},
      {[&] { (void)DIVA_CALL(chown_element2, full_, ARG(id(5)), ARG(enc(std::int32_t{3})), ARG(enc(std::string()))); },
       "/KyrDiva/ChownElement", {0x10, 0x05, 0x18, 0x03}},
      {[&] { (void)DIVA_CALL(chown_diva_property_desc2, full_, ARG(id(4)), ARG(enc(std::int32_t{0}))); }, "/KyrDiva/ChownDivaPropertyDesc", {0x10, 0x04}},
      {[&] { (void)DIVA_CALL(update_link_sibling_rank2, full_, ARG(id(0)), ARG(id(2))); }, "/KyrDiva/UpdateLinkSiblingRank", {0x18, 0x02}},
      {[&] { (void)DIVA_CALL(get_parent_labels_by_rank, full_, ARG(enc(std::vector<std::int64_t>{})), ARG(enc(std::int32_t{-1}))); },
       "/KyrDiva/GetParentLabelsByRankOfFeatures", {0x10, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
      {[&] { (void)DIVA_CALL(list_all_feature_links2, full_); }, "/KyrDiva/ListAllFeatureLinks", {}},
  };
  for (const auto& c : cases) {
    const std::size_t before = calls(c.path).size();
    c.call();
    ASSERT_EQ(calls(c.path).size(), before + 1) << c.path;
    EXPECT_EQ(sent(c.path), c.bytes) << c.path;
  }
}

TEST_F(DivaFixture, FrameRefusesBeforeSending) {
  std::uint8_t* out = nullptr;
  const Bytes five = id(5);
  const std::size_t n = diva_api::ffi_remove_auto_sorting(nullptr, ARG(five), &out);
  const auto null_client = take(n, out);
  ASSERT_EQ(null_client.length, 38u);
  EXPECT_EQ(null_client.bytes, (Bytes{1, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 'T', 'h', 'i', 's', ' ', 'p', 'o', 'i', 'n', 't',
                                      'e', 'r', ' ', 'i', 's', ' ', 'n', 'u', 'l', 'l', 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(diva_api::ffi_remove_auto_sorting(full_, ARG(five), nullptr), 0u);

  struct Case {
    std::function<Outcome()> call;
    std::string missing;
  };
  const Bytes seven(7, 0);
  const std::vector<Case> cases{
      {[&] { return DIVA_CALL(remove_auto_sorting, full_, ARG(seven)); }, "1"},
      {[&] { return DIVA_CALL(remove_auto_sorting, full_, nullptr, 8); }, "8"},
      {[&] { return DIVA_CALL(get_bbox_from_diva2, full_, five.data(), 5, nullptr, 0); }, "3"},
      {[&] { return DIVA_CALL(get_bbox_from_diva2, full_, ARG(five), nullptr, 4); }, "1"},
      {[&] { return DIVA_CALL(get_parent_labels_by_rank, full_, ARG(enc(std::vector<std::int64_t>{1, 2})), ARG(Bytes(3, 0))); }, "1"},
  };
  for (const auto& c : cases) {
    const auto o = c.call();
    EXPECT_EQ(o.kind(), ErrorKind::Internal) << o.message();
    EXPECT_EQ(o.message(), "KyrRecord decode Error: unexpected end of input: " + c.missing + " more bytes needed");
  }
  Bytes two_of_three = enc(std::vector<std::int64_t>{1, 2});
  two_of_three[0] = 3;
  const auto short_list = DIVA_CALL(get_parent_labels_by_rank, full_, ARG(two_of_three), ARG(enc(std::int32_t{0})));
  EXPECT_NE(short_list.message().find("8 more bytes needed"), std::string::npos) << short_list.message();
  EXPECT_EQ(DIVA_CALL(get_bbox_from_diva2, full_, ARG(five), ARG(Bytes{2})).kind(), ErrorKind::Internal);
  EXPECT_TRUE(calls("/KyrDiva/RemoveAutoSorting").empty());
  EXPECT_TRUE(calls("/KyrDiva/GetBboxFromDiva").empty());
  EXPECT_TRUE(calls("/KyrDiva/GetParentLabelsByRankOfFeatures").empty());
  // Bytes behind an id are refused as a short id is; the client stays usable after every refusal.
  const auto nine = DIVA_CALL(list_feature_children2, full_, ARG(Bytes(9, 0)));
  EXPECT_NE(nine.message().find("1 bytes left over"), std::string::npos) << nine.message();
  EXPECT_TRUE(DIVA_CALL(list_feature_children2, full_, ARG(Bytes(8, 0))).ok());
}

TEST_F(DivaFixture, AListingThatFailsPartWayReturnsNothingAndTheServersKind) {
  build();
  kyr_storage_server::CallScript script;
  script.refusal = kyr_storage_server::Refusal{5, "gone", "\"NodeLinkNotFound\"", 2};
  const std::vector<std::pair<std::string, std::function<Outcome()>>> cases{
      {"/KyrDiva/ListAllLinks", [&] { return DIVA_CALL(list_all_links2, full_); }},
      {"/KyrDiva/ListAllElements", [&] { return DIVA_CALL(list_all_elements2, full_); }},
      {"/KyrDiva/ListElementChildren", [&] { return DIVA_CALL(list_element_children2, full_, ARG(id(root.id))); }},
      {"/KyrDiva/FetchAllChildrenMatchingFilterForOgcApi",
       [&] { return DIVA_CALL(fetch_all_children_matching_filter_for_ogc_api, full_, ARG(enc(OgcFilterArguments{root.id, {}, {}, {}, {}, {}}))); }},
  };
  for (const auto& [path, call] : cases) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(call().ok());
    server_.state().set_script(path, script);
    const auto failed = call();
    EXPECT_EQ(failed.kind(), ErrorKind::NodeLinkNotFound);
    EXPECT_EQ(failed.message(), "gone");
    server_.state().clear_scripts();
  }
}

TEST_F(DivaFixture, EachCallRecordsOneSpanNamedAfterItsOperation) {
  auto sink = std::make_shared<kyr_helper::tracing::CaptureSink>();
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::parse("kyr3_api::diva_api=info"));
  kyr_helper::tracing::add_sink(sink);
  EXPECT_TRUE(DIVA_CALL(list_all_links2, full_).ok());
  EXPECT_FALSE(DIVA_CALL(get_linked_element2, full_, ARG(id(999))).ok());
  kyr_helper::tracing::remove_sink(sink);
  kyr_helper::tracing::set_filter(kyr_helper::tracing::Filter::off());
  const auto spans = sink->spans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].name, "list_all_links2");
  EXPECT_EQ(spans[1].name, "get_linked_element2");
}

} // namespace
