// The note Tavorin keeps beside a session it branched off a conversation continued on two PCs:
// which PC's branch it is, so that the history line of the branch names that PC on every PC.
// It travels with the session data as a small JSON file of its own; Claude Code reads only the
// ".jsonl" files of the folder and passes it over.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavorin::claude {

// "<id>.tavorin-branch.json": the note's name for the session `session_id`.
std::string branch_note_name(std::string_view session_id);

// The note's content: {"pc_name": ..., "branch_of": ...}.
std::string branch_note_text(std::string_view pc_name, std::string_view branch_of);

// The PC the note beside `session_id` in `claude_proj` names; no value when there is no note or
// it cannot be read as one. Never throws.
std::optional<std::string> branch_pc(const std::filesystem::path& claude_proj,
                                     std::string_view session_id);

}  // namespace tavorin::claude
