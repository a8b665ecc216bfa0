#pragma once
// Owners of the engine's handles and of the Arrow structs it fills: each releases what it holds
// exactly once, on every path, and none can be copied.

#include <string>
#include <utility>

#include "bi/engine/duckdb_capi.hpp"

namespace vx::bi {

// A handle released by `Destroy(&handle)` when non-null.
template <class H, void (*Destroy)(H*)>
class Owned {
 public:
  Owned() = default;
  explicit Owned(H h) : h_(h) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~Owned() { reset(); }
  void reset() {
    if (h_) Destroy(&h_);
    h_ = nullptr;
  }
  H get() const { return h_; }
  H* out() {
    reset();
    return &h_;
  }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  H h_ = nullptr;
};

using ConfigHandle = Owned<duckdb_config, duckdb_destroy_config>;
using PreparedHandle = Owned<duckdb_prepared_statement, duckdb_destroy_prepare>;
using PendingHandle = Owned<duckdb_pending_result, duckdb_destroy_pending>;
using ExtractedHandle = Owned<duckdb_extracted_statements, duckdb_destroy_extracted>;
using LogicalTypeHandle = Owned<duckdb_logical_type, duckdb_destroy_logical_type>;
using ChunkHandle = Owned<duckdb_data_chunk, duckdb_destroy_data_chunk>;
using ArrowOptionsHandle = Owned<duckdb_arrow_options, duckdb_destroy_arrow_options>;
using ErrorDataHandle = Owned<duckdb_error_data, duckdb_destroy_error_data>;

// A result: duckdb_destroy_result is due after every duckdb_query / execute, success or failure.
class ResultHandle {
 public:
  ResultHandle() = default;
  ResultHandle(ResultHandle&& o) noexcept : r_(o.r_), live_(o.live_) {
    o.r_ = {};
    o.live_ = false;
  }
  ResultHandle(const ResultHandle&) = delete;
  ResultHandle& operator=(const ResultHandle&) = delete;
  ~ResultHandle() { reset(); }
  void reset() {
    if (live_) duckdb_destroy_result(&r_);
    r_ = {};
    live_ = false;
  }
  // The slot to hand to the engine; the result is destroyed later whatever the call answered.
  duckdb_result* out() {
    reset();
    live_ = true;
    return &r_;
  }
  duckdb_result* get() { return &r_; }
  // The engine's error text, empty when there is none.
  std::string error() {
    const char* e = live_ ? duckdb_result_error(&r_) : nullptr;
    return e ? std::string(e) : std::string();
  }
  bool has_error() { return live_ && duckdb_result_error(&r_) != nullptr; }

 private:
  duckdb_result r_{};
  bool live_ = false;
};

// A text the engine allocated (duckdb_free).
class EngineText {
 public:
  explicit EngineText(const char* p) : p_(p) {}
  EngineText(const EngineText&) = delete;
  EngineText& operator=(const EngineText&) = delete;
  ~EngineText() {
    if (p_) duckdb_free(const_cast<char*>(p_));
  }
  std::string str() const { return p_ ? std::string(p_) : std::string(); }

 private:
  const char* p_;
};

// Arrow structs: released through their own release callback, once.
class ArrowSchemaOwner {
 public:
  ArrowSchemaOwner() = default;
  ArrowSchemaOwner(const ArrowSchemaOwner&) = delete;
  ArrowSchemaOwner& operator=(const ArrowSchemaOwner&) = delete;
  ~ArrowSchemaOwner() { reset(); }
  void reset() {
    if (s_.release) s_.release(&s_);
    s_ = {};
  }
  ArrowSchema* out() {
    reset();
    return &s_;
  }
  const ArrowSchema& get() const { return s_; }

 private:
  ArrowSchema s_{};
};

class ArrowArrayOwner {
 public:
  ArrowArrayOwner() = default;
  ArrowArrayOwner(const ArrowArrayOwner&) = delete;
  ArrowArrayOwner& operator=(const ArrowArrayOwner&) = delete;
  ~ArrowArrayOwner() { reset(); }
  void reset() {
    if (a_.release) a_.release(&a_);
    a_ = {};
  }
  ArrowArray* out() {
    reset();
    return &a_;
  }
  const ArrowArray& get() const { return a_; }

 private:
  ArrowArray a_{};
};

// The text of an error-data value, empty when it holds none.
inline std::string error_data_text(duckdb_error_data e) {
  if (!e || !duckdb_error_data_has_error(e)) return {};
  const char* m = duckdb_error_data_message(e);
  return m ? std::string(m) : std::string("erreur inconnue du moteur d'analyse");
}

}  // namespace vx::bi
