// Request bodies: each member read into its record and checked for form as it comes.
#include "server/request_checks.h"

#include <algorithm>
#include <unordered_set>

#include "core/content_frames.h"
#include "core/digest.h"
#include "core/json_text.h"
#include "core/name_rules.h"
#include "core/printable_text.h"

namespace tavorin::server {

namespace {

// `require` has to come first, because the lines after it dereference the optional and rely on it
// holding a value.
std::string checked_project(const std::optional<std::string>& project) {
  RequestBody::require(project, "project");
  if (auto problem = core::project_name_problem(*project)) throw BadRequest(*problem);
  return *project;
}

std::string checked_category(const std::optional<std::string>& category) {
  RequestBody::require(category, "category");
  if (!is_category(*category)) {
    throw BadRequest("`category` must be \"project-files\" or \"claude-data\"");
  }
  return *category;
}

// An absent name becomes the empty text and passes. A request that cannot do without a name has to
// test for that itself, as read_register_request does.
std::string checked_pc_name(const std::optional<std::string>& pc_name) {
  std::string name = pc_name.value_or("");
  if (name.size() > MAX_NAME_BYTES || core::has_control_character(name)) {
    throw BadRequest("`pc_name` must be a short text without control characters");
  }
  return name;
}

// The members every sync request may carry. A required member that is present as null is
// still missing its text, so it is read as a text; optional ones take null as absent.
struct Common {
  std::optional<std::string> project;
  std::optional<std::string> pc_name;
  std::optional<std::string> category;

  // Returns false for a name it does not know, so that the calling reader can go on to try its own
  // members. The values are only stored here; the caller runs the checked_ functions once the
  // whole body is read.
  bool read(RequestBody& body, std::string_view name) {
    if (name == "project") {
      project = body.text(name);
    } else if (name == "category") {
      category = body.text(name);
    } else if (name == "pc_name") {
      pc_name = body.optional_text(name);
    } else {
      return false;
    }
    return true;
  }
};

// Uppercase digits are refused because digests are compared as plain text, so one digest must have
// one spelling.
bool is_md5_text(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string md5_member(RequestBody& body, std::string_view name) {
  std::string text = body.text(name);
  if (!is_md5_text(text)) {
    throw BadRequest("`" + std::string(name) + "` must be 32 lowercase hexadecimal digits");
  }
  return text;
}

// The members of an append entry of /push/append: the bytes after a base the server must hold.
struct Append {
  // These stay optional until the entry's closing brace, since members can come in whatever order
  // the sender wrote them. `check` then tells which are missing.
  std::optional<std::int64_t> at;
  std::optional<std::string> base_md5, md5, tail;

  bool read(RequestBody& body, std::string_view name) {
    if (name == "append_at") {
      at = body.optional_whole_number(name);
      if (at && *at < 0) throw BadRequest("`append_at` must not be negative");
    } else if (name == "base_md5") {
      base_md5 = md5_member(body, name);
    } else if (name == "md5") {
      md5 = md5_member(body, name);
    } else if (name == "tail_b64") {
      tail = core::base64_decode_strict(body.text(name));
      if (!tail) throw BadRequest("`tail_b64` of a file is not valid Base64");
    } else {
      return false;
    }
    return true;
  }
  // Every member is required: an append without one could be stored as something else.
  void check(const std::string& path) const {
    if (!at || !base_md5 || !md5) {
      throw BadRequest("an append to \"" + path.substr(0, 200) +
                       "\" needs `append_at`, `base_md5` and `md5`");
    }
    // `tail` is dereferenced without a test: read_push_request calls `check` only in the branch
    // where a tail was read. Calling it elsewhere would need that test first.
    if (tail->empty()) throw BadRequest("`tail_b64` of \"" + path.substr(0, 200) + "\" is empty");
  }
};

}  // namespace

bool is_category(std::string_view category) {
  return category == core::CATEGORY_PROJECT_FILES || category == core::CATEGORY_CLAUDE_DATA;
}

// One file of a framed batch. `head` is its JSON record, `bytes` the slice of the staging file
// that holds its content, and `md5` stays empty until content_end fills it in.
struct PushFramesReader::Record {
  core::Json head;
  StagedBytes bytes;
  std::string md5;  // of the bytes that came
};

// The body is handed to `take` piece by piece. The scanner splits it and calls back `head`,
// `content` and `content_end` on this object, which gather records and stage their bytes. `finish`
// comes last and turns what was gathered into a PushBatch.
PushFramesReader::PushFramesReader(StagingFile& staging, bool appends, std::int64_t max_content)
    : staging_(staging), appends_(appends), max_content_(max_content) {}

// Defined here rather than in the class because Record is complete only in this file, and
// destroying the records needs its full definition.
PushFramesReader::~PushFramesReader() = default;

// Called with the JSON text of one record. The result tells the scanner how many content bytes
// follow it, or LAST_RECORD when the record describes the batch and not a file.
std::int64_t PushFramesReader::head(std::string& text) {
  core::Json head;
  try {
    head = core::parse_frame_head(text);
  } catch (const core::FrameError& e) {
    throw BadRequest(std::string("malformed frames: ") + e.what());
  }
  // The lack of `path` is what marks the batch's own record. Its text is put by unparsed for
  // `finish`, which needs the file list before it can build the request.
  if (!head.contains("path")) {
    last_ = std::move(text);
    return core::FrameScanner::LAST_RECORD;
  }
  // Tested before the record is added, so the batch may reach the limit exactly and the next file
  // is refused before its content is staged. The closing record has returned above and does not
  // count.
  if (records_.size() == MAX_FRAMES_BATCH_FILES) {
    throw BadRequest("a batch holds 1 to " + std::to_string(MAX_FRAMES_BATCH_FILES) +
                     " files, this one holds more");
  }
  std::int64_t length = 0;
  try {
    length = core::frame_content_length(head, max_content_);
  } catch (const core::FrameError& e) {
    throw BadRequest(std::string("malformed frames: ") + e.what());
  }
  if (head.contains("content_b64") || head.contains("tail_b64"))
    throw BadRequest("a file's record carries Base64 content");
  // The content is about to be appended, so it starts at the staging file's present size. With an
  // empty staging file and contents of 10 and 5 bytes, the slices start at 0 and 10. This holds
  // only while nothing else appends to the staging file between `head` and the end of the content.
  records_.push_back({std::move(head), {&staging_, staging_.size(), length}, {}});
  // A fresh digest for this file; carrying the last one on would mix the contents of two files.
  digest_ = std::make_unique<core::Md5>();
  return length;
}

// Hashes the bytes while they are being staged, so the content need not be read back or held in
// memory whole to learn its digest.
void PushFramesReader::content(std::string_view bytes) {
  staging_.append(bytes);
  digest_->update(bytes.data(), bytes.size());
}

void PushFramesReader::content_end() {
  records_.back().md5 = digest_->hex_digest();
}

// Does not return: the cases that `break` reach the throw at the end. For content cut short, the
// bytes that did come are the stated length less what the scanner still waits for, so a length of
// 100 with 40 left reads "60 of the 100 bytes".
void PushFramesReader::refuse(core::FrameFault fault) const {
  switch (fault) {
    case core::FrameFault::signature:
    case core::FrameFault::cut_in_signature:
      throw BadRequest("a body of type " + std::string(core::FRAMES_TYPE) +
                       " that does not open with its signature");
    case core::FrameFault::record_length:
      throw BadRequest("malformed frames: a record of " + std::to_string(scanner_.record_length()) +
                       " bytes");
    case core::FrameFault::after_last:
      throw BadRequest("malformed frames: bytes after the last record");
    case core::FrameFault::cut_in_content: {
      const Record& r = records_.back();
      throw BadRequest("malformed frames: the body is cut short in the content of \"" +
                       core::printable_text(r.head.value("path", std::string())) + "\", " +
                       std::to_string(r.bytes.size - scanner_.content_left()) + " of the " +
                       std::to_string(r.bytes.size) + " bytes its record's length states");
    }
    case core::FrameFault::none:
    case core::FrameFault::cut_in_record:
      break;
  }
  throw BadRequest("malformed frames: the body is cut short");
}

void PushFramesReader::take(std::string_view in) {
  if (const core::FrameFault fault = scanner_.take(in, *this); fault != core::FrameFault::none)
    refuse(fault);
}

// To be called once, after the last `take`: it moves the heads out of the records. The order of
// `records_` is kept through the whole rebuild, which lets the loop at the end pair results with
// records by index.
PushBatch PushFramesReader::finish() {
  if (const core::FrameFault fault = scanner_.finish(); fault != core::FrameFault::none)
    refuse(fault);
  core::Json batch;
  try {
    batch = core::parse_json(last_);
  } catch (const std::exception& e) {
    throw BadRequest(std::string("malformed frames: ") + e.what());
  }
  // Each record becomes the entry it stands for, its content a placeholder of valid Base64
  // that the staged bytes then replace; so every member is checked as in the JSON form.
  core::Json files = core::Json::array();
  std::vector<bool> tails;
  std::vector<std::optional<std::string>> stated;
  for (Record& r : records_) {
    core::Json& f = r.head;
    // `tail` marks content that is the end of a longer file. Absent or false means a whole file.
    // An empty tail has to be refused here, because the placeholder set below hides the real size
    // from the later check.
    const auto tail = f.find("tail");
    if (tail != f.end() && !tail->is_boolean()) throw BadRequest("`tail` must be true or false");
    const bool is_tail = tail != f.end() && tail->get<bool>();
    if (is_tail && !appends_) throw BadRequest("an append's tail goes to /push/append");
    if (is_tail && r.bytes.size == 0) throw BadRequest("an append's tail in frames is empty");
    const auto md5 = f.find("md5");
    // Puts a whole file's stated digest aside before it is erased from the head. An append's
    // digest stays in the head instead, since read_push_request reads it there as a member of the
    // append.
    stated.push_back(!is_tail && md5 != f.end() && md5->is_string()
                         ? std::optional<std::string>(md5->get<std::string>())
                         : std::nullopt);
    tails.push_back(is_tail);
    f.erase("length");
    f.erase("tail");
    // A whole file's stated digest is checked below; the entry knows only an append's.
    if (!is_tail) f.erase("md5");
    // Four Base64 digits make three bytes, so the placeholder is not empty and an append passes
    // the test for an empty tail in Append::check.
    f[is_tail ? "tail_b64" : "content_b64"] = "AAAA";
    files.push_back(std::move(f));
  }
  // This replaces a `files` member the last record may have carried: the files are the ones that
  // came as records.
  batch["files"] = std::move(files);
  PushBatch out =
      read_push_request(core::json_compact_ascii(batch), appends_, false, MAX_FRAMES_BATCH_FILES);
  for (std::size_t i = 0; i < out.files.size(); ++i) {
    StoredFile& f = out.files[i];
    const Record& r = records_[i];
    if (tails[i]) {
      // An append states the whole file's digest, which the store checks against the whole.
      f.content.clear();
      f.staged = r.bytes;
      continue;
    }
    // Compares the sender's digest with the one computed as the bytes came in, so content altered
    // on the way is refused. Without a stated digest there is nothing to compare, and the computed
    // one is taken as it is.
    if (stated[i] && *stated[i] != r.md5) {
      throw BadRequest("the content of \"" + core::printable_text(f.path) + "\" (" +
                       std::to_string(r.bytes.size) + " bytes) does not have the digest " +
                       core::printable_text(*stated[i]) + " its record states");
    }
    // read_push_request has hashed the placeholder, so both its content and its digest must be
    // replaced. Leaving either would store the file under the wrong digest or with the
    // placeholder's bytes.
    f.content.clear();
    f.staged = r.bytes;
    f.md5 = r.md5;
  }
  return out;
}

BlocksFramesReader::BlocksFramesReader(StagingFile& staging, std::int64_t max_file_size)
    : staging_(staging), max_file_size_(max_file_size) {}

BlocksFramesReader::~BlocksFramesReader() = default;

// Reads one file given as a recipe: a list of blocks, taken either from a base the server holds or
// from the bytes this record carries. The recipe is checked here in full, and the rest of the head
// is left for read_push_request to check in `finish`.
std::int64_t BlocksFramesReader::head(std::string& text) {
  core::Json f;
  try {
    f = core::parse_frame_head(text);
  } catch (const core::FrameError& e) {
    throw BadRequest(std::string("malformed frames: ") + e.what());
  }
  if (!f.contains("path")) {
    last_ = std::move(text);
    return core::FrameScanner::LAST_RECORD;
  }
  if (heads_.size() == MAX_BATCH_FILES) {
    throw BadRequest("a batch holds 1 to " + std::to_string(MAX_BATCH_FILES) +
                     " files, this one holds more");
  }
  // Names the file in the messages below. The path has not been checked yet, so it may not even be
  // a text, and a long one is cut to 200 bytes.
  const std::string where =
      f["path"].is_string() ? " of \"" + f["path"].get<std::string>().substr(0, 200) + "\"" : "";
  if (f.contains("content_b64") || f.contains("tail_b64") || f.contains("tail"))
    throw BadRequest("a record of /push/blocks carries blocks, not content or a tail");
  auto digest = [&](const char* name) {
    const auto it = f.find(name);
    if (it == f.end() || !it->is_string() || !is_md5_text(it->get<std::string>()))
      throw BadRequest("`" + std::string(name) + "`" + where +
                       " must be 32 lowercase hexadecimal digits");
    return it->get<std::string>();
  };
  BlockRecipe recipe;
  const bool based = f.contains("base_md5");
  if (based) recipe.base_md5 = digest("base_md5");
  digests_.push_back(digest("md5"));
  const auto size = f.find("size");
  // The type is tested before the value is read, as `get` throws its own error on a value that is
  // no number, which would not be a BadRequest.
  if (size == f.end() || !size->is_number_integer() || size->get<std::int64_t>() < 0 ||
      size->get<std::int64_t>() > max_file_size_) {
    throw BadRequest("`size`" + where + " must be a whole number of 0 to " +
                     std::to_string(max_file_size_) + " bytes");
  }
  recipe.size = size->get<std::int64_t>();
  const auto blocks = f.find("blocks");
  if (blocks == f.end() || !blocks->is_array())
    throw BadRequest("`blocks`" + where + " must be a list of [base_offset, length]");
  // `total` counts the bytes of all blocks so far and `own` those the record itself must carry.
  // For a `size` of 100, the blocks [0,60], [-1,30], [60,10] give a `total` of 100 and an `own` of
  // 30, so the record's content must be 30 bytes long.
  std::int64_t total = 0;
  std::int64_t own = 0;
  for (const core::Json& b : *blocks) {
    // A base offset of -1 means the record's own bytes. The length is compared with what is left
    // of the size, not added to `total` first, so a huge length cannot overflow: with a size of 10
    // and 7 bytes placed, 3 passes and 4 is refused. The base's size is not in the record, so
    // whether an offset lies within the base is not tested here.
    if (!b.is_array() || b.size() != 2 || !b[0].is_number_integer() || !b[1].is_number_integer() ||
        b[0].get<std::int64_t>() < -1 || b[1].get<std::int64_t>() < 1 ||
        b[1].get<std::int64_t>() > recipe.size - total) {
      throw BadRequest("a block" + where +
                       " that is no [base_offset, length] within the file's size");
    }
    const BlockRef ref{b[0].get<std::int64_t>(), b[1].get<std::int64_t>()};
    if (!based && ref.base_offset >= 0)
      throw BadRequest("a block" + where + " names a base the record does not give");
    total += ref.length;
    if (ref.base_offset < 0) own += ref.length;
    recipe.blocks.push_back(ref);
  }
  // The loop has already refused blocks beyond the size, so a difference here means they fall
  // short of it. An empty file passes with a `size` of 0 and an empty list.
  if (total != recipe.size)
    throw BadRequest("the blocks" + where + " make " + std::to_string(total) +
                     " bytes, not the `size` of " + std::to_string(recipe.size));
  std::int64_t length = 0;
  try {
    length = core::frame_content_length(f, max_file_size_);
  } catch (const core::FrameError& e) {
    throw BadRequest(std::string("malformed frames: ") + e.what());
  }
  if (own != length)
    throw BadRequest("the blocks" + where + " take " + std::to_string(own) +
                     " bytes of the record, which carries " + std::to_string(length));
  // read_push_request does not know these members in an entry for a whole file, so they are taken
  // out once their values are kept elsewhere.
  for (const char* name : {"md5", "base_md5", "size", "blocks", "length"}) f.erase(name);
  // The file goes only while the server still holds its base.
  if (based) f["expect"] = recipe.base_md5;
  f["content_b64"] = "AAAA";
  // `heads_`, `own_`, `recipes_` and `digests_` grow by one entry per record and are matched by
  // index in `finish`, so a record has to add to all four. A throw between the additions leaves
  // them uneven, and the reader must then not be used further.
  heads_.push_back(std::move(f));
  own_.push_back({&staging_, staging_.size(), length});
  recipes_.push_back(std::move(recipe));
  return length;
}

// No digest is computed here: these are just the blocks the record brings, while the stated `md5`
// is that of the whole file, which exists only after the blocks are put together with the base.
void BlocksFramesReader::content(std::string_view bytes) {
  staging_.append(bytes);
}

void BlocksFramesReader::take(std::string_view in) {
  const core::FrameFault fault = scanner_.take(in, *this);
  if (fault == core::FrameFault::signature || fault == core::FrameFault::cut_in_signature) {
    throw BadRequest("/push/blocks takes a body of type " + std::string(core::FRAMES_TYPE));
  }
  if (fault == core::FrameFault::record_length) {
    throw BadRequest("malformed frames: a record of " + std::to_string(scanner_.record_length()) +
                     " bytes");
  }
  if (fault != core::FrameFault::none)
    throw BadRequest("malformed frames: bytes after the last record");
}

// Like its counterpart for plain frames, this moves the gathered lists out and works once. The
// `own_` test guards the calls to `back()` below, which need at least one record.
BlocksPush BlocksFramesReader::finish() {
  if (const core::FrameFault fault = scanner_.finish(); fault != core::FrameFault::none) {
    if (fault == core::FrameFault::cut_in_content && !own_.empty()) {
      const StagedBytes& r = own_.back();
      throw BadRequest("malformed frames: the body is cut short in the content of \"" +
                       core::printable_text(heads_.back().value("path", std::string())) + "\", " +
                       std::to_string(r.size - scanner_.content_left()) + " of the " +
                       std::to_string(r.size) + " bytes its record's length states");
    }
    throw BadRequest(fault == core::FrameFault::signature ||
                             fault == core::FrameFault::cut_in_signature
                         ? "/push/blocks takes a body of type " + std::string(core::FRAMES_TYPE)
                         : std::string("malformed frames: the body is cut short"));
  }
  core::Json batch;
  try {
    batch = core::parse_json(last_);
  } catch (const std::exception& e) {
    throw BadRequest(std::string("malformed frames: ") + e.what());
  }
  batch["files"] = std::move(heads_);
  BlocksPush out;
  out.batch = read_push_request(core::json_compact_ascii(batch));
  // Entries come back in the order of the records. The placeholder and its digest give way to the
  // staged bytes and the stated digest; the staged bytes are the record's own blocks, and the
  // whole file follows from them and the recipe of the same index.
  for (std::size_t i = 0; i < out.batch.files.size(); ++i) {
    StoredFile& f = out.batch.files[i];
    f.content.clear();
    f.staged = own_[i];
    f.md5 = digests_[i];
  }
  out.recipes = std::move(recipes_);
  return out;
}

namespace {

// Serves two requests, told apart by `ranges`. With a null pointer, `held` may be given and
// `ranges` is an unknown member. With a list to fill, `ranges` is required and `held` is the
// unknown one. The ranges go straight into the caller's list.
BlocksQuery read_file_query(std::string_view text,
                            std::vector<std::pair<std::int64_t, std::int64_t>>* ranges) {
  std::optional<HeldPrefix> held;
  RequestBody body(text);
  Common common;
  std::optional<std::string> path, md5;
  bool has_ranges = false;
  std::int64_t total = 0;
  body.read([&](std::string_view name) {
    if (common.read(body, name)) return true;
    if (ranges && name == "ranges") {
      has_ranges = true;
      body.list(name, 100000, [&] {
        std::optional<std::int64_t> offset, length;
        int at = 0;
        // `at` counts the elements of one pair: the first goes to `offset`, the second to
        // `length`. A pair with one element or a null leaves one of them without a value, which
        // the test below refuses.
        body.list("every element of `ranges`", 2,
                  [&] { (at++ == 0 ? offset : length) = body.optional_whole_number("a range"); });
        if (!offset || !length || *offset < 0 || *length < 1 ||
            *length > MAX_RANGES_BYTES - total) {
          throw BadRequest("`ranges` must be [offset, length] pairs of " +
                           std::to_string(MAX_RANGES_BYTES) + " bytes in all at most");
        }
        total += *length;
        ranges->emplace_back(*offset, *length);
      });
    } else if (name == "path") {
      path = body.text(name);
      if (auto problem = core::relative_path_problem(*path)) throw BadRequest(*problem);
    } else if (name == "md5") {
      md5 = md5_member(body, name);
    } else if (!ranges && name == "held") {
      std::optional<std::int64_t> size;
      std::optional<std::string> held_md5;
      body.object("`held`", [&](std::string_view field) {
        if (field == "size") {
          size = body.optional_whole_number(field);
        } else if (field == "md5") {
          held_md5 = md5_member(body, field);
        } else {
          return false;
        }
        return true;
      });
      // Both parts are needed, since a size without a digest does not tell which bytes the client
      // has. A size of 0 is accepted.
      if (!size || *size < 0 || !held_md5) {
        throw BadRequest("`held` must be {\"size\": bytes, \"md5\": digest}");
      }
      held = HeldPrefix{*size, *held_md5};
    } else {
      return false;
    }
    return true;
  });
  BlocksQuery query;
  query.project = checked_project(common.project);
  query.category = checked_category(common.category);
  RequestBody::require(path, "path");
  RequestBody::require(md5, "md5");
  if (ranges && (!has_ranges || ranges->empty())) throw BadRequest("missing `ranges`");
  query.path = std::move(*path);
  query.md5 = std::move(*md5);
  query.held = std::move(held);
  return query;
}

}  // namespace

// The null pointer makes read_file_query take `held` and refuse `ranges`.
BlocksQuery read_blocks_request(std::string_view text) {
  return read_file_query(text, nullptr);
}

RangesQuery read_ranges_request(std::string_view text) {
  RangesQuery query;
  query.file = read_file_query(text, &query.ranges);
  return query;
}

// Reads the JSON form of a push, and also the request the frame readers rebuild from their
// records, so entries of both forms meet the same checks. `appends` lets an entry carry a tail in
// place of content; `copies` makes entries name content by digest and sets its own limit on their
// number.
PushBatch read_push_request(std::string_view text, bool appends, bool copies,
                            std::size_t max_files) {
  RequestBody body(text);
  Common common;
  std::optional<std::string> source;
  bool has_files = false;
  PushBatch batch;
  std::unordered_set<std::string> seen;
  body.read([&](std::string_view name) {
    if (common.read(body, name)) return true;
    if (name == "source") {
      source = body.optional_text(name);
      return true;
    }
    if (name != "files") return false;
    has_files = true;
    body.list("files", copies ? MAX_COPY_FILES : max_files, [&] {
      // An entry's members may come in a different order from one sender to the next, so they are
      // gathered first, and rules that involve two of them are applied after the object has been
      // read.
      std::optional<std::string> path;
      std::optional<std::string> content;
      std::optional<std::string> copied_md5;
      std::optional<bool> executable;
      std::optional<std::string> expect;
      std::optional<std::string> link;
      std::optional<std::int64_t> mtime_ns;
      std::optional<bool> folder;
      Append append;
      body.object("every element of `files`", [&](std::string_view field) {
        if (field == "path") {
          path = body.text(field);
          if (auto problem = core::relative_path_problem(*path)) throw BadRequest(*problem);
        } else if (field == "exec") {
          executable = body.optional_boolean(field);
        } else if (field == "folder") {
          folder = body.optional_boolean(field);
        } else if (field == "mtime_ns") {
          // Any whole number of nanoseconds: a time before 1970 is one too.
          mtime_ns = body.optional_whole_number(field);
        } else if (field == "link") {
          link = body.optional_text(field);
          if (link && (link->empty() || link->size() > core::MAX_PATH_BYTES ||
                       core::has_control_character(*link))) {
            throw BadRequest("`link` must be a link target: not empty, no control character");
          }
        } else if (field == "expect") {
          // "" expects no file; null is no expectation, as when the member is absent.
          expect = body.optional_text(field);
          if (expect && !expect->empty() && !is_md5_text(*expect)) {
            throw BadRequest("`expect` must be \"\" or 32 lowercase hexadecimal digits");
          }
        } else if (copies && field == "md5") {
          copied_md5 = body.text(field);
          if (!is_md5_text(*copied_md5)) {
            throw BadRequest("`md5` must be 32 lowercase hexadecimal digits");
          }
        } else if (copies && field == "content_b64") {
          // Has its own message because the member is valid in other pushes; falling through to
          // the next branch would decode it as content.
          throw BadRequest("a copy names held content by `md5` and carries none");
        } else if (field == "content_b64") {
          std::string b64 = body.text(field);
          content = core::base64_decode_strict(b64);
          if (!content) throw BadRequest("`content_b64` of a file is not valid Base64");
        } else if (appends) {
          // Reached for names that no branch above took, so `append_at`, `base_md5`, `md5` and
          // `tail_b64` are known only when appends are allowed. In a plain push an `md5` ends in
          // the `return false` below.
          return append.read(body, field);
        } else {
          return false;
        }
        return true;
      });
      RequestBody::require(path, "path");
      // Paths are compared as exact text. Two entries for one path would leave the result to their
      // order, so the batch is refused. The path is copied into `seen` here because it is moved
      // into the file just after.
      if (!seen.insert(*path).second) {
        throw BadRequest("path \"" + *path + "\" appears twice in the batch");
      }
      StoredFile file;
      file.path = std::move(*path);
      file.executable = executable.value_or(false);
      file.expect = std::move(expect);
      file.mtime_ns = mtime_ns;
      if (append.tail && link) {
        throw BadRequest("\"" + file.path + "\" is a link, which goes whole");
      }
      file.link = link.value_or("");
      // The branches decide what kind of entry this is: a copy, an empty folder, an append or a
      // whole file. Their order matters, as the last one treats whatever is left as a whole file
      // and demands content.
      if (copies) {
        RequestBody::require(copied_md5, "md5");
        file.md5 = std::move(*copied_md5);
        file.copy = true;
      } else if (folder.value_or(false)) {
        // An empty folder: a name and nothing else.
        if (content || append.tail || link) {
          throw BadRequest("\"" + file.path + "\" is a folder, which has no content or link");
        }
        file.folder = true;
        // A folder gets the digest of no bytes, so that its `md5` is filled in like that of other
        // entries.
        file.md5 = core::md5_hex("");
      } else if (append.tail) {
        if (content) {
          throw BadRequest("\"" + file.path + "\" has both `content_b64` and `tail_b64`");
        }
        // Has to run before the dereferences below: it throws when one of these optionals is
        // empty.
        append.check(file.path);
        file.append_at = *append.at;
        file.base_md5 = std::move(*append.base_md5);
        file.md5 = std::move(*append.md5);
        file.content = std::move(*append.tail);
      } else {
        // Tests whether content was given, not its size, so an empty file is not mistaken for a
        // missing member.
        if (!content) throw BadRequest("missing `content_b64` for \"" + file.path + "\"");
        file.content = std::move(*content);
        // Computed from the decoded bytes, so the digest of a whole file in JSON form does not
        // depend on the sender's word.
        file.md5 = core::md5_hex(file.content);
      }
      batch.files.push_back(std::move(file));
    });
    return true;
  });
  // The shared members are checked after the body has been read, because they may stand after
  // `files` and because a missing one can be told only at the end.
  batch.project = checked_project(common.project);
  batch.pc_name = checked_pc_name(common.pc_name);
  batch.category = checked_category(common.category);
  batch.source = source.value_or("");
  if (batch.source.size() > MAX_NAME_BYTES) throw BadRequest("`source` is too long");
  if (!has_files) throw BadRequest("missing `files`");
  if (batch.files.empty()) {
    throw BadRequest("a batch holds 1 to " + std::to_string(copies ? MAX_COPY_FILES : max_files) +
                     " files, this one holds none");
  }
  return batch;
}

PullQuery read_pull_request(std::string_view text) {
  RequestBody body(text);
  Common common;
  std::optional<std::int64_t> offset;
  body.read([&](std::string_view name) {
    if (common.read(body, name)) return true;
    if (name != "offset") return false;
    offset = body.optional_whole_number(name);
    if (offset && *offset < 0) throw BadRequest("`offset` must not be negative");
    return true;
  });
  PullQuery query;
  query.project = checked_project(common.project);
  query.pc_name = checked_pc_name(common.pc_name);
  query.category = checked_category(common.category);
  // Without `offset`, or with a null one, the pull starts at 0.
  query.offset = offset.value_or(0);
  return query;
}

namespace {

// The readers of listing requests call this before they parse, so an oversized body is refused
// without the cost of building lists from it. Pushes do not go through here.
void check_listing_size(std::string_view text) {
  if (text.size() > MAX_LISTING_BODY_BYTES) {
    throw BadRequest("request body is larger than " + std::to_string(MAX_LISTING_BODY_BYTES) +
                     " bytes");
  }
}

}  // namespace

ListQuery read_list_request(std::string_view text) {
  check_listing_size(text);
  RequestBody body(text);
  Common common;
  std::optional<std::string> after;
  std::optional<bool> folders;
  std::optional<bool> large;
  body.read([&](std::string_view name) {
    if (common.read(body, name)) return true;
    if (name == "folders") {
      folders = body.optional_boolean(name);
      return true;
    }
    if (name == "large") {
      large = body.optional_boolean(name);
      return true;
    }
    if (name != "after") return false;
    after = body.optional_text(name);
    return true;
  });
  ListQuery query;
  query.folders = folders.value_or(false);
  query.large = large.value_or(false);
  query.project = checked_project(common.project);
  query.pc_name = checked_pc_name(common.pc_name);
  query.category = checked_category(common.category);
  query.after = after.value_or("");
  // `after` is checked for length alone and not as a path; the empty text stands for a request
  // without it.
  if (query.after.size() > core::MAX_PATH_BYTES)
    throw BadRequest("`after` is longer than a path can be");
  return query;
}

FetchQuery read_fetch_request(std::string_view text) {
  check_listing_size(text);
  RequestBody body(text);
  Common common;
  bool has_paths = false;
  FetchQuery query;
  std::unordered_set<std::string> seen;
  body.read([&](std::string_view name) {
    if (common.read(body, name)) return true;
    if (name == "held") {
      body.list("held", MAX_FETCH_PATHS, [&] {
        std::optional<std::string> path, md5;
        std::optional<std::int64_t> size;
        body.object("every element of `held`", [&](std::string_view field) {
          if (field == "path") {
            path = body.text(field);
            if (auto problem = core::relative_path_problem(*path)) throw BadRequest(*problem);
          } else if (field == "size") {
            size = body.optional_whole_number(field);
            if (size && *size < 0) throw BadRequest("`size` of a held file must not be negative");
          } else if (field == "md5") {
            md5 = md5_member(body, field);
          } else {
            return false;
          }
          return true;
        });
        // `size` and `md5` together describe what the client has of the file. An element lacking
        // either is refused, not ignored, so a client learns of its mistake.
        if (!path || !size || !md5) {
          throw BadRequest("every element of `held` needs `path`, `size` and `md5`");
        }
        // `emplace` reports a path that is already in the map. Its arguments may have been moved
        // from by then, which is why the message does not name the path.
        if (!query.held.emplace(std::move(*path), HeldPrefix{*size, std::move(*md5)}).second) {
          throw BadRequest("a path appears twice in `held`");
        }
      });
      return true;
    }
    if (name != "paths") return false;
    has_paths = true;
    body.list("paths", MAX_FETCH_PATHS, [&] {
      std::string path = body.text("every element of `paths`");
      if (auto problem = core::relative_path_problem(path)) throw BadRequest(*problem);
      // The set finds duplicates, while `query.paths` keeps the order in which the client asked.
      // The path is copied into the set and then moved into the list, so the two steps must stay
      // in this order.
      if (!seen.insert(path).second) {
        throw BadRequest("path \"" + path.substr(0, 200) + "\" appears twice in `paths`");
      }
      query.paths.push_back(std::move(path));
    });
    return true;
  });
  query.project = checked_project(common.project);
  query.pc_name = checked_pc_name(common.pc_name);
  query.category = checked_category(common.category);
  if (!has_paths) throw BadRequest("missing `paths`");
  if (query.paths.empty()) throw BadRequest("`paths` must name at least one path");
  return query;
}

// An entry needs the digest along with the path, so a deletion says which content it means and not
// just which name. `folder` may be left out and then counts as false.
DeleteBatch read_files_delete_request(std::string_view text) {
  check_listing_size(text);
  RequestBody body(text);
  Common common;
  bool has_files = false;
  DeleteBatch batch;
  std::unordered_set<std::string> seen;
  body.read([&](std::string_view name) {
    if (common.read(body, name)) return true;
    if (name != "files") return false;
    has_files = true;
    body.list("files", MAX_FETCH_PATHS, [&] {
      std::optional<std::string> path, md5;
      std::optional<bool> folder;
      body.object("every element of `files`", [&](std::string_view field) {
        if (field == "path") {
          path = body.text(field);
          if (auto problem = core::relative_path_problem(*path)) throw BadRequest(*problem);
        } else if (field == "md5") {
          md5 = md5_member(body, field);
        } else if (field == "folder") {
          folder = body.optional_boolean(field);
        } else {
          return false;
        }
        return true;
      });
      if (!path || !md5) throw BadRequest("every element of `files` needs `path` and `md5`");
      if (!seen.insert(*path).second) {
        throw BadRequest("path \"" + path->substr(0, 200) + "\" appears twice in `files`");
      }
      batch.files.push_back({std::move(*path), std::move(*md5), folder.value_or(false)});
    });
    return true;
  });
  batch.project = checked_project(common.project);
  batch.pc_name = checked_pc_name(common.pc_name);
  batch.category = checked_category(common.category);
  if (!has_files) throw BadRequest("missing `files`");
  if (batch.files.empty()) throw BadRequest("`files` must name at least one file");
  return batch;
}

// `pc_name` is accepted because Common knows it, but it is not passed on: the query consists of
// project, category and paths.
TombstonesQuery read_tombstones_request(std::string_view text) {
  check_listing_size(text);
  RequestBody body(text);
  Common common;
  bool has_paths = false;
  TombstonesQuery query;
  std::unordered_set<std::string> seen;
  body.read([&](std::string_view name) {
    if (common.read(body, name)) return true;
    if (name != "paths") return false;
    has_paths = true;
    body.list("paths", MAX_FETCH_PATHS, [&] {
      std::string path = body.text("every element of `paths`");
      if (auto problem = core::relative_path_problem(path)) throw BadRequest(*problem);
      if (!seen.insert(path).second) {
        throw BadRequest("path \"" + path.substr(0, 200) + "\" appears twice in `paths`");
      }
      query.paths.push_back(std::move(path));
    });
    return true;
  });
  query.project = checked_project(common.project);
  query.category = checked_category(common.category);
  if (!has_paths) throw BadRequest("missing `paths`");
  if (query.paths.empty()) throw BadRequest("`paths` must name at least one path");
  return query;
}

// Does without Common, so `project` and `category` are unknown members in this request.
RegisterQuery read_register_request(std::string_view text) {
  RequestBody body(text);
  std::optional<std::string> pc_name;
  std::optional<std::string> hostname;
  body.read([&](std::string_view name) {
    if (name == "pc_name") {
      pc_name = body.optional_text(name);
    } else if (name == "hostname") {
      hostname = body.optional_text(name);
    } else {
      return false;
    }
    return true;
  });
  RegisterQuery query;
  query.pc_name = checked_pc_name(pc_name);
  // checked_pc_name lets an absent or empty name through, but a registration has nothing to record
  // without one, so it is refused here.
  if (query.pc_name.empty()) throw BadRequest("missing `pc_name`");
  query.hostname = hostname.value_or("");
  if (query.hostname.size() > MAX_NAME_BYTES || core::has_control_character(query.hostname)) {
    throw BadRequest("`hostname` must be a short text without control characters");
  }
  return query;
}

std::string read_delete_request(std::string_view text) {
  RequestBody body(text);
  std::optional<std::string> project;
  body.read([&](std::string_view name) {
    if (name != "project") return false;
    project = body.text(name);
    return true;
  });
  return checked_project(project);
}

HistoryQuery read_history_request(std::string_view text) {
  RequestBody body(text);
  std::optional<std::string> project;
  std::optional<std::string> category;
  std::optional<std::string> path;
  std::optional<std::int64_t> id;
  std::optional<bool> deleted;
  body.read([&](std::string_view name) {
    if (name == "project") {
      project = body.text(name);
    } else if (name == "category") {
      category = body.optional_text(name);
    } else if (name == "path") {
      path = body.optional_text(name);
      if (path) {
        if (auto problem = core::relative_path_problem(*path)) throw BadRequest(*problem);
      }
    } else if (name == "id") {
      id = body.optional_whole_number(name);
      // Ids start at 1, which leaves 0 free to mean in the query that no id was given.
      if (id && *id <= 0) throw BadRequest("`id` must be a version id, 1 or more");
    } else if (name == "deleted") {
      deleted = body.optional_boolean(name);
    } else {
      return false;
    }
    return true;
  });
  HistoryQuery q;
  q.project = checked_project(project);
  // checked_category insists on a value, so it is called only when one was sent. Without it the
  // query's category keeps its default, and a history can be asked for by project alone.
  if (category) q.category = checked_category(category);
  q.path = path.value_or("");
  q.id = id.value_or(0);
  q.deleted_only = deleted.value_or(false);
  return q;
}

OptionsQuery read_options_request(std::string_view text) {
  RequestBody body(text);
  std::optional<std::string> project;
  OptionsQuery q;
  body.read([&](std::string_view name) {
    if (name == "project") {
      project = body.text(name);
      return true;
    }
    if (name != "set") return false;
    body.object("set", [&](std::string_view option) {
      // The name is looked up in PROJECT_OPTIONS before its value is read, so a misspelt option is
      // reported as unknown and does not slip into `q.set`.
      const bool known =
          std::any_of(std::begin(core::PROJECT_OPTIONS), std::end(core::PROJECT_OPTIONS),
                      [&](const char* o) { return option == o; });
      if (!known) throw BadRequest("unknown option `" + std::string(option) + "`");
      const std::optional<bool> value = body.optional_boolean(option);
      // Null is refused here, though optional members elsewhere take it as absent: an option named
      // in `set` must say which value it gets. A request without `set` leaves `q.set` empty.
      if (!value) throw BadRequest("option `" + std::string(option) + "` must be true or false");
      q.set[std::string(option)] = *value;
      return true;
    });
    return true;
  });
  q.project = checked_project(project);
  return q;
}

}  // namespace tavorin::server
