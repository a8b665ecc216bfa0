#pragma once
// What a transport hands to the dispatcher for one invoke, and how the answer goes back.

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace vx {

// Receives the one answer of a call. `ok` true: `json` is the success body; false: `json` is the
// failure value (an error object or a JSON string). Called exactly once per call, on any thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void respond(bool ok, std::string json) = 0;
  // A success body that carries a secret (a recovery phrase, a token). The transport hands it over
  // at once, keeps it nowhere it could wait for a reader, and wipes its copies once written.
  virtual void respond_secret(std::string json) { respond(true, std::move(json)); }
};

struct Call {
  std::string cmd;
  Json payload = Json::object();
  bool bytes_payload = false;    // the shell allows raw bytes; no command accepts them
  std::string window = "main";   // label of the calling web view, taken from the native side
  std::shared_ptr<Responder> responder;

  void resolve(std::string body) const {
    if (responder) responder->respond(true, std::move(body));
  }
  void resolve_secret(std::string body) const {
    if (responder) responder->respond_secret(std::move(body));
  }
  void reject(std::string json_value) const {
    if (responder) responder->respond(false, std::move(json_value));
  }
  void reject_text(std::string_view text) const;  // failure as a JSON string
};

// The application handle: what command bodies may ask of the window shell. The headless transport
// and the GTK shell each implement it; methods not meaningful headless have safe defaults.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event to the interface. Returns false when it could not be sent.
  virtual bool emit(std::string_view event, const Json& payload) = 0;
};

}  // namespace vx
