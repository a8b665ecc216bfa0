/*
 * Turns a listing of the chosen folder into notes held in memory, in two passes. The first
 * collects the paths and adds up the listed note sizes, so a folder too big is refused before a
 * note is opened. The second reads, checks and parses the notes in turn, finds their attachments
 * among the collected paths, and hashes each note with what it shows. One byte total and one link
 * total run through the second pass; passing either limit returns an error and drops what was
 * gathered, while a note or attachment that cannot be taken becomes an issue and the loop goes on.
 */
#include "nuvra/transfer/gather.hpp"

#include <fmt/format.h>

#include "base/try.hpp"
#include "db/light_form.hpp"
#include "nuvra/text.hpp"

namespace vx::nuvra {

namespace {

constexpr std::size_t kProgressEvery = 250;

// Rounds up to whole units of 2^20 bytes, so a small excess still shows: 1 byte gives 1, 5'242'880
// gives 5 and 5'242'881 gives 6.
std::string megabytes(std::uint64_t bytes) { return fmt::format("{}", (bytes + (1u << 20) - 1) >> 20); }

std::unexpected<StoreError> refused(std::string message) {
  return std::unexpected(StoreError::invalid_input(std::move(message)));
}

}  // namespace

Expected<GatheredFolder, StoreError> gather_folder(const ChosenFolder& folder, const TransferLimits& limits,
                                                   const OnProgress& progress) {
  VX_TRY(FolderListing listing, list_folder(folder, limits));
  GatheredFolder out;
  out.origin = folder.real_path();
  out.issues = std::move(listing.issues);

  // Holds notes and other files alike, in the listing's path order, which locate_attachment needs
  // for its binary search.
  std::vector<std::string> all_paths;
  std::uint64_t note_bytes = 0;
  for (const auto& f : listing.files) {
    all_paths.push_back(f.rel_path);
    if (!f.is_note) continue;
    ++out.note_files;
    // A note too large is left aside below: what it weighs is never read, so it counts for nothing.
    if (f.size <= limits.max_note_bytes) note_bytes += f.size;
  }
  if (out.note_files > limits.max_notes) {
    return refused(fmt::format("Ce dossier contient {} notes : une importation en prend au plus {}.", out.note_files,
                               limits.max_notes));
  }
  if (note_bytes > limits.max_total_bytes) {
    return refused(fmt::format("Ce dossier contient {} Mo de notes : une importation en prend au plus {} Mo.",
                               megabytes(note_bytes), megabytes(limits.max_total_bytes)));
  }

  std::map<std::string, std::shared_ptr<const GatheredFile>> read_files;
  OpenedDirs dirs(folder, false);
  // Starts from the listed sizes of the notes within max_note_bytes. Only those reach the
  // subtraction of f.size below, so this unsigned sum cannot go under zero there.
  std::uint64_t total = note_bytes;
  std::size_t total_links = 0, done = 0;
  for (const auto& f : listing.files) {
    if (!f.is_note) continue;
    // Reports at 0, 250, 500 and so on, counting notes begun, including those then left aside. The
    // call after the loop gives the final count.
    if (progress && done % kProgressEvery == 0) progress("read", done, out.note_files);
    ++done;
    if (f.size > limits.max_note_bytes) {
      out.issues.push_back({f.rel_path, std::string(reason::kTooLarge), megabytes(limits.max_note_bytes)});
      continue;
    }
    auto bytes = read_below(dirs, f.rel_path, limits.max_note_bytes);
    if (!bytes) {
      out.issues.push_back({f.rel_path, std::string(bytes.error()), std::nullopt});
      continue;
    }
    // What was read, not what the listing said: a file that grew since counts as it came.
    total = total - f.size + bytes->size();
    if (total > limits.max_total_bytes) {
      return refused(
          fmt::format("Ce dossier contient plus de {} Mo de notes : une importation en prend au plus autant.",
                      megabytes(limits.max_total_bytes)));
    }
    // Has to come before read_vault_note, which expects valid UTF-8.
    if (auto bad = first_invalid_utf8(*bytes)) {
      out.issues.push_back({f.rel_path, std::string(reason::kNotUtf8), fmt::format("{}", *bad)});
      continue;
    }
    GatheredNote g;
    g.note = read_vault_note(f.rel_path, *bytes);
    g.mtime_ms = f.mtime_ms;
    // Checked before the note's links join total_links, so a note left aside here does not use up
    // the import's link allowance.
    if (g.note.links > limits.max_links_per_note) {
      out.issues.push_back(
          {f.rel_path, std::string(reason::kTooManyLinks), fmt::format("{}", limits.max_links_per_note)});
      continue;
    }
    total_links += g.note.links;
    if (total_links > limits.max_total_links) {
      return refused(
          fmt::format("Les notes de ce dossier ont plus de {} liens : une importation en prend au plus autant.",
                      limits.max_total_links));
    }

    // The hash input is the note's raw bytes, then for each attachment found a NUL, its name as
    // written, a NUL and the hash of its content. Replacing an image therefore changes the note's
    // hash even when its text stays the same.
    std::string hashed = *bytes;
    for (const auto& ref : g.note.attachments) {
      auto where = locate_attachment(f.rel_path, ref, all_paths);
      if (!where) {
        out.issues.push_back({f.rel_path, std::string(where.error()), ref.name});
        continue;
      }
      // Keyed by the path found, not the name written: two notes reaching one image share a single
      // GatheredFile, and its bytes enter the total once.
      auto known = read_files.find(*where);
      if (known == read_files.end()) {
        auto data = read_below(dirs, *where, limits.max_attachment_bytes);
        if (!data) {
          out.issues.push_back({*where, std::string(data.error()),
                                data.error() == reason::kTooLarge
                                    ? std::optional(megabytes(limits.max_attachment_bytes))
                                    : std::nullopt});
          continue;
        }
        total += data->size();
        if (total > limits.max_total_bytes) {
          return refused(
              fmt::format("Les notes de ce dossier et leurs fichiers font plus de {} Mo : une importation "
                          "en prend au plus autant.",
                          megabytes(limits.max_total_bytes)));
        }
        auto file = std::make_shared<GatheredFile>();
        file->rel_path = *where;
        file->media_type = media_type_of(*where);
        // Hashed before the move on the next line, which takes the bytes out of data.
        file->hash = db::blob_hash(*data);
        file->data = std::move(*data);
        known = read_files.emplace(*where, std::move(file)).first;
      }
      hashed += '\0';
      hashed += ref.name;
      hashed += '\0';
      hashed += known->second->hash;
      g.attachments.emplace_back(ref.name, known->second);
    }
    g.hash = db::blob_hash(hashed);
    out.notes.push_back(std::move(g));
  }
  if (progress) progress("read", out.note_files, out.note_files);
  return out;
}

}  // namespace vx::nuvra
