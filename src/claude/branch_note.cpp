// The branch note: a one-line JSON object beside the branched session.
#include "claude/branch_note.h"

#include "core/atomic_file.h"
#include "core/json_text.h"
#include "core/utf8.h"

namespace tavorin::claude {

namespace {
// A PC name is short; a note larger than this is not one of ours.
constexpr std::uintmax_t MAX_NOTE_BYTES = 4096;
}  // namespace

// The ending is ".json", not ".jsonl", so update_history_for_sessions does not take a note for a
// session.
std::string branch_note_name(std::string_view session_id) {
  return std::string(session_id) + ".tavorin-branch.json";
}

// branch_pc looks up "pc_name" by this exact key, so the two must change together.
std::string branch_note_text(std::string_view pc_name, std::string_view branch_of) {
  core::Json note = core::Json::object();
  note["pc_name"] = std::string(pc_name);
  note["branch_of"] = std::string(branch_of);
  return core::json_compact_ascii(note) + "\n";
}

std::optional<std::string> branch_pc(const std::filesystem::path& claude_proj,
                                     std::string_view session_id) {
  try {
    const std::filesystem::path file = claude_proj / branch_note_name(session_id);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    // Checked before the read, so an oversized file is never loaded: 4096 bytes still pass, 4097
    // do not.
    if (std::filesystem::file_size(file, ec) > MAX_NOTE_BYTES || ec) return std::nullopt;
    const std::string text = core::read_file(file);
    if (!core::is_valid_utf8(text)) return std::nullopt;
    // With exceptions off, malformed text gives a discarded value, which the is_object test below
    // turns away.
    const core::Json note = core::Json::parse(text, nullptr, false);
    if (!note.is_object()) return std::nullopt;
    const auto pc = note.find("pc_name");
    // An empty name counts as no note; otherwise the history line would end in " []".
    if (pc == note.end() || !pc->is_string() || pc->get_ref<const std::string&>().empty()) {
      return std::nullopt;
    }
    return pc->get<std::string>();
  } catch (const std::exception&) {
    // update_history_for_sessions appends its lines only after its loop, so an exception from one
    // bad note would lose them all.
    return std::nullopt;
  }
}

}  // namespace tavorin::claude
