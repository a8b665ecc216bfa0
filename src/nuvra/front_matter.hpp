#pragma once
// The front matter of a Markdown note: a block of "key: value" lines between two "---" lines at the
// very start of the text, as vaults of Markdown notes write it. Only the keys a note has fields for
// are read (title, tags, aliases, created, updated), in the forms those files use:
//
//   tags: [projet, "idées/été"]      a flow list, plain or quoted items
//   tags:                             a block list
//     - projet
//   tags: projet, idées               comma text (tags also split at spaces: "tags: a b")
//   aliases: "Le Projet"              one quoted or plain value
//
// Every other line of the block is kept as it was typed, in its place. A key in a form not read
// here (a nested map, a multi-line text) stays in the block too. Pure text work, bounded: a block
// longer than kMaxFrontMatterBytes or kMaxFrontMatterLines is no front matter.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::nuvra {

inline constexpr std::size_t kMaxFrontMatterBytes = 64 * 1024;
inline constexpr std::size_t kMaxFrontMatterLines = 2000;

// Which of the note's own keys to take out of the block.
enum class FrontMatterKeys {
  Labels,  // tags and aliases (front matter written into a note: its title and times stay text)
  All,     // title, tags, aliases, created and updated too (a file brought in)
};

struct FrontMatter {
  bool present = false;  // the text starts with a block
  std::optional<std::string> title;
  std::vector<std::string> tags;     // trimmed, leading '#' dropped, without repeats (A-Z folded)
  std::vector<std::string> aliases;  // trimmed, without repeats (A-Z folded)
  std::optional<std::int64_t> created_ms;
  std::optional<std::int64_t> updated_ms;
  bool took_any = false;  // at least one key was taken out
  // The title, a tag or an alias held control or bidirectional characters, dropped from the values
  // above (a value left empty by it is dropped too).
  bool had_controls = false;
};

struct SplitNote {
  FrontMatter front;
  // The Markdown without the keys taken: when other lines stay in the block, the block with them
  // and then the text after it as it came; when none stays, the body. When no key was taken, the
  // text as it came.
  std::string markdown;
  std::string kept;   // the block's remaining lines, each with its line end; empty when none
  // The same lines by entry: its key in lower case (empty for the lines before the first key) and
  // its lines as they came.
  std::vector<std::pair<std::string, std::string>> kept_entries;
  std::string after;  // the text after the closing line, as it came
  std::string body;   // `after` without one empty line at its start
};

SplitNote read_front_matter(std::string_view markdown, FrontMatterKeys keys);

// A note as a file: a block with its title, tags, aliases, created and updated times (UTC, to the
// millisecond), every text quoted, then the other lines of the block the note's Markdown holds,
// then its text. Reading the file back with FrontMatterKeys::All gives the same values and
// `content_md` again (a title or time typed into the note's own block gives way to the note's).
// Each key is written once: a key of ours that the note's block still holds, in a form that was
// not read (a date that is no date, a nested map), is left out of the file.
struct NoteFileFields {
  std::string title;
  std::vector<std::string> tags;
  std::vector<std::string> aliases;
  std::int64_t created_ms = 0;
  std::int64_t updated_ms = 0;
};
std::string write_note_file(const NoteFileFields& fields, std::string_view content_md);

// ISO 8601 times as front matter holds them: "2024-03-01", "2024-03-01T09:30", with seconds,
// fractions, "Z" or an offset; a time without a zone is read as UTC. Epoch milliseconds, or none.
std::optional<std::int64_t> parse_iso_time(std::string_view text);
// "2024-03-01T09:30:00.000Z".
std::string format_iso_time(std::int64_t epoch_ms);

}  // namespace vx::nuvra
