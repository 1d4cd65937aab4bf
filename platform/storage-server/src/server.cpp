#include "kyr_storage_server/server.hpp"

#include <vector>

#include <grpc/grpc.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>

#include "services/colour_services.hpp"
#include "services/feature_class_service.hpp"
#include "services/feature_download_service.hpp"
#include "services/feature_service.hpp"
#include "services/hull_service.hpp"
#include "services/intersection_service.hpp"
#include "services/network_service.hpp"
#include "services/property_service.hpp"
#include "services/srs_service.hpp"
#include "services/area_test.hpp"
#include "services/stable_services.hpp"
#include "services/admin_services.hpp"
#include "services/gated_service.hpp"
#include "services/rights_gate.hpp"

namespace kyr_storage_server {

struct StorageServer::Impl {
  ServerState state;
  DownloadStore downloads;
  StableStore stable;
  AdminStore admin;
  GeometryStore geometries;
  ColourStore colours;
  services::UnimplementedMethods unimplemented;
  std::vector<services::Implementation> services; // never registered: their gated services are
  std::unique_ptr<services::RightsGate> gate;      // outlives the server, whose calls use it
  std::vector<std::unique_ptr<grpc::Service>> gated;
  std::unique_ptr<grpc::Server> server;
  int port = 0;
  bool tls = false;
};

namespace {

/// A copy of a stable feature into class `to`: a new stored feature, its attribute values under
/// the copied attributes' ids (`ids`: old attribute id to new). Called under the store's lock.
void copy_feature(ServerState& state, StableStore& store, StableFeature f, std::int64_t to,
                  const std::map<std::int64_t, std::int64_t>& ids) {
  const StoredFeature stored =
      state.add_feature(f.description.name(), to, f.description.type(), 0, state.feature_messages(f.description.id()));
  f.description.set_id(stored.id);
  f.description.set_feature_class_id(to);
  f.description.set_feature_is_linked(false);
  std::map<std::int64_t, ::AttributeValue> values;
  for (auto& [attribute, value] : f.attribute_values)
    if (auto copied = ids.find(attribute); copied != ids.end()) values[copied->second] = value;
  f.attribute_values = std::move(values);
  store.features[stored.id] = std::move(f);
}

/// The feature class service and its views of the other stores: the owners' names, the SRS
/// definitions, the access rights, and the copies of a class's features into a snapshot or of a
/// selection into another class. The admin store learns the owner of a right's target from it.
std::unique_ptr<services::FeatureClassService> feature_class_service(ServerState& state, AdminStore& admin,
                                                                     StableStore& stable) {
  auto classes = std::make_unique<services::FeatureClassService>(state);
  classes->set_owner_noted([&admin](std::int32_t id) { admin.note_owner(id); });
  classes->set_owner_names([&admin](std::int32_t id) -> std::optional<std::string> {
    std::lock_guard lock(admin.mutex);
    for (const auto& u : admin.users)
      if (u.id == id) return u.name;
    for (const auto& g : admin.groups)
      if (g.id == id) return g.name;
    return std::nullopt;
  });
  classes->set_srs_lookup([&store = stable](std::int32_t id) -> std::optional<::SrsDefinition> {
    std::lock_guard lock(store.mutex);
    auto it = store.srs.find(id);
    if (it == store.srs.end()) return std::nullopt;
    return it->second;
  });
  // Rights on classes, elements and model properties: admins, the owner and the owning group's
  // members hold every right; others what was granted to them or their groups.
  classes->set_access([&admin](const std::string& user, int kind, std::int64_t target, std::int32_t owner) {
    std::lock_guard lock(admin.mutex);
    return admin.level_on(user, kind, target, owner);
  });
  admin.target_owner = [&classes = *classes, &store = stable](int kind, std::int64_t id) -> std::optional<std::int32_t> {
    if (kind == 0) {
      if (auto fc = classes.description(id)) return fc->owner().id();
      return std::nullopt;
    }
    return services::right_target_owner(store, kind, id);
  };
  admin.owner_data_dropped = [&classes = *classes](std::int32_t owner) { classes.drop_classes_of_owner(owner); };
  classes->set_snapshot_copy([&state, &store = stable](std::int64_t from, std::int64_t to,
                                                       const std::map<std::int64_t, std::int64_t>& ids) {
    std::lock_guard lock(store.mutex);
    std::vector<StableFeature> copies;
    for (const auto& [id, f] : store.features)
      if (f.description.feature_class_id() == from) copies.push_back(f);
    for (auto& f : copies) copy_feature(state, store, std::move(f), to, ids);
  });
  classes->set_selection_copy([&state, &store = stable](std::int64_t from, std::int64_t to,
                                                        const std::map<std::int64_t, std::int64_t>& ids,
                                                        const std::vector<std::int64_t>& selected,
                                                        const ::AreaLimiter* area) {
    std::lock_guard lock(store.mutex);
    std::vector<std::int64_t> rejected;
    for (const std::int64_t id : selected) {
      auto it = store.features.find(id);
      if (it == store.features.end()) continue;
      if (it->second.description.feature_class_id() != from || (area && !services::passes_area(it->second.description, *area))) {
        rejected.push_back(id);
        continue;
      }
      copy_feature(state, store, it->second, to, ids);
    }
    return rejected;
  });
  return classes;
}

} // namespace

StorageServer::StorageServer() : impl_(std::make_unique<Impl>()) {}

StorageServer::~StorageServer() { shutdown(); }

std::unique_ptr<StorageServer> StorageServer::start(const ServerOptions& options,
                                                    std::string* error) {
  std::unique_ptr<StorageServer> self(new StorageServer());
  Impl& impl = *self->impl_;

  std::shared_ptr<grpc::ServerCredentials> credentials;
  if (options.cert_pem.empty() && options.key_pem.empty()) {
    credentials = grpc::InsecureServerCredentials();
  } else {
    grpc::SslServerCredentialsOptions ssl;
    ssl.pem_key_cert_pairs.push_back({options.key_pem, options.cert_pem});
    credentials = grpc::SslServerCredentials(ssl);
    impl.tls = true;
  }

  for (const auto& [name, password] : options.users) impl.state.add_user(name, password);
  // One store of users: the user service's. The users given at start join it now as admins, in
  // name order; the stable user service answers from the same rows, and the rights gate refuses
  // any name it does not hold.
  {
    std::scoped_lock lock(impl.admin.mutex, impl.stable.mutex);
    impl.admin.join_users(impl.state.user_names(), impl.stable);
  }
  impl.stable.owner_list = [&admin = impl.admin] {
    std::lock_guard lock(admin.mutex);
    std::vector<::User> out;
    for (const auto& u : admin.users) {
      ::User m;
      m.set_id(u.id);
      m.set_name(u.name);
      m.set_right(static_cast<::AccessLevel>(u.level));
      out.push_back(std::move(m));
    }
    return out;
  };
  impl.stable.feature_deleted = [&impl](std::int64_t id) {
    impl.downloads.erase_feature(id);
    impl.geometries.erase(id);
    std::lock_guard lock(impl.admin.mutex);
    std::erase_if(impl.admin.levels_of_detail, [&](const auto& l) { return l.first == id || l.second == id; });
    std::erase_if(impl.admin.tasks, [&](const ::TaskInfo& t) {
      return t.payload().has_calculate_hull() && t.payload().calculate_hull().geometry_id() == id;
    });
  };
  impl.stable.owner_seed = [&admin = impl.admin](std::int32_t id, std::string name, int right) {
    std::lock_guard lock(admin.mutex);
    std::erase_if(admin.users, [&](const AdminUser& u) { return u.id == id || u.name == name; });
    admin.users.push_back(AdminUser{id, std::move(name), right});
  };
  impl.state.set_server_version(options.server_version);
  impl.state.recorder.set_limit(options.record_calls);

  // One object per service; each later service adds its line here.
  auto classes = feature_class_service(impl.state, impl.admin, impl.stable);
  impl.gate = std::make_unique<services::RightsGate>(impl.state, *classes, impl.stable, impl.admin);
  impl.gate->set_colours(&impl.colours);
  impl.state.set_call_admission([&gate = *impl.gate](const void* call) { return gate.admission(call); });
  impl.state.set_list_check([&gate = *impl.gate](const void* call, ListedBy by) { return gate.list(call, by); });
  const services::StableContext stable{impl.state, impl.stable, *classes};
  classes->set_deletion_check([stable](std::int64_t id) { return services::class_deletion_refusal(stable, id); });
  using services::implementation;
  // KyrFeatureApi is served by two objects: the downloads and textures, and the rest.
  impl.services.push_back(implementation<::KyrFeatureApi>(std::make_unique<services::FeatureService>(stable),
                                                          [](std::string_view m) { return !services::is_download_method(m); }));
  impl.services.push_back(implementation<::KyrFeatureApi>(
      std::make_unique<services::FeatureDownloadService>(impl.state, impl.downloads, stable), services::is_download_method));
  // The services beside the stable ones check the caller's right on each feature they touch.
  const auto check_feature = [stable](std::int64_t id, int level) { return services::feature_access(stable, id, level); };
  impl.services.push_back(
      implementation<::KyrGeometryHullApi>(std::make_unique<services::HullService>(impl.state, impl.geometries, impl.stable)));
  impl.services.push_back(implementation<::KyrNetworkApi>(std::make_unique<services::NetworkService>(impl.state)));
  impl.services.push_back(implementation<::KyrFeatureClassApi>(std::move(classes)));
  impl.services.push_back(implementation<::KyrStableCommitsApi>(std::make_unique<services::StableCommitsService>(stable)));
  impl.services.push_back(implementation<::KyrStableUserApi>(std::make_unique<services::StableUserService>(stable)));
  impl.services.push_back(implementation<::KyrStableLockApi>(std::make_unique<services::StableLockService>(stable)));
  impl.services.push_back(implementation<::KyrStableSrsApi>(std::make_unique<services::StableSrsService>(stable)));
  impl.services.push_back(
      implementation<::KyrStableFeatureClassApi>(std::make_unique<services::StableFeatureClassService>(stable)));
  impl.services.push_back(implementation<::KyrStableDivaApi>(std::make_unique<services::StableDivaService>(stable)));
  impl.services.push_back(implementation<::KyrDiva>(std::make_unique<services::DivaService>(stable)));
  impl.services.push_back(implementation<::KyrStableDataTableApi>(std::make_unique<services::StableDataTableService>(stable)));
  impl.services.push_back(implementation<::KyrStableFeatureApi>(std::make_unique<services::StableFeatureService>(stable)));
  services::add_admin_services(impl.services, {impl.state, impl.stable, impl.admin});
  impl.services.push_back(implementation<::KyrSrsApi>(std::make_unique<services::SrsService>(stable)));
  auto properties = std::make_unique<services::PropertyService>(impl.state, impl.geometries, impl.stable);
  properties->set_feature_access(check_feature);
  impl.services.push_back(implementation<::KyrPropertyApi>(std::move(properties)));
  auto intersections = std::make_unique<services::IntersectionService>(impl.state, impl.geometries, impl.stable);
  intersections->set_feature_access(check_feature);
  impl.services.push_back(implementation<::KyrIntersectionApi>(std::move(intersections)));
  impl.services.push_back(
      implementation<::KyrColormaps>(std::make_unique<services::ColormapService>(impl.state, impl.colours, impl.geometries)));
  impl.services.push_back(
      implementation<::KyrDynamicColorScales>(std::make_unique<services::DynamicColorScaleService>(impl.state, impl.colours)));
  impl.services.push_back(
      implementation<::KyrColorSchemeApi>(std::make_unique<services::ColorSchemeService>(impl.state, impl.colours)));
  // Every method is registered through the rights gate, which judges each call before its
  // handler runs.
  impl.gated = services::gated_services(impl.state, *impl.gate, impl.services);

  grpc::ServerBuilder builder;
  builder.AddListeningPort("127.0.0.1:" + std::to_string(options.port), credentials, &impl.port);
  builder.SetMaxReceiveMessageSize(-1);
  // Clients ping while their calls are open to find a silent server: accept pings at any rate,
  // with or without calls, instead of answering them with GOAWAY ("too_many_pings").
  builder.AddChannelArgument(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 0);
  builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, 0);
  if (!options.growing_windows) builder.AddChannelArgument(GRPC_ARG_HTTP2_BDP_PROBE, 0);
  for (auto& s : impl.gated) builder.RegisterService(s.get());
  // The gate's interceptor holds back the answer of a list until its handler has named its
  // row's filter.
  std::vector<std::unique_ptr<grpc::experimental::ServerInterceptorFactoryInterface>> interceptors;
  interceptors.push_back(impl.gate->interceptors());
  builder.experimental().SetInterceptorCreators(std::move(interceptors));
  builder.RegisterCallbackGenericService(&impl.unimplemented);
  impl.server = builder.BuildAndStart();
  if (!impl.server || impl.port == 0) {
    if (error) *error = "cannot listen on 127.0.0.1:" + std::to_string(options.port);
    return nullptr;
  }
  return self;
}

int StorageServer::port() const { return impl_->port; }

std::string StorageServer::address() const { return "127.0.0.1:" + std::to_string(impl_->port); }

bool StorageServer::uses_tls() const { return impl_->tls; }

ServerState& StorageServer::state() { return impl_->state; }

DownloadStore& StorageServer::downloads() { return impl_->downloads; }

StableStore& StorageServer::stable() { return impl_->stable; }

AdminStore& StorageServer::admin() { return impl_->admin; }
GeometryStore& StorageServer::geometries() { return impl_->geometries; }
ColourStore& StorageServer::colours() { return impl_->colours; }

std::size_t StorageServer::held_records() const {
  const Impl& impl = *impl_;
  std::size_t n = impl.state.features().size() + impl.state.updates().size() + impl.state.hulls().size();
  {
    std::lock_guard lock(impl.stable.mutex);
    n += impl.stable.features.size() + impl.stable.commits_by_feature.size() + impl.stable.lock_list.size() +
         impl.stable.attribute_versions.size();
  }
  return n;
}

void StorageServer::shutdown() {
  if (!impl_ || !impl_->server) return;
  impl_->state.resume_reading(); // paused readers must not hold the shutdown up
  impl_->server->Shutdown();
  impl_->server->Wait();
  impl_->server.reset();
}

void StorageServer::wait() {
  if (impl_ && impl_->server) impl_->server->Wait();
}

} // namespace kyr_storage_server
