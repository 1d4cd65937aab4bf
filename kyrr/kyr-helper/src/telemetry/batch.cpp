// The batching span processor (its loop on a telemetry worker of its own) and the redacting
// wrapper of the console sink.

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

#include <fmt/format.h>

#include "kyr_helper/telemetry.hpp"
#include "state.hpp"

namespace kyr_helper::telemetry {

namespace detail {
std::atomic<int> g_exporters_alive{0};
}

namespace {

// Queues finished spans under one mutex and exports them in batches from a loop on the worker.
// wake_ calls the loop; done_ tells flush and the destructor about its progress.
class BatchSink final : public tracing::Sink {
public:
  BatchSink(std::unique_ptr<SpanExporter> exporter, BatchOptions options)
      : exporter_(std::move(exporter)), options_(options) {
    // With a batch size of 0 the loop would take no spans from a filled queue and never finish
    // draining it.
    if (options_.max_batch == 0) options_.max_batch = 1;
    detail::g_exporters_alive.fetch_add(1);
  }

  // Runs the sink's loop on `worker` from now on; false when the worker serves a sink already.
  bool attach(std::shared_ptr<TelemetryWorker> worker) {
    // The loop uses this sink through a plain pointer, which is why the destructor has to wait for
    // it to end.
    if (!worker->run([this] { run(); })) return false;
    worker_ = std::move(worker);
    return true;
  }

  ~BatchSink() override {
    std::unique_lock lock(mutex_);
    if (!worker_) thread_done_ = true; // never attached: no loop to wait for
    stop_ = true;
    wake_.notify_all();
    // The loop exports what is queued and ends; the worker outlives it (this sink owns it).
    done_.wait(lock, [&] { return thread_done_; });
    lock.unlock();
    detail::g_exporters_alive.fetch_sub(1);
  }

  void on_event(const tracing::EventRecord&) override {}

  void on_span_end(const tracing::SpanRecord& span) override {
    // Redacted before queueing, so the queue holds no raw text, and outside the lock, so other
    // threads are not held up.
    auto redacted = redact_span(span);
    bool full = false;
    {
      std::lock_guard lock(mutex_);
      // A full queue drops the new span instead of blocking the caller; the loop later prints how
      // many were lost.
      if (stop_ || queue_.size() >= options_.max_queue) {
        ++dropped_;
        return;
      }
      queue_.push_back(std::move(redacted));
      full = queue_.size() >= options_.max_batch;
    }
    if (full) wake_.notify_all();
  }

  void flush() override {
    std::unique_lock lock(mutex_);
    const auto ticket = ++flush_requested_;
    wake_.notify_all();
    // Each flush waits for its own ticket. If two callers hold tickets 1 and 2 when the loop reads
    // the counter, one pass sets flush_done_ to 2 and releases both. thread_done_ ends the wait
    // once no loop is left to answer.
    done_.wait(lock, [&] { return flush_done_ >= ticket || thread_done_; });
  }

private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait_for(lock, options_.delay, [&] {
        return stop_ || flush_requested_ > flush_done_ || queue_.size() >= options_.max_batch;
      });
      // Both values are read before draining. A flush or stop that arrives during an export is not
      // marked as done by this pass; it makes the next wait return at once and gets a pass of its
      // own.
      const auto ticket = flush_requested_;
      const bool stopping = stop_;
      // Export in batches until the queue is empty (a timeout exports a partial batch too).
      while (!queue_.empty()) {
        std::vector<tracing::SpanRecord> batch;
        const auto n = std::min(queue_.size(), options_.max_batch);
        batch.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
          batch.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
        // Exporting without the lock lets spans keep arriving while the exporter is busy. A failed
        // batch is printed and not queued again.
        lock.unlock();
        if (auto st = exporter_->export_batch(batch); !st)
          std::fprintf(stderr, "OpenTelemetry trace error occurred. %s\n", st.error().chain().c_str());
        lock.lock();
      }
      if (dropped_ > 0) {
        std::fprintf(stderr, "OpenTelemetry trace error occurred. %zu spans dropped: queue full\n", dropped_);
        dropped_ = 0;
      }
      flush_done_ = ticket;
      done_.notify_all();
      if (stopping) break;
    }
    thread_done_ = true;
    done_.notify_all();
  }

  std::unique_ptr<SpanExporter> exporter_;
  BatchOptions options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<tracing::SpanRecord> queue_;
  std::size_t dropped_ = 0;
  std::uint64_t flush_requested_ = 0;
  std::uint64_t flush_done_ = 0;
  bool stop_ = false;
  bool thread_done_ = false;
  // Null until attach succeeds, which the destructor takes to mean that no loop was started.
  std::shared_ptr<TelemetryWorker> worker_;
};

class RedactingSink final : public tracing::Sink {
public:
  explicit RedactingSink(std::shared_ptr<tracing::Sink> inner) : inner_(std::move(inner)) {}
  void on_event(const tracing::EventRecord& event) override {
    // The incoming record is const, so the message is replaced in a copy and the inner sink gets
    // only that.
    auto copy = event;
    copy.message = redact_text(event.message);
    inner_->on_event(copy);
  }
  void on_span_end(const tracing::SpanRecord& span) override { inner_->on_span_end(redact_span(span)); }
  void flush() override { inner_->flush(); }

private:
  std::shared_ptr<tracing::Sink> inner_;
};

} // namespace

Result<std::shared_ptr<tracing::Sink>> make_batch_sink(std::unique_ptr<SpanExporter> exporter, BatchOptions options,
                                                       std::shared_ptr<TelemetryWorker> worker) {
  auto sink = std::make_shared<BatchSink>(std::move(exporter), options);
  // A worker serves one sink, so a missing or busy one is replaced by a new worker, which has no
  // sink yet. If that cannot start, the unattached sink is destroyed without waiting.
  if (!worker || !sink->attach(std::move(worker))) {
    KYR_TRY(auto own, TelemetryWorker::start());
    sink->attach(std::move(own));
  }
  return std::shared_ptr<tracing::Sink>(std::move(sink));
}

std::shared_ptr<tracing::Sink> make_redacting_sink(std::shared_ptr<tracing::Sink> inner) {
  return std::make_shared<RedactingSink>(std::move(inner));
}

} // namespace kyr_helper::telemetry
