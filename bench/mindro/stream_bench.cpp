// A streamed answer from a loopback fake that sends its first piece 20 ms after the request, then a
// piece every 20 ms. BM_FirstEvent times the request until its first piece of text is handed on;
// its baseline BM_FakeFirstPiece times the same request until the fake sent that piece, so the
// ratio is what reading, decoding and handing on add to a reply the model has begun.
// BM_StopToReturn times a stop asked for from another thread while the exchange waits between two
// pieces, until the exchange returned;
// its baseline BM_PieceGap is the time between two pieces as the client sees them.
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "base/json.hpp"
#include "mindro/chat/streaming.hpp"
#include "support/https_server.hpp"
#include "support/ratio_main.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::string event(const std::string& piece) {
  return "data: " + vx::write_json(vx::Json{{"choices", {{{"index", 0}, {"delta", {{"content", piece}}}}}}}) + "\n\n";
}

struct Setup {
  vx::test::HttpsServer server{vx::test::HttpsServer::Scheme::Http};
  vx::mindro::HttpClient client{std::chrono::seconds(30), vx::mindro::HttpClient::Proxy::None};
  Setup() {
    vx::test::HttpResponse r;
    for (int i = 0; i < 6; ++i) r.chunks.push_back({20ms, event("mot "), 1});
    r.chunks.push_back({0ms, "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n", 1});
    server.route("/v1/chat/completions", r);
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// One streamed exchange: when it started, when its first piece was handed on, when the second.
struct Timed {
  Clock::time_point start, first, second, stopped_at, returned;
  Clock::time_point fake_first;
};

Timed run(bool stop_after_first) {
  auto& s = setup();
  s.server.clear_recorded();
  Timed t;
  std::atomic<int> pieces{0};
  vx::mindro::StreamSink sink;
  sink.stop = std::make_shared<vx::mindro::StopSignal>();
  sink.on_text = [&](std::string_view) {
    const int n = ++pieces;
    if (n == 1) t.first = Clock::now();
    if (n == 2) t.second = Clock::now();
  };
  // The stop comes from another thread while the exchange waits for the next piece, as the
  // window's does.
  std::thread stopper;
  if (stop_after_first) {
    stopper = std::thread([&] {
      while (pieces.load() < 2) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(5ms);
      t.stopped_at = Clock::now();
      sink.stop->request();
    });
  }
  t.start = Clock::now();
  auto r = vx::mindro::stream_chat_completions(s.client, s.server.url("/v1/chat/completions"), nullptr,
                                               vx::Json{{"model", "m"}}, false, sink);
  t.returned = Clock::now();
  if (stopper.joinable()) stopper.join();
  s.server.wait_stream_end(5s);
  auto sent = s.server.pieces_sent();
  // The head is written with the first piece's delay still to come; the first piece is the first
  // element recorded.
  t.fake_first = sent.empty() ? t.returned : sent.front();
  if (!r) t.returned = t.start;
  return t;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_FakeFirstPiece(benchmark::State& state) {
  for (auto _ : state) {
    auto t = run(false);
    state.SetIterationTime(seconds(t.fake_first - t.start));
  }
}

void BM_FirstEvent(benchmark::State& state) {
  for (auto _ : state) {
    auto t = run(false);
    state.SetIterationTime(seconds(t.first - t.start));
  }
}

void BM_PieceGap(benchmark::State& state) {
  for (auto _ : state) {
    auto t = run(false);
    state.SetIterationTime(seconds(t.second - t.first));
  }
}

void BM_StopToReturn(benchmark::State& state) {
  for (auto _ : state) {
    auto t = run(true);
    state.SetIterationTime(seconds(t.returned - t.stopped_at));
  }
}

}  // namespace

BENCHMARK(BM_FakeFirstPiece)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_FirstEvent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_PieceGap)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);
BENCHMARK(BM_StopToReturn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

VX_BENCH_RATIO_MAIN({{"BM_FirstEvent", "BM_FakeFirstPiece"}, {"BM_StopToReturn", "BM_PieceGap"}})
