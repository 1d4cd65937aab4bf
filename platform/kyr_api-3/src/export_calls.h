#pragma once
// The one place where the connection meets the exported C interface of kyr3_api: arguments are
// encoded into their own buffers, the export is called, the result envelope is decoded into the
// expected record (or its error into a member of the exception family) and the buffer released.
//
//   auto classes = exportCall<std::vector<Abi>>("ListFeatureClasses", zelo_list_feature_classes, stable);
//   exportCall<void>("DeleteFeatureClass", zelo_delete_feature_class2, full, std::int64_t{id});
//
// Each argument's C++ type must be the one the export decodes (see the export's operation).

#include "kyr_api-3/call_group.h"
#include "kyr_api-3/call_watch.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/records.h"

#include "kyr3_api.h"
#include "kyr3_api/api_error.hpp"
#include "kyr3_api/reader_warnings.hpp"
#include "kyr_helper/codec.hpp"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace KYR::ClientUtils::exports {

using Bytes = std::vector<std::uint8_t>;

template <typename T>
Bytes encodeArgument(const T& value) {
    Bytes out;
    kyr_helper::codec::Writer writer(out);
    kyr_helper::codec::encode(writer, value);
    return out;
}

/// A link of the model tree as the exports describe it.
LinkAdjacency linkFromWire(const kyr3_api::NodeLinkAbi& link);

/// Throws the member of the exception family that the error's kind maps to; the message names
/// the operation. A refusal that names the links still referring to a node carries them.
[[noreturn]] void throwApiError(std::string_view operation, const kyr3_api::ApiError& error);

/// Copies the envelope that an export handed over and releases its buffer.
Bytes takeEnvelope(std::string_view operation, std::size_t length, std::uint8_t* buffer);

/// Hands the warnings of the readers of a call on: each goes to the console (and so to the log
/// panel and to the collectors of the job that made the call), and to the innermost
/// `CollectReaderWarnings` of the calling thread.
void reportReaderWarnings(const std::vector<kyr3_api::ReaderWarningAbi>& warnings);

/// While it lives, a reader warning that the calling thread has told to the console since `told`
/// was last cleared is not told there again (it still reaches the `CollectReaderWarnings`): the
/// listings of one file for several geometry types each give the file's warnings. Scopes nest;
/// the innermost decides.
class TellReaderWarningsOnce {
public:
    explicit TellReaderWarningsOnce(std::set<std::string>& told);
    ~TellReaderWarningsOnce();
    TellReaderWarningsOnce(const TellReaderWarningsOnce&) = delete;
    TellReaderWarningsOnce& operator=(const TellReaderWarningsOnce&) = delete;

private:
    friend void reportReaderWarnings(const std::vector<kyr3_api::ReaderWarningAbi>& warnings);
    TellReaderWarningsOnce* m_previous;
    std::set<std::string>& m_told;
};

/// Keeps the reader warnings of the export calls that the calling thread makes while it lives,
/// for the record the calls' caller returns (an uploaded feature, a file's geometries). Scopes
/// nest; the innermost keeps.
class CollectReaderWarnings {
public:
    CollectReaderWarnings();
    ~CollectReaderWarnings();
    CollectReaderWarnings(const CollectReaderWarnings&) = delete;
    CollectReaderWarnings& operator=(const CollectReaderWarnings&) = delete;
    /// The messages kept so far, in the order they came.
    const std::vector<std::string>& warnings() const { return m_warnings; }

private:
    friend void reportReaderWarnings(const std::vector<kyr3_api::ReaderWarningAbi>& warnings);
    CollectReaderWarnings* m_previous;
    std::vector<std::string> m_warnings;
};

/// The value of an envelope (after its tag) as `R`, or the thrown error of its error side. The
/// reader warnings that follow either are reported (reportReaderWarnings) before the value is
/// returned or the error thrown.
template <typename R>
R decodeEnvelope(std::string_view operation, const Bytes& envelope) {
    kyr_helper::codec::Reader reader(envelope.data(), envelope.size());
    const auto tag = kyr_helper::codec::read_index(reader, 2);
    if (!tag) throw exceptions::KYRRuntimeException(std::string(operation) + ": the reply could not be read.", 1);
    const auto warningsAfter = [&](const char* unreadable) {
        auto warnings = kyr3_api::read_reader_warnings(reader);
        if (!warnings) throw exceptions::KYRRuntimeException(std::string(operation) + unreadable, 1);
        reportReaderWarnings(*warnings);
    };
    if (*tag == 1) {
        auto error = kyr_helper::codec::decode<kyr3_api::ApiError>(reader);
        if (!error) throw exceptions::KYRRuntimeException(std::string(operation) + ": the error could not be read.", 1);
        warningsAfter(": the error could not be read.");
        throwApiError(operation, *error);
    }
    if constexpr (std::is_void_v<R>) {
        warningsAfter(": the reply has unexpected data.");
        return;
    } else {
        auto value = kyr_helper::codec::decode<R>(reader);
        if (!value) throw exceptions::KYRRuntimeException(std::string(operation) + ": the reply could not be read.", 1);
        warningsAfter(": the reply could not be read.");
        return std::move(*value);
    }
}

/// Counts the client handles alive, for `handlesInUse`.
void countHandle(int change);

/// The client handles of the process that `closeAllClients` reaches.
class ClosableClient {
public:
    /// Frees the handle held now and any later one at once (see SharedClient::close).
    virtual void close() = 0;

protected:
    ClosableClient() = default;
    ~ClosableClient() = default;
    /// Joins and leaves the clients of the process; a client joins once it is whole and leaves
    /// before any of it goes.
    static void enlist(ClosableClient* client);
    static void delist(ClosableClient* client);
};

/// Closes every client handle of the process (`ClosableClient::close`): at the end of the
/// program, so that the calls still waiting for the server end at once instead of holding up the
/// pools' drain for the call bound.
void closeAllClients();

/// A client handle with shared owners: the connection holds it while it is connected, and each
/// call on it holds it until the call ends, so that a handle let go of under a running call (a
/// wait given up) is freed when that call ends, by whichever thread ends it. Read and replaced
/// under its own lock: a call on one thread may start while another thread disconnects.
template <typename Handle>
class SharedClient final : public ClosableClient {
public:
    using Free = void (*)(Handle*);
    explicit SharedClient(Free free) : m_free(free) { enlist(this); }
    ~SharedClient() { delist(this); }
    SharedClient(const SharedClient&) = delete;
    SharedClient& operator=(const SharedClient&) = delete;

    /// Takes `handle` (null for none) in place of the one held, which is freed once its last call
    /// ends. On a closed client the handle is freed at once instead.
    void reset(Handle* handle = nullptr) {
        Owner owner = own(handle);
        std::unique_lock lock(m_mutex);
        if (m_closed) {
            lock.unlock();
            owner.freeNow();
            return;
        }
        std::swap(m_handle, owner);
    }
    /// Frees the handle held now, although calls still run on it: the library cancels them, so
    /// that they end at once with an error. From now on the client holds no handle (its calls fail
    /// as on a closed connection), and a handle it is given is freed at once.
    void close() override {
        Owner owner;
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
            std::swap(m_handle, owner);
        }
        owner.freeNow();
    }
    /// A share of the handle held, null when none.
    std::shared_ptr<Handle> share() const {
        std::lock_guard lock(m_mutex);
        return m_handle.handle;
    }
    bool held() const { return share() != nullptr; }

private:
    /// A handle and whether it was freed already: by its last share, or early by `close`.
    struct Owner {
        std::shared_ptr<Handle> handle;
        std::shared_ptr<std::atomic<bool>> freed;
        Free free = nullptr;
        static void freeOnce(Free free, std::atomic<bool>& freed, Handle* h) {
            if (freed.exchange(true)) return;
            free(h);
            countHandle(-1);
        }
        void freeNow() {
            if (handle) freeOnce(free, *freed, handle.get());
            handle.reset();
        }
    };
    Owner own(Handle* handle) const {
        Owner owner;
        owner.free = m_free;
        if (handle == nullptr) return owner;
        countHandle(1);
        owner.freed = std::make_shared<std::atomic<bool>>(false);
        owner.handle.reset(handle, [free = m_free, freed = owner.freed](Handle* h) { Owner::freeOnce(free, *freed, h); });
        return owner;
    }

    Free m_free;
    mutable std::mutex m_mutex;
    Owner m_handle;
    bool m_closed = false;
};

/// Makes `group` (null: none) the library's group of the calling thread's calls while it lives.
class InGroup {
public:
    explicit InGroup(const CallGroup* group) : m_set(group != nullptr) {
        if (m_set) kyrr_set_thread_call_group(group->handle());
    }
    ~InGroup() {
        if (m_set) kyrr_set_thread_call_group(nullptr);
    }
    InGroup(const InGroup&) = delete;
    InGroup& operator=(const InGroup&) = delete;

private:
    bool m_set;
};

/// Calls an export on a client handle (`NoConnection` for none) with the arguments in parameter
/// order, on the calling thread, without telling the thread's watch: for the calls that only set
/// a flag of the client and never wait for the server. Else as `exportCall`.
template <typename R, typename Handle, typename Export, typename... Args>
R unwatchedExportCall(std::string_view operation, Export function, const SharedClient<Handle>& client,
                      const Args&... args) {
    std::shared_ptr<Handle> handle = client.share();
    if (handle == nullptr) {
        throw exceptions::NoConnection(std::string(operation) + ": the connection is closed.", 1);
    }
    struct Job {
        std::shared_ptr<Handle> handle;
        std::array<Bytes, sizeof...(Args)> buffers;
        Bytes envelope;
        std::exception_ptr error;
    };
    auto job = std::make_shared<Job>(Job{std::move(handle), {encodeArgument(args)...}, {}, {}});
    auto run = [job, function, name = std::string(operation), group = callGroupOfThisThread()] {
        try {
            const InGroup inGroup(group.get());
            std::uint8_t* out = nullptr;
            const std::size_t length = [&]<std::size_t... I>(std::index_sequence<I...>) {
                // Each argument is passed as its address and its length, in parameter order.
                return std::apply(function, std::tuple_cat(std::make_tuple(job->handle.get()),
                                                           std::make_tuple(job->buffers[I].data(), job->buffers[I].size())...,
                                                           std::make_tuple(&out)));
            }(std::index_sequence_for<Args...>{});
            job->envelope = takeEnvelope(name, length, out);
        } catch (...) {
            job->error = std::current_exception();
        }
    };
    run();
    try {
        if (job->error) std::rethrow_exception(job->error);
        return decodeEnvelope<R>(operation, job->envelope);
    } catch (const exceptions::MayHaveBeenCarriedOut&) {
        throw;  // the server may have done it: told as it is, also when the work was stopped
    } catch (...) {
        // A call of stopped work failed because it was cancelled (or did not matter any more).
        stoppedIfCallGroupCancelled();
        throw;
    }
}

/// Calls an export on a client handle (`NoConnection` for none) with the arguments in parameter
/// order, on the calling thread, told first to the thread's watch (call_watch.h). The call
/// belongs to the calling thread's call group (call_group.h); a failure of a call whose group was
/// cancelled is the group's stop. The arguments, the reply and a share of the handle belong to
/// the call, so that a connection closed under it frees its client once the call has ended.
template <typename R, typename Handle, typename Export, typename... Args>
R exportCall(std::string_view operation, Export function, const SharedClient<Handle>& client, const Args&... args) {
    if (const CallWatch* watch = callWatchOfThisThread()) (*watch)(operation);
    return unwatchedExportCall<R>(operation, function, client, args...);
}

}  // namespace KYR::ClientUtils::exports
