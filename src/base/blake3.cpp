/*
 * Computes BLAKE3 digests and derived keys by hashing 1024-byte chunks and joining their chaining
 * values in a binary tree. Hasher buffers input, closes a chunk only when more bytes follow, and
 * keeps finished subtrees on a stack that push_cv merges; finalize folds that stack from the right
 * and marks the last node as the root. hash() does the same for large inputs, but lets threads
 * compute whole subtrees first and pushes their values in order. The paths that may carry secrets
 * wipe their temporaries, while compress_cv and subtree_cv serve public input only.
 */
#include "base/blake3.hpp"

#include <algorithm>
#include <array>
#include <cstring>  // explicit_bzero
#include <thread>
#include <vector>

namespace vx::blake3 {
namespace {

// Used twice: as the key of the regular hash and, in its first four words, as part of every
// compression's starting state.
constexpr std::uint32_t kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                  0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
// Entry i names the old word that moves to place i, so the new m[0] is the old m[2].
constexpr std::uint8_t kPermutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};

// Separate bits, combined with OR into the last state word, so that a chunk, a parent and the root
// give different results even for equal bytes.
constexpr std::uint32_t kChunkStart = 1u << 0;
constexpr std::uint32_t kChunkEnd = 1u << 1;
constexpr std::uint32_t kParent = 1u << 2;
constexpr std::uint32_t kRoot = 1u << 3;
constexpr std::uint32_t kDeriveKeyContext = 1u << 5;
constexpr std::uint32_t kDeriveKeyMaterial = 1u << 6;

constexpr std::size_t kBlockLen = 64;
constexpr std::size_t kChunkLen = 1024;

// n must be 1 to 31, since a shift by 32 is undefined; g uses 16, 12, 8 and 7.
inline std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Assembled byte by byte, so the result is little-endian on any host: 01 02 00 00 gives 0x0201.
inline std::uint32_t load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void store32(std::uint8_t* p, std::uint32_t w) {
  p[0] = static_cast<std::uint8_t>(w);
  p[1] = static_cast<std::uint8_t>(w >> 8);
  p[2] = static_cast<std::uint8_t>(w >> 16);
  p[3] = static_cast<std::uint8_t>(w >> 24);
}

inline void g(std::uint32_t* s, int a, int b, int c, int d, std::uint32_t mx, std::uint32_t my) {
  s[a] = s[a] + s[b] + mx;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + my;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

// The seven rounds over one block, from the chaining value `cv`: the state they leave in `s`, the
// permuted message words in `m` (the caller wipes both where the input is secret).
void rounds(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen], std::uint64_t counter,
            std::uint32_t block_len, std::uint32_t flags, std::uint32_t m[16], std::uint32_t s[16]) {
  for (int i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
  for (int i = 0; i < 8; ++i) s[i] = cv[i];
  for (int i = 0; i < 4; ++i) s[8 + i] = kIv[i];
  s[12] = static_cast<std::uint32_t>(counter);
  s[13] = static_cast<std::uint32_t>(counter >> 32);
  s[14] = block_len;
  s[15] = flags;
  for (int r = 0; r < 7; ++r) {
    // Four calls mix the columns of the 4x4 state, the next four its diagonals, so each round uses
    // all sixteen message words once.
    g(s, 0, 4, 8, 12, m[0], m[1]);
    g(s, 1, 5, 9, 13, m[2], m[3]);
    g(s, 2, 6, 10, 14, m[4], m[5]);
    g(s, 3, 7, 11, 15, m[6], m[7]);
    g(s, 0, 5, 10, 15, m[8], m[9]);
    g(s, 1, 6, 11, 12, m[10], m[11]);
    g(s, 2, 7, 8, 13, m[12], m[13]);
    g(s, 3, 4, 9, 14, m[14], m[15]);
    // No round follows the seventh, so its words need no reordering. The copy in p is needed
    // because permuting in place would overwrite words still to be read.
    if (r < 6) {
      std::uint32_t p[16];
      for (int i = 0; i < 16; ++i) p[i] = m[kPermutation[i]];
      std::memcpy(m, p, 16 * sizeof(std::uint32_t));
    }
  }
}

// The full 16-word output of the compression function.
void compress(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen], std::uint64_t counter,
              std::uint32_t block_len, std::uint32_t flags, std::uint32_t out[16]) {
  std::uint32_t m[16];
  std::uint32_t s[16];
  rounds(cv, block, counter, block_len, flags, m, s);
  for (int i = 0; i < 8; ++i) {
    // The first eight words are the chaining value; the upper eight matter only to root_bytes, for
    // output beyond 32 bytes. `out` must not overlap `cv`, which is still read after out[i] is
    // written.
    out[i] = s[i] ^ s[i + 8];
    out[i + 8] = s[i + 8] ^ cv[i];
  }
  explicit_bzero(m, sizeof m);
  explicit_bzero(s, sizeof s);
}

// The first 8 words of the compression, for public input: nothing of it is wiped.
void compress_cv(std::uint32_t cv[8], const std::uint8_t block[kBlockLen], std::uint64_t counter,
                 std::uint32_t block_len, std::uint32_t flags) {
  std::uint32_t m[16];
  std::uint32_t s[16];
  rounds(cv, block, counter, block_len, flags, m, s);
  // Writing over the input is fine here: rounds has already copied cv into s.
  for (int i = 0; i < 8; ++i) cv[i] = s[i] ^ s[i + 8];
}

// Chunks in one subtree of the threaded hash (256 KiB), and the input it starts at.
constexpr std::uint64_t kSubtreeChunks = 256;
// 4 MiB, or sixteen subtrees' worth; below it hash() stays on the calling thread.
constexpr std::size_t kThreadedFrom = std::size_t{4} << 20;

// The chaining value of the subtree of kSubtreeChunks whole chunks at `p`, its first chunk
// numbered `first` (regular hash, never the root).
void subtree_cv(const std::uint8_t* p, std::uint64_t first, std::uint32_t out[8]) {
  // Holds one node per one bit in the number of chunks done. After 255 chunks that is eight nodes,
  // and the 256th merges them all into the single value left at stack[0].
  std::uint32_t stack[9][8];
  int depth = 0;
  for (std::uint64_t c = 0; c < kSubtreeChunks; ++c) {
    std::uint32_t cv[8];
    std::memcpy(cv, kIv, sizeof cv);
    const std::uint8_t* chunk = p + c * kChunkLen;
    for (std::size_t b = 0; b < kChunkLen / kBlockLen; ++b) {
      std::uint32_t flags = (b == 0 ? kChunkStart : 0) | (b + 1 == kChunkLen / kBlockLen ? kChunkEnd : 0);
      // The counter is the chunk's number in the whole input, not in this subtree, and is the same
      // for all sixteen blocks of the chunk.
      compress_cv(cv, chunk + b * kBlockLen, first + c, kBlockLen, flags);
    }
    // Each trailing zero bit of the count completes a pair. After chunk 4 (binary 100) two merges
    // run: with chunk 3, then with the node of chunks 1 and 2.
    for (std::uint64_t done = c + 1; (done & 1) == 0; done >>= 1) {
      std::uint8_t block[kBlockLen];
      for (int i = 0; i < 8; ++i) {
        store32(block + 4 * i, stack[depth - 1][i]);
        store32(block + 32 + 4 * i, cv[i]);
      }
      std::memcpy(cv, kIv, sizeof cv);
      compress_cv(cv, block, 0, kBlockLen, kParent);
      --depth;
    }
    std::memcpy(stack[depth++], cv, sizeof cv);
  }
  std::memcpy(out, stack[0], 8 * sizeof(std::uint32_t));
}

// What the last compression of a node needs; the root is finalised from it.
struct Output {
  std::uint32_t cv[8];
  std::uint8_t block[kBlockLen];
  std::uint64_t counter;
  std::uint32_t block_len;
  std::uint32_t flags;

  // Leaves kRoot out, so this is only for nodes that have a parent.
  void chaining_value(std::uint32_t out[8]) const {
    std::uint32_t full[16];
    compress(cv, block, counter, block_len, flags, full);
    std::memcpy(out, full, 8 * sizeof(std::uint32_t));
    explicit_bzero(full, sizeof full);
  }

  // Repeats the node's last compression with kRoot and a rising block counter, 64 bytes at a time.
  // For 100 bytes it runs twice and takes 64, then 36; an empty span produces nothing.
  void root_bytes(std::span<std::uint8_t> out) const {
    std::uint64_t block_counter = 0;
    std::size_t pos = 0;
    while (pos < out.size()) {
      std::uint32_t words[16];
      compress(cv, block, block_counter, block_len, flags | kRoot, words);
      std::uint8_t bytes[64];
      for (int i = 0; i < 16; ++i) store32(bytes + 4 * i, words[i]);
      std::size_t take = std::min<std::size_t>(64, out.size() - pos);
      std::memcpy(out.data() + pos, bytes, take);
      pos += take;
      ++block_counter;
      explicit_bzero(words, sizeof words);
      explicit_bzero(bytes, sizeof bytes);
    }
  }

  // Wipes the object as raw bytes, so Output must hold plain data only. It also clears the
  // temporaries left by assignments such as the one in finalize.
  ~Output() { explicit_bzero(this, sizeof *this); }
};

// The output of the chunk being filled: its last block, flagged as the chunk's end.
Output chunk_output(const std::uint32_t cv[8], const std::uint8_t block[kBlockLen], std::uint64_t counter,
                    std::uint32_t block_len, std::uint32_t blocks_compressed, std::uint32_t flags) {
  Output o;
  std::memcpy(o.cv, cv, sizeof o.cv);
  std::memcpy(o.block, block, sizeof o.block);
  o.counter = counter;
  o.block_len = block_len;
  // A chunk of at most 64 bytes has one block, which is both start and end and carries both flags.
  o.flags = flags | kChunkEnd | (blocks_compressed == 0 ? kChunkStart : 0);
  return o;
}

Output parent_output(const std::uint32_t left[8], const std::uint32_t right[8], const std::uint32_t key[8],
                     std::uint32_t flags) {
  Output o;
  // A parent starts from the key, not from a child's value; the children are its message, left one
  // first.
  std::memcpy(o.cv, key, sizeof o.cv);
  for (int i = 0; i < 8; ++i) {
    store32(o.block + 4 * i, left[i]);
    store32(o.block + 32 + 4 * i, right[i]);
  }
  o.counter = 0;
  o.block_len = kBlockLen;
  o.flags = kParent | flags;
  return o;
}

}  // namespace

Hasher::Hasher() : Hasher(kIv, 0) {}

// key_ stays fixed, because every new chunk and every parent starts from it; cv_ starts equal and
// advances with each block.
Hasher::Hasher(const std::uint32_t key[8], std::uint32_t flags) : flags_(flags) {
  std::memcpy(key_, key, sizeof key_);
  std::memcpy(cv_, key, sizeof cv_);
  std::memset(block_, 0, sizeof block_);
}

// Runs in two stages: the context is hashed under its own flag, and the 32-byte result becomes the
// key of the returned hasher, which then takes the secret material through update.
Hasher Hasher::derive_key(std::string_view context) {
  Hasher ctx(kIv, kDeriveKeyContext);
  ctx.update(context);
  std::uint8_t ctx_key[32];
  ctx.finalize(std::span<std::uint8_t>(ctx_key, 32));
  std::uint32_t words[8];
  for (int i = 0; i < 8; ++i) words[i] = load32(ctx_key + 4 * i);
  Hasher h(words, kDeriveKeyMaterial);
  explicit_bzero(ctx_key, sizeof ctx_key);
  explicit_bzero(words, sizeof words);
  return h;
}

Hasher::~Hasher() {
  explicit_bzero(key_, sizeof key_);
  explicit_bzero(cv_, sizeof cv_);
  explicit_bzero(block_, sizeof block_);
  explicit_bzero(stack_, sizeof(stack_[0]) * stack_len_);
}

void Hasher::push_cv(const std::uint32_t cv[8], std::uint64_t total_chunks) {
  // Merge completed subtrees: each trailing zero bit of the chunk count closes one level.
  std::uint32_t node[8];
  // total_chunks includes the node being pushed and must not be zero, or the loop would never end.
  // Afterwards the stack holds one entry per one bit: at 12 (binary 1100) three entries become one
  // after two merges, and the push makes two.
  std::memcpy(node, cv, sizeof node);
  while ((total_chunks & 1) == 0) {
    --stack_len_;
    Output p = parent_output(stack_[stack_len_], node, key_, flags_);
    p.chaining_value(node);
    total_chunks >>= 1;
  }
  std::memcpy(stack_[stack_len_], node, sizeof node);
  ++stack_len_;
  explicit_bzero(node, sizeof node);
}

Hasher& Hasher::update(std::string_view input) {
  return update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
}

Hasher& Hasher::update(std::span<const std::uint8_t> input) {
  const std::uint8_t* p = input.data();
  std::size_t n = input.size();
  // A full block or chunk stays buffered until more input arrives, because its last compression
  // needs flags that depend on whether it is the end. After exactly 1024 bytes, fifteen blocks are
  // compressed and the sixteenth waits; one byte more closes the chunk.
  while (n > 0) {
    std::size_t chunk_len = static_cast<std::size_t>(blocks_compressed_) * kBlockLen + block_len_;
    if (chunk_len == kChunkLen) {
      // The chunk is complete and more input follows: it is not the root, close it.
      Output o = chunk_output(cv_, block_, chunk_counter_, block_len_, blocks_compressed_, flags_);
      std::uint32_t chunk_cv[8];
      o.chaining_value(chunk_cv);
      // Raised first, since push_cv wants the count with this chunk included.
      ++chunk_counter_;
      push_cv(chunk_cv, chunk_counter_);
      explicit_bzero(chunk_cv, sizeof chunk_cv);
      std::memcpy(cv_, key_, sizeof cv_);
      std::memset(block_, 0, sizeof block_);
      block_len_ = 0;
      blocks_compressed_ = 0;
      continue;
    }
    if (block_len_ == kBlockLen) {
      // A full block with more input after it is never the chunk's last block.
      std::uint32_t out[16];
      compress(cv_, block_, chunk_counter_, kBlockLen, flags_ | (blocks_compressed_ == 0 ? kChunkStart : 0), out);
      std::memcpy(cv_, out, sizeof cv_);
      explicit_bzero(out, sizeof out);
      ++blocks_compressed_;
      // The compression reads all 64 bytes, so a short last block must be followed by zeros, not
      // by the previous block's data.
      std::memset(block_, 0, sizeof block_);
      block_len_ = 0;
    }
    std::size_t take = std::min(kBlockLen - block_len_, n);
    take = std::min(take, kChunkLen - (static_cast<std::size_t>(blocks_compressed_) * kBlockLen + block_len_));
    std::memcpy(block_ + block_len_, p, take);
    block_len_ = static_cast<std::uint8_t>(block_len_ + take);
    p += take;
    n -= take;
  }
  return *this;
}

void Hasher::finalize(std::span<std::uint8_t> out) const {
  Output o = chunk_output(cv_, block_, chunk_counter_, block_len_, blocks_compressed_, flags_);
  // The top of the stack is the smallest and rightmost subtree, so folding goes downwards with the
  // running node on the right. With three chunks, the stack holds the parent of the first two and
  // the root joins it to the third. With an empty stack the chunk itself is the root, as for empty
  // input.
  for (int i = stack_len_ - 1; i >= 0; --i) {
    std::uint32_t right[8];
    o.chaining_value(right);
    o = parent_output(stack_[i], right, key_, flags_);
    explicit_bzero(right, sizeof right);
  }
  o.root_bytes(out);
}

Digest Hasher::finalize() const {
  Digest d{};
  finalize(std::span<std::uint8_t>(d));
  return d;
}

Digest hash(std::span<const std::uint8_t> input) {
  if (input.size() < kThreadedFrom) return Hasher().update(input).finalize();
  // Whole subtrees, each on a thread of its share, then the rest (at least one byte, so that the
  // root is finalised as always) through the hasher, stacked on them as its own chunks would be.
  const std::size_t subtree_bytes = kSubtreeChunks * kChunkLen;
  // The -1 keeps 1 to 262144 bytes back for the hasher: an input of exactly 4 MiB gives 15
  // subtrees and a full 256 KiB rest.
  const std::size_t subtrees = (input.size() - 1) / subtree_bytes;
  std::vector<std::array<std::uint32_t, 8>> cvs(subtrees);
  // hardware_concurrency may return 0, which the clamp raises to one thread.
  const std::size_t threads =
      std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, std::min<std::size_t>(8, subtrees));
  {
    // Leaving this block destroys the vector and so joins every thread, which must happen before
    // cvs is read below.
    std::vector<std::jthread> pool;
    for (std::size_t t = 0; t < threads; ++t)
      pool.emplace_back([&, t] {
        // Threads take every threads-th subtree and write only their own slots of cvs, which is
        // never resized, so no lock is needed. With 4 threads, thread 1 takes subtrees 1, 5, 9 and
        // 13.
        for (std::size_t i = t; i < subtrees; i += threads)
          subtree_cv(input.data() + i * subtree_bytes, i * kSubtreeChunks, cvs[i].data());
      });
  }
  Hasher h;
  // Counting in subtrees instead of chunks gives the same merges, as all of these nodes are of
  // equal size.
  for (std::size_t i = 0; i < subtrees; ++i) h.push_cv(cvs[i].data(), i + 1);
  // Must be set before update, so that the rest is numbered on from here: after 15 subtrees its
  // first chunk is number 3840.
  h.chunk_counter_ = subtrees * kSubtreeChunks;
  return h.update(input.subspan(subtrees * subtree_bytes)).finalize();
}
Digest hash(std::string_view input) {
  return hash(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
}

Digest derive_key(std::string_view context, std::span<const std::uint8_t> material) {
  return Hasher::derive_key(context).update(material).finalize();
}

std::string to_hex(const Digest& d) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(64);
  for (auto b : d) {
    // High half first, so byte 0x0A becomes "0a".
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

}  // namespace vx::blake3
