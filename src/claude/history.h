// Registering synced sessions in Claude Code's history file (~/.claude/history.jsonl).
#pragma once

#include <filesystem>
#include <string>

namespace tavorin::claude {

// Display text of one session file: the first 200 code points of its first user message, or
// "(synced)". Never fails.
std::string session_display(const std::filesystem::path& jsonl_path);

// Appends a history line for every session of `claude_proj` that the history does not know, or
// knows under another project path; a history file made by the first append is its owner's
// alone (0600). Errors pass to the caller. `history_file` defaults to
// claude_dir()/"history.jsonl".
void update_history_for_sessions(const std::filesystem::path& local_path,
                                 const std::filesystem::path& claude_proj);
void update_history_for_sessions(const std::filesystem::path& local_path,
                                 const std::filesystem::path& claude_proj,
                                 const std::filesystem::path& history_file);

}  // namespace tavorin::claude
