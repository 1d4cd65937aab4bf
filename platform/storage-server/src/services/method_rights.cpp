/*
 * Holds the table that says which rights a call of a gRPC method needs, and answers look-ups in
 * it. Small builders make a Demand (a need on a target), wrappers around row() turn a lambda over
 * the typed request into a MethodRule, and make_rules() lists those rules service by service. For
 * a call, method_rule() finds the rule by the method's path, and the rule's functions read the
 * request through an untyped pointer and return its demands. That pointer must lead to the message
 * type recorded in the rule's `request`. Demands are only stated here, not judged.
 */
#include "services/method_rights.hpp"

#include "kyr_storage_server/rights.hpp"

#include <algorithm>
#include <utility>

#include "kyr_background_task.pb.h"
#include "kyr_colors.pb.h"
#include "kyr_data_table.pb.h"
#include "kyr_diva.pb.h"
#include "kyr_feature.pb.h"
#include "kyr_geometry_hull.pb.h"
#include "kyr_geometry_stream.pb.h"
#include "kyr_intersection.pb.h"
#include "kyr_property.pb.h"
#include "kyr_query_filter.pb.h"
#include "kyr_server_info.pb.h"
#include "kyr_srs.pb.h"
#include "kyr_stable_feature.pb.h"
#include "kyr_users.pb.h"

namespace kyr_storage_server::services {

namespace {

using Demands = std::vector<Demand>;

// The base of the other builders: it fills need, target and id and leaves key, kind, attribute and
// property at their defaults. The target decides which of these fields names the object, so a
// target that is not found by its id alone needs one of the builders below, or a `kind` set by
// hand as in the rights rows.
Demand on(Need need, Target target, std::int64_t id) {
  Demand d;
  d.need = need;
  d.target = target;
  d.id = id;
  return d;
}
// A demand on the caller's own level (UserWrite or Admin) rather than on an object. The id 0 is
// only a filler, as Target::None has no object to look up.
Demand of_caller(Need need) { return on(need, Target::None, 0); }
// For objects named by a text instead of a number: a task by its task id, a lock by its lock text.
// The id stays 0, so whoever judges such a demand has to read `key`. The key is taken by value and
// moved, which costs one copy of the request's string and leaves the demand independent of the
// request.
Demand on_key(Need need, Target target, std::string key) {
  Demand d = on(need, target, 0);
  d.key = std::move(key);
  return d;
}
// Colour objects share one target, so `kind` tells them apart: the table uses 0 for a colour map,
// 1 for a colour scale and 2 for a colour scheme. Map 5 and scale 5 are therefore different
// objects, and a wrong kind would ask about the wrong one. The need is fixed to Own, since the
// rows that use this builder change or delete an existing object.
Demand on_colour(int kind, std::int64_t id) {
  Demand d = on(Need::Own, Target::Colour, id);
  d.kind = kind;
  return d;
}
// Carries the whole identifier from the request, not a number taken out of it, and leaves the id
// at 0. The right meant is the one on the class that has the attribute, as the rows' texts say;
// finding that class is left to whoever judges the demand.
Demand on_attribute(Need need, const ::FeatureAttributeIdentifier& a) {
  Demand d = on(need, Target::Attribute, 0);
  d.attribute = a;
  return d;
}
// For a request that holds just the attribute's number: it is wrapped in an identifier with only
// the id set, so that Target::Attribute demands have one form whichever request they come from.
Demand on_attribute_id(Need need, std::int64_t id) {
  ::FeatureAttributeIdentifier a;
  a.set_id(id);
  return on_attribute(need, a);
}
// The counterpart of on_attribute for properties: the identifier goes along whole, and the right
// meant is the one on the property's class. The target has to be Property, because that is what
// tells the reader of the demand to look at `property` and not at `attribute`.
Demand on_property(Need need, const ::FeaturePropertyIdentifier& p) {
  Demand d = on(need, Target::Property, 0);
  d.property = p;
  return d;
}
// A download reads its feature; with a lock it changes it, which takes a user level that writes.
Demands with_lock_demands(bool with_lock, std::int64_t feature_id) {
  // Without a lock the download is a plain read, so a user of Read level can make it. Feature 7
  // gives the single demand Read on Feature 7.
  if (!with_lock) return {on(Need::Read, Target::Feature, feature_id)};
  // With a lock, feature 7 gives Write on Feature 7 and then UserWrite on the caller. The level
  // has to be added here because the two rows that use this function switch off the one that row()
  // would append; row() decides once per rule and cannot tell a locked download from an unlocked
  // one.
  return {on(Need::Write, Target::Feature, feature_id), on(Need::UserWrite, Target::None, 0)};
}
// One demand per id, in the request's order, with the same need and target for all. Ids 4 and 9
// with Own on QueryFilter give Own on 4 and Own on 9. Repeated ids give repeated demands, and an
// empty list gives no demands, so that what remains is what row() appends for a change.
template <typename Ids>
Demands on_each(Need need, Target target, const Ids& ids) {
  Demands out;
  // The cast brings whatever integer type the request's id list has to the signed 64-bit id of a
  // Demand, which lets the template serve lists of different messages.
  for (const auto id : ids) out.push_back(on(need, target, static_cast<std::int64_t>(id)));
  return out;
}

/// A row whose demands come from the typed request. A change also needs a user level that
/// changes data (a Read-level user changes nothing on the server), judged after the row's own
/// demands so that a refusal names the object first.
template <typename Req, typename F>
MethodRule row(std::string_view method, bool changes, std::string_view text, F demands, bool level_checked = true) {
  // The wrappers below all end here, so a rule's common fields are set in one place. Kind, `lists`
  // and `names` keep their defaults unless a wrapper sets them on the returned rule.
  MethodRule r;
  r.method = method;
  // The descriptor keeps the request's type at run time, after the template parameter is gone.
  // Protobuf holds one descriptor per message type for the life of the program, so the pointer may
  // be stored. It must agree with the casts below, and it does as both come from the same Req.
  r.request = Req::descriptor();
  // Set even where `level_checked` is false: the flag says that the method can change something,
  // while the level demand is a separate choice. load_feature2 is marked as a change although a
  // call without a lock only reads.
  r.changes = changes;
  // The lambda holds copies of `demands` and of the decision in `also`, because the rule is used
  // long after row() has returned. The parameter is untyped so that rules for different requests
  // fit in one vector; the cast inside is right only for a pointer to a Req, so the caller has to
  // pick the rule by the method that the message belongs to.
  r.demands = [demands, also = changes && level_checked](const void* m) -> Demands {
    Demands d = demands(*static_cast<const Req*>(m));
    // Appended last to keep the order described above. DeleteElement for element 8 gives Own on
    // Element 8, then UserWrite. A change whose lambda returns an empty list, such as
    // InsertRecord, still ends up with this one demand.
    if (also) d.push_back(on(Need::UserWrite, Target::None, 0));
    return d;
  };
  r.text = text;
  // Turns the untyped pointer into protobuf's common base class, for code that wants to look at a
  // request without knowing its type. The step through Req matters: casting a void pointer
  // straight to the base would skip the conversion from the derived class to the base that the
  // compiler does here.
  r.message = [](const void* m) -> const google::protobuf::Message* { return static_cast<const Req*>(m); };
  return r;
}
// Passes false for `changes`, so nothing is appended and the lambda's list is the full list of
// demands. A method that alters data must not be entered this way, or it would be open to users
// whose level does not write.
template <typename Req, typename F>
MethodRule reads(std::string_view method, std::string_view text, F demands) {
  return row<Req>(method, false, text, std::move(demands));
}
// The usual entry for a method that alters data; it leaves `level_checked` at true, so its lambda
// need not mention the user level. Three rows call row() directly to switch that off: the two
// downloads that can take a lock, and the change of the caller's own password, which a user may do
// at any level.
template <typename Req, typename F>
MethodRule changes(std::string_view method, std::string_view text, F demands) {
  return row<Req>(method, true, text, std::move(demands));
}
/// A read open to every admitted caller: its text says why ("open: ...").
template <typename Req>
MethodRule open(std::string_view method, std::string_view text) {
  // The empty list together with `changes` false means that the rule gives no demand at all,
  // whatever the request says. The request type is still recorded, as for the other rows.
  MethodRule r = row<Req>(method, false, text, [](const Req&) { return Demands{}; });
  // The kind sets a method that is open on purpose apart from one whose demands merely come out
  // empty for some request, for instance a list of ids without entries. method_rights() passes
  // this on as its own flag.
  r.kind = RowKind::Open;
  return r;
}
/// A list: its handler answers only the entries that `by` lets the caller see, after the
/// demands on what its request names.
template <typename Req, typename F>
MethodRule lists(std::string_view method, ListedBy by, std::string_view text, F demands) {
  // The demands cover only what the request itself names, such as the link whose children are
  // listed. They say nothing about the single entries of the answer.
  MethodRule r = row<Req>(method, false, text, std::move(demands));
  r.kind = RowKind::List;
  // Tells by which right the handler has to sift its answer. The rule cannot do that itself, as it
  // sees the request and not the reply, so a handler behind such a row must keep to the value
  // given here.
  r.lists = by;
  return r;
}
// For lists whose request names no object, mostly those that take an Empty message: there is
// nothing to judge beforehand, and what the caller may see is settled entirely by `by`.
template <typename Req>
MethodRule lists(std::string_view method, ListedBy by, std::string_view text) {
  return lists<Req>(method, by, text, [](const Req&) { return Demands{}; });
}
/// A client-streaming method: judged by its first message, which must be its header, on the
/// demands of that header. The stream ends at a refusal.
template <typename Req, typename F>
MethodRule streamed(std::string_view method, std::string_view text, F demands) {
  // A streamed method is entered as a change, so the user level is demanded after the demands on
  // the header. For UploadNewFeatureFromSfs into class 3 that makes Write on Class 3, then
  // UserWrite.
  MethodRule r = row<Req>(method, true, text, std::move(demands));
  // Tells whether a message is one that the demands can be read from. It has to be asked before
  // `demands`: protobuf answers header() on a message without one with a default header, so the
  // lambda would not fail but return a demand on id 0 or on an empty key. The other wrappers leave
  // `names` unset, and method_rights() uses that to tell the streamed methods apart.
  r.names = [](const void* m) { return static_cast<const Req*>(m)->has_header(); };
  return r;
}
// The text is the same for all these rows, so only the path is given. The request is not looked
// at: whatever object it names, the caller must be an admin. As the row is a change, UserWrite
// follows the Admin demand.
template <typename Req>
MethodRule admin_only(std::string_view method) {
  return changes<Req>(method, "the admin", [](const Req&) { return Demands{of_caller(Need::Admin)}; });
}
/// A change of a server-wide object without rights of its own (colour maps, scales, schemes,
/// SRS, commits): a user whose level may change data.
template <typename Req>
MethodRule user_write(std::string_view method, std::string_view text) {
  // States the level as the row's own demand, and row() then appends the same one again. The list
  // holds it twice, which asks nothing more of the caller than holding it once.
  return changes<Req>(method, text, [](const Req&) { return Demands{of_caller(Need::UserWrite)}; });
}

// Short names to keep the table's rows readable. They stand for the needs on an object; the needs
// on the caller's level, UserWrite and Admin, are written out in the rows through of_caller().
constexpr Need R = Need::Read, W = Need::Write, O = Need::Own;
using T = Target;
using L = ListedBy;

// Builds the table, with one entry per method. A new method needs its entry here, or method_rule()
// will not find it. The texts are for people and are not evaluated, so a change to a lambda has to
// be carried over to its text by hand.
std::vector<MethodRule> make_rules() {
  // The row decides what an id means, not the name of the request's field.
  // RenameFeatureClassRequest serves three methods, and its feature_class_id is an element for
  // RenameElement, a model property for RenameDivaPropertyDesc and a class for
  // rename_feature_class. The lambdas take `const auto&`, so the request type is stated once, as
  // the template argument, and fixes both the descriptor and the fields that the lambda may use.
  return {
      // KyrBackgroundTaskApi
      changes<::DeleteTaskRequest>("/KyrBackgroundTaskApi/DeleteTask", "own on the task's user",
                                   [](const auto& r) { return Demands{on_key(O, T::Task, r.task_id())}; }),
      lists<::Empty>("/KyrBackgroundTaskApi/ListAllTasks", L::Ownership, "lists the caller's own tasks (an admin's: all)"),
      // KyrColormaps, KyrDynamicColorScales, KyrColorSchemeApi: server-wide; a rule is changed by
      // the user who made it or an admin.
      user_write<::CreateColormapRequest>("/KyrColormaps/CreateColormap", "a user level that writes"),
      changes<::IdRequest>("/KyrColormaps/DeleteColormap", "own on the map",
                           [](const auto& r) { return Demands{on_colour(0, r.id())}; }),
      open<::IdRequest>("/KyrColormaps/GetColormap", "open: colour maps are server-wide presentation, read by every user to colour what it reads"),
      reads<::GetColorsFromIdxRequest>("/KyrColormaps/GetColorsFromIdx", "read on the feature",
                                       [](const auto& r) { return Demands{on(R, T::Feature, r.feature_id())}; }),
      open<::Empty>("/KyrColormaps/ListColormaps", "open: colour maps are server-wide presentation, read by every user to colour what it reads"),
      changes<::UpdateColormapRequest>("/KyrColormaps/UpdateColormap", "own on the map",
                                       [](const auto& r) { return Demands{on_colour(0, r.id())}; }),
      user_write<::CreateColorscaleRequest>("/KyrDynamicColorScales/CreateColorscale", "a user level that writes"),
      changes<::IdRequest>("/KyrDynamicColorScales/DeleteColorscale", "own on the scale",
                           [](const auto& r) { return Demands{on_colour(1, r.id())}; }),
      open<::IdRequest>("/KyrDynamicColorScales/GetColorscale", "open: colour scales are server-wide presentation"),
      open<::Empty>("/KyrDynamicColorScales/ListColorscales", "open: colour scales are server-wide presentation"),
      changes<::UpdateColorscaleRequest>("/KyrDynamicColorScales/UpdateColorscale", "own on the scale",
                                         [](const auto& r) { return Demands{on_colour(1, r.id())}; }),
      user_write<::CreateColorSchemeRequest>("/KyrColorSchemeApi/CreateColorScheme", "a user level that writes"),
      changes<::ObjectIdRequest>("/KyrColorSchemeApi/DeleteColorScheme", "own on the scheme",
                                 [](const auto& r) { return Demands{on_colour(2, r.id())}; }),
      open<::ObjectIdRequest>("/KyrColorSchemeApi/GetColorScheme", "open: colour schemes are server-wide presentation"),
      open<::Empty>("/KyrColorSchemeApi/ListColorScheme", "open: colour schemes are server-wide presentation"),
      changes<::UpdateColorSchemeRequest>("/KyrColorSchemeApi/UpdateColorScheme", "own on the scheme",
                                          [](const auto& r) { return Demands{on_colour(2, r.id())}; }),
      // KyrStableDataTableApi, KyrConstrainedAttributesService: data tables carry no rights (the
      // database's own permissions hold for them).
      changes<::DeleteRecordRequest>("/KyrStableDataTableApi/DeleteRecord", "none (data table)",
                                     [](const auto&) { return Demands{}; }),
      open<::GetTableValuesRequest>("/KyrStableDataTableApi/GetTableValues", "open: data tables carry no rights (the database's own permissions hold)"),
      changes<::InsertRecordRequest>("/KyrStableDataTableApi/InsertRecord", "none (data table)",
                                     [](const auto&) { return Demands{}; }),
      open<::Empty>("/KyrStableDataTableApi/ListAllTables", "open: data tables carry no rights (the database's own permissions hold)"),
      changes<::UpdateTableValuesRequest>("/KyrStableDataTableApi/UpdateTableValues", "none (data table)",
                                          [](const auto&) { return Demands{}; }),
      open<::GetColumnDescriptionRequest>("/KyrConstrainedAttributesService/get_column_description", "open: data tables carry no rights"),
      open<::ListColumnsForTableRequest>("/KyrConstrainedAttributesService/list_columns_for_table", "open: data tables carry no rights"),
      // KyrDiva: the model tree.
      changes<::ChownFeatureClassRequest>("/KyrDiva/ChownElement", "own on the element",
                                          [](const auto& r) { return Demands{on(O, T::Element, r.feature_class_id())}; }),
      changes<::ChangeFeatureClassSrsRequest>(
          "/KyrDiva/ChownDivaPropertyDesc", "own on the model property",
          [](const auto& r) { return Demands{on(O, T::ModelProperty, r.feature_class_id())}; }),
      changes<::CreateDivaPropertyDescRequest>("/KyrDiva/CreateDivaPropertyDesc", "own on the new description's owner",
                                               [](const auto& r) { return Demands{on(O, T::Owner, r.owner_id())}; }),
      changes<::CreateDivaPropertyValueRequest>(
          "/KyrDiva/CreateDivaPropertyValue", "write on the element, read on the model property",
          [](const auto& r) { return Demands{on(W, T::Element, r.element_id()), on(R, T::ModelProperty, r.property_id())}; }),
      changes<::IdRequest>("/KyrDiva/DeleteElement", "own on the element",
                           [](const auto& r) { return Demands{on(O, T::Element, r.id())}; }),
      changes<::IdRequest>("/KyrDiva/DeleteDivaPropertyDesc", "own on the model property",
                           [](const auto& r) { return Demands{on(O, T::ModelProperty, r.id())}; }),
      changes<::DeleteDivaPropertyValueRequest>(
          "/KyrDiva/DeleteDivaPropertyValue", "write on the element, read on the model property",
          [](const auto& r) { return Demands{on(W, T::Element, r.element_id()), on(R, T::ModelProperty, r.property_id())}; }),
      lists<::FetchAllChildrenMatchingFilterForOgcApiRequest>("/KyrDiva/FetchAllChildrenMatchingFilterForOgcApi", L::LinkTarget,
          "read on what the link points to (finds what the caller reads below it)",
          [](const auto& r) { return Demands{on(R, T::Link, r.node_link_id())}; }),
      changes<::IdRequest>("/KyrDiva/ForceUnlinkFeature", "write on the feature",
                           [](const auto& r) { return Demands{on(W, T::Feature, r.id())}; }),
      lists<::GetFeatureBboxTransformedRequest>("/KyrDiva/GetBboxFromDiva", L::Feature,
                                                "read on what the link points to (of the features the caller reads below it)",
                                                [](const auto& r) { return Demands{on(R, T::Link, r.id())}; }),
      lists<::IdRequest>("/KyrDiva/GetGeometryIdsFromDiva", L::Feature,
                         "read on what the link points to (the features the caller reads below it)", [](const auto& r) { return Demands{on(R, T::Link, r.id())}; }),
      reads<::IdRequest>("/KyrDiva/GetLinkedElement", "read on what the link points to", [](const auto& r) { return Demands{on(R, T::Link, r.id())}; }),
      reads<::IdRequest>("/KyrDiva/GetDivaPropertyDesc", "read on the model property",
                         [](const auto& r) { return Demands{on(R, T::ModelProperty, r.id())}; }),
      lists<::GetParentLabelsByRankOfFeaturesRequest>("/KyrDiva/GetParentLabelsByRankOfFeatures", L::Element,
          "read on each feature (the labels of elements the caller reads)",
          [](const auto& r) { return on_each(R, T::Feature, r.feature_ids()); }),
      lists<::Empty>("/KyrDiva/ListAllElementLinks", L::LinkTarget, "lists the links to elements the caller reads"),
      lists<::Empty>("/KyrDiva/ListAllElements", L::Element, "lists the elements the caller reads"),
      lists<::Empty>("/KyrDiva/ListAllFeatureLinks", L::LinkTarget, "lists the links to features the caller reads"),
      lists<::Empty>("/KyrDiva/ListAllLinks", L::LinkTarget, "lists the links to what the caller reads"),
      lists<::IdRequest>("/KyrDiva/ListElementChildren", L::LinkTarget,
                         "read on what the link points to (the children the caller reads)", [](const auto& r) { return Demands{on(R, T::Link, r.id())}; }),
      lists<::IdRequest>("/KyrDiva/ListFeatureChildren", L::LinkTarget,
                         "read on what the link points to (the children the caller reads)", [](const auto& r) { return Demands{on(R, T::Link, r.id())}; }),
      lists<::IdRequest>("/KyrDiva/ListModelsOfFeature", L::Element, "read on the feature (the models the caller reads)",
                         [](const auto& r) { return Demands{on(R, T::Feature, r.id())}; }),
      lists<::Empty>("/KyrDiva/ListDivaPropertyDesc", L::ModelProperty, "lists the descriptions the caller reads"),
      reads<::ListDivaPropertyValuesRequest>("/KyrDiva/ListDivaPropertyValues", "read on the element",
                                             [](const auto& r) { return Demands{on(R, T::Element, r.element_id())}; }),
      lists<::IdRequest>("/KyrDiva/ListParentsForFeature", L::LinkTarget, "read on the feature (the parents the caller reads)",
                         [](const auto& r) { return Demands{on(R, T::Feature, r.id())}; }),
      changes<::ObjectIdRequest>("/KyrDiva/RemoveAutoSorting", "write on what the link points to",
                                 [](const auto& r) { return Demands{on(W, T::Link, r.id())}; }),
      changes<::RenameFeatureClassRequest>("/KyrDiva/RenameElement", "write on the element",
                                           [](const auto& r) { return Demands{on(W, T::Element, r.feature_class_id())}; }),
      changes<::RenameFeatureClassRequest>(
          "/KyrDiva/RenameDivaPropertyDesc", "own on the model property",
          [](const auto& r) { return Demands{on(O, T::ModelProperty, r.feature_class_id())}; }),
      changes<::SetAutoSortingRequest>("/KyrDiva/SetAutoSorting", "write on what the link points to",
                                       [](const auto& r) { return Demands{on(W, T::Link, r.node_link_id())}; }),
      changes<::SetAutoSortingRequest>("/KyrDiva/SortDivaElementsBy", "write on what the link points to",
                                       [](const auto& r) { return Demands{on(W, T::Link, r.node_link_id())}; }),
      changes<::UpdateLinkSiblingRankRequest>("/KyrDiva/UpdateLinkSiblingRank", "write on what the link points to",
                                              [](const auto& r) { return Demands{on(W, T::Link, r.link_id())}; }),
      changes<::CreateDivaPropertyValueRequest>(
          "/KyrDiva/UpdateDivaPropertyValue", "write on the element, read on the model property",
          [](const auto& r) { return Demands{on(W, T::Element, r.element_id()), on(R, T::ModelProperty, r.property_id())}; }),
      // KyrStableDivaApi
      changes<::CreateElementRequest>("/KyrStableDivaApi/CreateElement", "own on the new element's owner",
                                      [](const auto& r) { return Demands{on(O, T::Owner, r.owner_id())}; }),
      changes<::CreateLinkAdjacencyRequest>(
          "/KyrStableDivaApi/CreateLinkAdjacency",
          "write on what the parent link points to, read on the linked object, own on the link's owner",
          [](const auto& r) {
            // The two demands that do not depend on the kind of the linked object come first.
            // Parent link 12, owner 3 and a linked feature 40 give Write on Link 12, Own on Owner
            // 3, Read on Feature 40 and then the user level from row().
            Demands d{on(W, T::Link, r.parent_id()), on(O, T::Owner, r.owner_id())};
            // ref_id is a feature's id when target_type is 1 and an element's id for any other
            // value, 0 included. The target must be chosen before the id is used, since the same
            // number can name both a feature and an element.
            d.push_back(on(R, r.target_type() == 1 ? T::Feature : T::Element, r.ref_id()));
            return d;
          }),
      changes<::ObjectIdRequest>("/KyrStableDivaApi/DeleteLinkAdjacency", "write on what the link points to",
                                 [](const auto& r) { return Demands{on(W, T::Link, r.id())}; }),
      lists<::ObjectIdRequest>("/KyrStableDivaApi/GetAllChildElementInfosForNodeLink", L::LinkTarget,
                               "read on what the link points to (the children the caller reads)", [](const auto& r) { return Demands{on(R, T::Link, r.id())}; }),
      lists<::ListElementsRequest>("/KyrStableDivaApi/ListElements", L::Element, "lists the elements the caller reads"),
      lists<::ObjectIdRequest>("/KyrStableDivaApi/ListDivaPropertyValues", L::ModelProperty,
                               "read on what the link points to (values of descriptions the caller reads)",
                               [](const auto& r) { return Demands{on(R, T::Link, r.id())}; }),
      // KyrFeatureApi
      streamed<::CreateFeatureStream>("/KyrFeatureApi/create_feature2", "write on the header's class",
                                      [](const auto& m) { return Demands{on(W, T::Class, m.header().feature_class_id())}; }),
      reads<::IdRequest>("/KyrFeatureApi/download_texture", "read on the feature",
                         [](const auto& r) { return Demands{on(R, T::Feature, r.id())}; }),
      reads<::GetAdditionalMetadataForFeaturesRequest>(
          "/KyrFeatureApi/get_additional_metadata_for_features", "read on each feature",
          [](const auto& r) { return on_each(R, T::Feature, r.ids()); }),
      reads<::GetBboxForFeaturesTransformedRequest>("/KyrFeatureApi/get_bbox_for_features_transformed",
                                                    "read on each feature",
                                                    [](const auto& r) { return on_each(R, T::Feature, r.ids()); }),
      reads<::IdRequest>("/KyrFeatureApi/get_feature_attribute_values_of_feature_class", "read on the class",
                         [](const auto& r) { return Demands{on(R, T::Class, r.id())}; }),
      reads<::GetFeatureBboxTransformedRequest>("/KyrFeatureApi/get_feature_bbox_transformed", "read on the feature",
                                                [](const auto& r) { return Demands{on(R, T::Feature, r.id())}; }),
      reads<::ObjectIdRequest>("/KyrFeatureApi/get_feature_description_with_subgeometries", "read on the feature",
                               [](const auto& r) { return Demands{on(R, T::Feature, r.id())}; }),
      reads<::IdRequest>("/KyrFeatureApi/list_versioned_feature_attribute_values_for_attribute",
                         "read on the attribute's class",
                         [](const auto& r) { return Demands{on_attribute_id(R, r.id())}; }),
      reads<::IdRequest>("/KyrFeatureApi/list_versioned_feature_attribute_values_for_feature", "read on the feature",
                         [](const auto& r) { return Demands{on(R, T::Feature, r.id())}; }),
      row<::LoadFeature2Request>("/KyrFeatureApi/load_feature2", true, "read on the feature; write with a lock",
                                 [](const auto& r) { return with_lock_demands(r.with_lock(), r.feature_id()); }, false),
      streamed<::StreamTextureUpdateRequest>("/KyrFeatureApi/stream_texture_update", "write on the header's feature",
                                             [](const auto& m) {
                                               // In this header the feature goes by the name
                                               // geom_id. Only the header is read for rights, so
                                               // the messages that follow in the stream add no
                                               // demands of their own.
                                               return Demands{on(W, T::Feature, static_cast<std::int64_t>(m.header().geom_id()))};
                                             }),
      streamed<::StreamTextureUploadRequest>("/KyrFeatureApi/stream_texture_upload", "write on the header's feature",
                                             [](const auto& m) {
                                               // An upload asks for the same right as an update of
                                               // the texture: the feature must exist for the caller
                                               // to write to, so the demand is on the feature and
                                               // not on its class.
                                               return Demands{on(W, T::Feature, static_cast<std::int64_t>(m.header().geom_id()))};
                                             }),
      streamed<::UpdateFeatureStream>(
          "/KyrFeatureApi/update_feature2", "write on the header's feature (or its lock's)", [](const auto& m) {
            // The header can name its feature in two ways, by number or through a lock. Protobuf
            // gives 0 for a number that was not sent, so 0 is read as "no number given".
            const auto id = static_cast<std::int64_t>(m.header().geometry_id());
            // One of the two is used, not both. A geometry_id of 15 gives Write on Feature 15 and
            // text_10 plays no part in the demand; a geometry_id of 0 gives Write on the lock
            // whose key is text_10, which stands for the feature that the lock is on.
            return id != 0 ? Demands{on(W, T::Feature, id)} : Demands{on_key(W, T::Lock, m.header().text_10())};
          }),
      changes<::UpdateFeatureAttributeValueRequest>("/KyrFeatureApi/update_feature_attribute_value",
                                                    "write on the feature",
                                                    [](const auto& r) { return Demands{on(W, T::Feature, r.id())}; }),
      // KyrFeatureClassApi
      changes<::AddFeatureAttributeRequest>("/KyrFeatureClassApi/add_feature_attribute", "write on the class",
                                            [](const auto& r) { return Demands{on(W, T::Class, r.feature_class_id())}; }),
      changes<::AddFeaturePropertyRequest>("/KyrFeatureClassApi/add_feature_property", "write on the class",
                                           [](const auto& r) { return Demands{on(W, T::Class, r.feature_class_id())}; }),
      changes<::ChangeFeatureClassSrsRequest>("/KyrFeatureClassApi/change_feature_class_srs", "write on the class",
                                              [](const auto& r) { return Demands{on(W, T::Class, r.feature_class_id())}; }),
      changes<::ChangeFeatureClassSrsRequest>(
          "/KyrFeatureClassApi/change_feature_class_srs_without_transformations", "write on the class",
          [](const auto& r) { return Demands{on(W, T::Class, r.feature_class_id())}; }),
      changes<::ChangeFeatureClassTagRequest>("/KyrFeatureClassApi/change_feature_class_tag", "write on the class",
                                              [](const auto& r) { return Demands{on(W, T::Class, r.feature_class_id())}; }),
      changes<::ChownFeatureClassRequest>("/KyrFeatureClassApi/chown_feature_class", "own on the class",
                                          [](const auto& r) { return Demands{on(O, T::Class, r.feature_class_id())}; }),
      changes<::CreateFeatureClassRequest>(
          "/KyrFeatureClassApi/create_feature_class", "a user level that writes, own on the new class's owner",
          [](const auto& r) { return Demands{of_caller(Need::UserWrite), on(O, T::Owner, r.number_4())}; }),
      changes<::CreateFeatureClassSnapshotRequest>(
          "/KyrFeatureClassApi/create_feature_class_snapshot",
          "read on the source class, a user level that writes, own on the copy's owner",
          [](const auto& r) {
            // The source class needs only Read, while the owner that the copy is to have needs
            // Own, so that nobody makes a class in the name of an owner they do not hold. The
            // level is named here as well, ahead of the owner, and comes once more at the end from
            // row().
            return Demands{on(R, T::Class, r.source_feature_class_id()), of_caller(Need::UserWrite),
                           on(O, T::Owner, r.owner_id())};
          }),
      changes<::CreateUpdateAttributeAliasRequest>(
          "/KyrFeatureClassApi/CreateUpdateAttributeAlias", "write on the attribute's class", [](const auto& r) {
            // The request is shared with CreateUpdatePropertyAlias and has a part for each use.
            // This row must read attribute_alias and the next one property_alias; the other part
            // is empty for the method, and protobuf would hand out an empty identifier for it
            // without an error.
            return Demands{on_attribute(W, r.attribute_alias().attribute())};
          }),
      changes<::CreateUpdateAttributeAliasRequest>(
          "/KyrFeatureClassApi/CreateUpdatePropertyAlias", "write on the property's class",
          [](const auto& r) { return Demands{on_property(W, r.property_alias().property())}; }),
      changes<::DeleteFeatureAttributeRequest>("/KyrFeatureClassApi/delete_feature_attribute",
                                               "write on the attribute's class",
                                               [](const auto& r) { return Demands{on_attribute(W, r.attribute())}; }),
      changes<::IdRequest>("/KyrFeatureClassApi/delete_feature_class", "own on the class",
                           [](const auto& r) { return Demands{on(O, T::Class, r.id())}; }),
      changes<::DeleteFeaturePropertyRequest>("/KyrFeatureClassApi/delete_feature_property",
                                              "write on the property's class",
                                              [](const auto& r) { return Demands{on_property(W, r.property())}; }),
      changes<::GetAttributeAliasRequest>("/KyrFeatureClassApi/DeleteAttributeAlias", "write on the attribute's class",
                                          [](const auto& r) { return Demands{on_attribute(W, r.attribute())}; }),
      changes<::DeleteFeaturePropertyRequest>("/KyrFeatureClassApi/DeletePropertyAlias",
                                              "write on the property's class",
                                              [](const auto& r) { return Demands{on_property(W, r.property())}; }),
      changes<::IdRequest>("/KyrFeatureClassApi/deprotect_feature_class", "own on the class",
                           [](const auto& r) { return Demands{on(O, T::Class, r.id())}; }),
      reads<::ObjectIdRequest>("/KyrFeatureClassApi/get_fc_description_of_feature", "read on the feature",
                               [](const auto& r) { return Demands{on(R, T::Feature, r.id())}; }),
      reads<::GetAttributeAliasRequest>("/KyrFeatureClassApi/GetAttributeAlias", "read on the attribute's class",
                                        [](const auto& r) { return Demands{on_attribute(R, r.attribute())}; }),
      reads<::DeleteFeaturePropertyRequest>("/KyrFeatureClassApi/GetPropertyAlias", "read on the property's class",
                                            [](const auto& r) { return Demands{on_property(R, r.property())}; }),
      reads<::IdRequest>("/KyrFeatureClassApi/ListAttributeAliases", "read on the class",
                         [](const auto& r) { return Demands{on(R, T::Class, r.id())}; }),
      reads<::IdRequest>("/KyrFeatureClassApi/ListPropertyAliases", "read on the class",
                         [](const auto& r) { return Demands{on(R, T::Class, r.id())}; }),
      changes<::IdRequest>("/KyrFeatureClassApi/protect_feature_class", "own on the class",
                           [](const auto& r) { return Demands{on(O, T::Class, r.id())}; }),
      changes<::RenameFeatureAttributeRequest>("/KyrFeatureClassApi/rename_feature_attribute",
                                               "write on the attribute's class",
                                               [](const auto& r) { return Demands{on_attribute(W, r.attribute())}; }),
      changes<::RenameFeatureClassRequest>("/KyrFeatureClassApi/rename_feature_class", "write on the class",
                                           [](const auto& r) { return Demands{on(W, T::Class, r.feature_class_id())}; }),
      changes<::RenameFeaturePropertyRequest>("/KyrFeatureClassApi/rename_feature_property",
                                              "write on the property's class",
                                              [](const auto& r) { return Demands{on_property(W, r.property())}; }),
      lists<::Empty>("/KyrFeatureClassApi/reset_full_model", L::Class, "lists the classes the caller reads"),
      lists<::ResolveFeatureAttributeByNameRequest>("/KyrFeatureClassApi/resolve_feature_attribute_by_name", L::Class, "finds only in the classes the caller reads"),
      reads<::IdRequest>("/KyrFeatureClassApi/setup_feature_class_widget", "read on the class",
                         [](const auto& r) { return Demands{on(R, T::Class, r.id())}; }),
      changes<::UpdateConstrainedFeatureAttributeRequest>(
          "/KyrFeatureClassApi/update_constrained_feature_attribute", "write on the attribute's class",
          [](const auto& r) { return Demands{on_attribute(W, r.attribute())}; }),
      // KyrStableFeatureClassApi
      reads<::ObjectIdRequest>("/KyrStableFeatureClassApi/GetFeatureClassDescription", "read on the class",
                               [](const auto& r) { return Demands{on(R, T::Class, r.id())}; }),
      lists<::Empty>("/KyrStableFeatureClassApi/GetFeatureClassDescriptions", L::Class,
                    "lists the classes the caller reads"),
      // KyrGeometryHullApi
      changes<::CalculateConcaveHullRequest>("/KyrGeometryHullApi/calculate_concave_hull", "write on the feature",
                                             [](const auto& r) { return Demands{on(W, T::Feature, r.geometry_id())}; }),
      reads<::IdRequest>("/KyrGeometryHullApi/get_latest_hull_geojson", "read on the feature",
                         [](const auto& r) { return Demands{on(R, T::Feature, r.id())}; }),
      reads<::IdRequest>("/KyrGeometryHullApi/has_geometry_hull", "read on the feature",
                         [](const auto& r) { return Demands{on(R, T::Feature, r.id())}; }),
      changes<::IdRequest>("/KyrGeometryHullApi/remove_latest_geometry_hull", "write on the feature",
                           [](const auto& r) { return Demands{on(W, T::Feature, r.id())}; }),
      streamed<::UploadHullStream>("/KyrGeometryHullApi/upload_hull_for_latest_geometry",
                                   "write on the header's feature", [](const auto& m) {
                                     // geometry_id is judged as a feature's id here, as in the
                                     // other rows of this service, so storing a hull takes the
                                     // same right as computing or removing one.
                                     return Demands{on(W, T::Feature, static_cast<std::int64_t>(m.header().geometry_id()))};
                                   }),
      // KyrIntersectionApi
      reads<::BoreholeRequest>("/KyrIntersectionApi/borehole", "read on the feature",
                               [](const auto& r) { return Demands{on(R, T::Feature, r.feature_id())}; }),
      reads<::CrossSectionRequest>("/KyrIntersectionApi/cross_section", "read on each feature",
                                   [](const auto& r) { return on_each(R, T::Feature, r.feature_ids()); }),
      reads<::HorizontalSectionRequest>("/KyrIntersectionApi/horizontal_section", "read on each feature",
                                        [](const auto& r) { return on_each(R, T::Feature, r.feature_ids()); }),
      reads<::ManyBoreholesRequest>("/KyrIntersectionApi/many_boreholes", "read on the feature",
                                    [](const auto& r) { return Demands{on(R, T::Feature, r.feature_id())}; }),
      reads<::ManySgridBoreholesRequest>("/KyrIntersectionApi/many_sgrid_boreholes", "read on the feature",
                                         [](const auto& r) { return Demands{on(R, T::Feature, r.number_1())}; }),
      reads<::PropertyBoreholeRequest>("/KyrIntersectionApi/property_borehole", "read on the feature",
                                       [](const auto& r) { return Demands{on(R, T::Feature, r.feature_id())}; }),
      reads<::PropertyCrossSectionRequest>("/KyrIntersectionApi/property_cross_section", "read on each feature",
                                           [](const auto& r) { return on_each(R, T::Feature, r.feature_ids()); }),
      reads<::PropertyHorizontalSectionRequest>("/KyrIntersectionApi/property_horizontal_section",
                                                "read on each feature",
                                                [](const auto& r) { return on_each(R, T::Feature, r.feature_ids()); }),
      reads<::PropertySgridSurfaceSectionRequest>("/KyrIntersectionApi/propertySgridSurfaceSection",
                                                  "read on the feature",
                                                  [](const auto& r) { return Demands{on(R, T::Feature, r.number_5())}; }),
      reads<::SgridSectionRequest>("/KyrIntersectionApi/sgrid_section", "read on the feature",
                                   [](const auto& r) { return Demands{on(R, T::Feature, r.number_1())}; }),
      // KyrPropertyApi
      reads<::ComputeHistogramRequest>("/KyrPropertyApi/compute_histogram", "read on the feature",
                                       [](const auto& r) { return Demands{on(R, T::Feature, r.feature_id())}; }),
      reads<::GetPropertyValuesAtXyzRequest>("/KyrPropertyApi/get_property_values_at_xyz", "read on the feature",
                                             [](const auto& r) { return Demands{on(R, T::Feature, r.feature_id())}; }),
      // KyrQueryFilterApi: a filter is held by its owner.
      changes<::ChownQueryFilterRequest>("/KyrQueryFilterApi/chown_query_filter", "own on the filter",
                                         [](const auto& r) { return Demands{on(O, T::QueryFilter, r.id())}; }),
      changes<::CreateQueryFilterRequest>(
          "/KyrQueryFilterApi/create_query_filter", "own on the new filter's owner",
          [](const auto& r) { return Demands{on(O, T::Owner, r.query_filter().owner_id())}; }),
      changes<::DeleteQueryFiltersRequest>("/KyrQueryFilterApi/delete_query_filters", "own on each filter",
                                           [](const auto& r) { return on_each(O, T::QueryFilter, r.ids()); }),
      lists<::FilterFeaturesRequest>("/KyrQueryFilterApi/filter_features", L::Feature,
                                     "read on each named feature (of all features: those the caller reads)",
                                     [](const auto& r) { return on_each(R, T::Feature, r.feature_ids()); }),
      lists<::Empty>("/KyrQueryFilterApi/list_query_filter_summaries", L::Ownership, "lists the filters the caller owns (an admin's: all)"),
      reads<::IdRequest>("/KyrQueryFilterApi/load_query_filter", "own on the filter",
                         [](const auto& r) { return Demands{on(O, T::QueryFilter, r.id())}; }),
      changes<::TransferOwnerRequest>("/KyrQueryFilterApi/transfer_query_filters", "own on the old owner",
                                      [](const auto& r) { return Demands{on(O, T::Owner, r.old_owner_id())}; }),
      changes<::UpdateQueryFilterRequest>("/KyrQueryFilterApi/update_query_filter", "own on the filter",
                                          [](const auto& r) {
                                            // Two demands, because the update can carry a new
                                            // owner. The first is on the filter as it is stored,
                                            // the second on the owner in the new content. Without
                                            // the second a user could hand a filter to an owner
                                            // they do not hold, which chown and create guard with
                                            // demands of their own. An update of filter 6 that
                                            // names owner 2 gives Own on QueryFilter 6, Own on
                                            // Owner 2, then UserWrite.
                                            return Demands{on(O, T::QueryFilter, r.id()),
                                                           on(O, T::Owner, r.query_filter().owner_id())};
                                          }),
      // KyrNetworkApi
      open<::Empty>("/KyrNetworkApi/get_build_info", "open: the server's own"),
      open<::Empty>("/KyrNetworkApi/get_version", "open: the server's own"),
      // KyrSrsApi, KyrStableSrsApi: the SRS definitions are the server's.
      admin_only<::Int32IdRequest>("/KyrSrsApi/delete_srs"),
      open<::GetProj4ParamsRequest>("/KyrSrsApi/get_proj4_params", "open: SRS definitions are the server's, read by every user to place what it reads"),
      user_write<::CreateSrsRequest>("/KyrStableSrsApi/CreateSrs", "a user level that writes"),
      open<::SrsIdRequest>("/KyrStableSrsApi/GetSrsById", "open: SRS definitions are the server's, read by every user to place what it reads"),
      open<::Empty>("/KyrStableSrsApi/ListSrs", "open: SRS definitions are the server's, read by every user to place what it reads"),
      // KyrStableFeatureApi
      changes<::ObjectIdRequest>("/KyrStableFeatureApi/DeleteFeature", "write on the feature",
                                 [](const auto& r) { return Demands{on(W, T::Feature, r.id())}; }),
      row<::DownloadFeatureAsSfsRequest>(
          "/KyrStableFeatureApi/DownloadFeatureAsSfs", true, "read on the feature; write with a lock",
          [](const auto& r) { return with_lock_demands(r.with_lock(), r.feature_id()); }, false),
      reads<::GetFeatureAttributeValuesRequest>("/KyrStableFeatureApi/GetFeatureAttributeValues",
                                                "read on the feature",
                                                [](const auto& r) { return Demands{on(R, T::Feature, r.id())}; }),
      reads<::ObjectIdRequest>("/KyrStableFeatureApi/GetFeatureDescription", "read on the feature",
                               [](const auto& r) { return Demands{on(R, T::Feature, r.id())}; }),
      reads<::ObjectIdRequest>("/KyrStableFeatureApi/GetFeatureDescriptionsOfFeatureClass", "read on the class",
                               [](const auto& r) { return Demands{on(R, T::Class, r.id())}; }),
      reads<::GetParentLabelsByRankOfFeaturesRequest>(
          "/KyrStableFeatureApi/GetValuesForAttribute", "read on each feature",
          [](const auto& r) { return on_each(R, T::Feature, r.feature_ids()); }),
      changes<::UpdateFeatureAttributeValuesRequest>("/KyrStableFeatureApi/UpdateFeatureAttributeValues",
                                                     "write on the feature",
                                                     [](const auto& r) { return Demands{on(W, T::Feature, r.id())}; }),
      streamed<::UpdateFeatureFromSfsRequest>("/KyrStableFeatureApi/UpdateFeatureFromSfs", "write on the lock's feature",
                                              [](const auto& m) { return Demands{on_key(W, T::Lock, m.header().lock())}; }),
      streamed<::UploadNewFeatureFromSfsRequest>(
          "/KyrStableFeatureApi/UploadNewFeatureFromSfs", "write on the header's class", [](const auto& m) {
            // The feature does not exist yet, so there is no feature to hold a right on; the class
            // that is to receive it is judged instead, as in create_feature2.
            return Demands{on(W, T::Class, static_cast<std::int64_t>(m.header().target_feature_class_id()))};
          }),
      // KyrCommits, KyrStableCommitsApi
      user_write<::EditCommitMessageRequest>("/KyrCommits/EditCommitMessage",
                                             "a user level that writes (and the commit's author or an admin)"),
      open<::IdRequest>("/KyrCommits/GetCommit", "open: the commit log is server-wide; a commit names no object"),
      reads<::IdRequest>("/KyrCommits/GetLatestVersionForGeometry", "read on the feature",
                         [](const auto& r) { return Demands{on(R, T::Feature, r.id())}; }),
      user_write<::CreateCommitRequest>("/KyrStableCommitsApi/CreateCommit", "a user level that writes"),
      open<::Empty>("/KyrStableCommitsApi/ListCommits", "open: the commit log is server-wide; a commit names no object"),
      reads<::ObjectIdRequest>("/KyrStableCommitsApi/ListCommitsByFeature", "read on the feature",
                               [](const auto& r) { return Demands{on(R, T::Feature, r.id())}; }),
      // KyrStableLockApi
      changes<::AcquireLockRequest>("/KyrStableLockApi/AcquireLock", "write on the feature",
                                    [](const auto& r) { return Demands{on(W, T::Feature, r.id())}; }),
      reads<::CreateCommitRequest>("/KyrStableLockApi/GetFeatureDescriptionForLock", "read on the lock's feature",
                                   [](const auto& r) { return Demands{on_key(R, T::Lock, r.text())}; }),
      reads<::ObjectIdRequest>("/KyrStableLockApi/GetLockInfos", "read on the feature",
                               [](const auto& r) { return Demands{on(R, T::Feature, r.id())}; }),
      changes<::CreateCommitRequest>("/KyrStableLockApi/ReleaseLock",
                                     "write on the lock's feature (and the lock's owner or an admin)",
                                     [](const auto& r) { return Demands{on_key(W, T::Lock, r.text())}; }),
      // KyrLevelOfDetailApi
      changes<::LevelOfDetailRequest>("/KyrLevelOfDetailApi/create_level_of_detail",
                                      "write on the feature, read on its level of detail", [](const auto& r) {
                                        // id is the feature that gets the level of detail and is
                                        // written, second_id the feature that serves as one and is
                                        // only read. Delete asks for the first alone. Swapping the
                                        // two would let a reader of a feature attach something to
                                        // it.
                                        return Demands{on(W, T::Feature, r.id()), on(R, T::Feature, r.second_id())};
                                      }),
      changes<::LevelOfDetailRequest>("/KyrLevelOfDetailApi/delete_level_of_detail", "write on the feature",
                                      [](const auto& r) { return Demands{on(W, T::Feature, r.id())}; }),
      reads<::IdRequest>("/KyrLevelOfDetailApi/get_level_of_details", "read on the feature",
                         [](const auto& r) { return Demands{on(R, T::Feature, r.id())}; }),
      // KyrUserManagement
      admin_only<::AddUserToGroupRequest>("/KyrUserManagement/AddUserToGroup"),
      row<::ChangeUserPasswordRequest>("/KyrUserManagement/ChangeUserPassword", true,
                                       "none (the caller's own password, at any level)",
                                       [](const auto&) { return Demands{}; }, false),
      admin_only<::ChangeUserPasswordAsAdminRequest>("/KyrUserManagement/ChangeUserPasswordAsAdmin"),
      admin_only<::NameRequest>("/KyrUserManagement/CreateGroup"),
      admin_only<::CreateUserRequest>("/KyrUserManagement/CreateUser"),
      open<::Empty>("/KyrUserManagement/CurrentUserInfo", "open: the caller's own"),
      admin_only<::Int32IdRequest>("/KyrUserManagement/DropGroup"),
      admin_only<::Int32IdRequest>("/KyrUserManagement/DropUser"),
      admin_only<::AddUserToGroupRequest>("/KyrUserManagement/DropUserFromGroup"),
      admin_only<::TransferOwnerRequest>("/KyrUserManagement/DropUserKeepData"),
      open<::NameRequest>("/KyrUserManagement/GetGroupByName", "open: users and groups are read by every user to grant rights and choose owners"),
      changes<::GrantRightsOnElementRequest>("/KyrUserManagement/grant_rights_on_element", "own on the target",
                                             [](const auto& r) {
                                               // The demand is built in a variable because on() has
                                               // no parameter for the kind. Own is needed, not
                                               // Write: a user who may edit an object cannot pass
                                               // on rights to it.
                                               Demand d = on(O, T::RightsTarget, r.element().id());
                                               // An id is unique only within its kind of object, so
                                               // element_type has to go along. Without it the
                                               // target with id 5 could be, say, a class or a
                                               // feature, and the right would be looked up on the
                                               // wrong one.
                                               d.kind = r.element().element_type();
                                               return Demands{d};
                                             }),
      reads<::ListRightsOnElementRequest>("/KyrUserManagement/list_rights_on_element", "read on the target",
                                          [](const auto& r) {
                                            // Seeing who has rights on an object takes Read on it,
                                            // while granting or removing them takes Own. The
                                            // target is put together in the same way in the three
                                            // rows and has to stay so, or the list would show
                                            // another object than the one that a grant changes.
                                            Demand d = on(R, T::RightsTarget, r.element().id());
                                            d.kind = r.element().element_type();
                                            return Demands{d};
                                          }),
      open<::Empty>("/KyrUserManagement/ListGroups", "open: users and groups are read by every user to grant rights and choose owners"),
      open<::Int32IdRequest>("/KyrUserManagement/ListGroupsByUser", "open: users and groups are read by every user to grant rights and choose owners"),
      open<::Empty>("/KyrUserManagement/ListUsers", "open: users and groups are read by every user to grant rights and choose owners"),
      open<::Int32IdRequest>("/KyrUserManagement/ListUsersByGroup", "open: users and groups are read by every user to grant rights and choose owners"),
      changes<::RemoveRightsOnElementRequest>("/KyrUserManagement/remove_rights_on_element", "own on the target",
                                              [](const auto& r) {
                                                // Taking rights away asks for the same as granting
                                                // them. The demand is on the object concerned, not
                                                // on the user or group that loses the right.
                                                Demand d = on(O, T::RightsTarget, r.element().id());
                                                d.kind = r.element().element_type();
                                                return Demands{d};
                                              }),
      // KyrWeb
      admin_only<::ChangeWebUserPasswordRequest>("/KyrWeb/ChangeWebUserPassword"),
      admin_only<::CreateWebUserRequest>("/KyrWeb/CreateWebUser"),
      admin_only<::NameRequest>("/KyrWeb/DropWebUser"),
      admin_only<::EditWebUserRequest>("/KyrWeb/EditWebUser"),
      open<::Empty>("/KyrWeb/ListWebAccessLevels", "open: the server's own"),
      open<::Empty>("/KyrWeb/ListWebUsers", "open: web users are named to link them to users (no password is listed)"),
      admin_only<::ResetWebModelRequest>("/KyrWeb/ResetWebModel"),
      // KyrStableUserApi
      open<::UserNameRequest>("/KyrStableUserApi/GetUserByName", "open: users are read by every user to grant rights and choose owners"),
      open<::Empty>("/KyrStableUserApi/ListAllOwners", "open: users are read by every user to grant rights and choose owners"),
      open<::Empty>("/KyrStableUserApi/ListOwners", "open: users are read by every user to grant rights and choose owners"),
  };
}

} // namespace

// The one access to the table, used by both look-ups below. The reference stays valid for the rest
// of the program, and as the vector is const its entries never move, which method_rule() relies on
// when it returns a pointer into it.
const std::vector<MethodRule>& method_rules() {
  // A local static is built at the first call, and C++ makes threads that arrive meanwhile wait
  // until it is complete. Later calls cost no more than a check, although make_rules() creates a
  // long list of function objects.
  static const std::vector<MethodRule> rules = make_rules();
  return rules;
}

// Puts the right that sifts a list's entries into words. No value gives an empty text, which means
// that the method is not described as a list. The views returned point to string literals, so they
// may be kept.
std::string_view listed_by_text(std::optional<ListedBy> by) {
  if (!by) return {};
  // There is no default case, so that a compiler with switch warnings turned on reports a ListedBy
  // value added without a text.
  switch (*by) {
  case ListedBy::Class: return "read on its class";
  case ListedBy::Feature: return "read on its feature";
  case ListedBy::LinkTarget: return "read on its link's target";
  case ListedBy::Element: return "read on it as an element";
  case ListedBy::ModelProperty: return "read on it as a model property";
  case ListedBy::Ownership: return "the caller's own (an admin: all)";
  }
  // Reached only by a value outside the cases above. It must stay, since a function that runs off
  // its end without returning a value has undefined behaviour.
  return {};
}

// Finds a method's rule, or returns null when the table has none, so the caller has to check the
// result before using it. The name must be the full path with its leading slash, such as
// "/KyrDiva/RenameElement".
const MethodRule* method_rule(std::string_view method) {
  const auto& rules = method_rules();
  // An exact comparison, upper and lower case included, which matters because the services mix
  // styles like create_feature2 and CreateElement. The search goes through the table from the top,
  // so if a path were entered twice the first entry would count.
  auto it = std::find_if(rules.begin(), rules.end(), [&](const MethodRule& r) { return r.method == method; });
  // `&*it` turns the iterator into a plain pointer to the entry inside the static table. The
  // caller does not own it and must not delete it.
  return it == rules.end() ? nullptr : &*it;
}

} // namespace kyr_storage_server::services

namespace kyr_storage_server {

// A plain description of the table for code outside the services namespace, in the table's order.
// It leaves out the functions, so it can show which rights a method is said to need but cannot
// work out the demands of a request. The texts are copied into strings of their own, and a new
// vector is built at each call.
std::vector<MethodRight> method_rights() {
  std::vector<MethodRight> out;
  for (const auto& r : services::method_rules())
    out.push_back(MethodRight{std::string(r.method), r.request, r.changes, static_cast<bool>(r.names), std::string(r.text),
                              r.kind == services::RowKind::Open, std::string(services::listed_by_text(r.lists))});
  return out;
}

} // namespace kyr_storage_server
