// The replies of /list and /fetch, written by hand in one pass.
#include "server/file_listing.h"

#include "core/digest.h"
#include "core/json_text.h"

namespace tavorin::server {

namespace {

void put_text(std::string& out, const std::string& text) {
  out += core::json_compact_ascii(core::Json(text));
}

}  // namespace

void put_mtime(std::string& out, const std::optional<std::int64_t>& mtime_ns) {
  // Only when the pushing PC sent it: a reply without it leaves the time to the writing PC.
  if (!mtime_ns) return;
  out += ", \"mtime_ns\": ";
  out += std::to_string(*mtime_ns);
}

std::string list_reply(const ListPage& page, bool with_folders) {
  std::string out = "{\"files\": [";
  bool first = true;
  for (const ListedFile& f : page.files) {
    if (!first) out += ", ";
    first = false;
    out += "{\"path\": ";
    put_text(out, f.path);
    out += ", \"md5\": ";
    put_text(out, f.md5);
    out += ", \"size\": ";
    out += std::to_string(f.size);
    // Only for a link: a client that does not know the member takes the entry for the file
    // the link points to, as it always did.
    if (!f.link.empty()) {
      out += ", \"link\": ";
      put_text(out, f.link);
    }
    put_mtime(out, f.mtime_ns);
    if (f.folder) out += ", \"folder\": true";
    out += "}";
  }
  out += "], \"has_more\": ";
  out += page.has_more ? "true" : "false";
  out += ", \"next_after\": ";
  put_text(out, page.files.empty() ? std::string() : page.files.back().path);
  if (with_folders) out += ", \"folders\": true";
  out += ", \"generation\": ";
  out += std::to_string(page.generation);
  out += "}";
  return out;
}

std::string fetch_reply(const FetchPage& page) {
  std::size_t size = 64;
  for (const FetchedFile& f : page.files) size += f.path.size() * 6 + f.content.size() / 3 * 4 + 96;
  std::string out;
  out.reserve(size);
  out += "{\"files\": [";
  bool first = true;
  for (const FetchedFile& f : page.files) {
    if (!first) out += ", ";
    first = false;
    out += "{\"path\": ";
    put_text(out, f.path);
    out += ", \"md5\": ";
    put_text(out, f.md5);
    if (f.executable) out += ", \"exec\": true";
    if (!f.link.empty()) {
      out += ", \"link\": ";
      put_text(out, f.link);
    }
    put_mtime(out, f.mtime_ns);
    // A tail has a member of its own name, so that no reader can take it for the whole file.
    if (f.offset > 0) {
      out += ", \"offset\": ";
      out += std::to_string(f.offset);
      out += ", \"tail_b64\": \"";
    } else {
      out += ", \"content_b64\": \"";
    }
    out += core::base64_encode(f.content);
    out += "\"}";
  }
  out += "], \"missing\": [";
  first = true;
  for (const std::string& path : page.missing) {
    if (!first) out += ", ";
    first = false;
    put_text(out, path);
  }
  out += "], \"done\": ";
  out += std::to_string(page.done);
  out += "}";
  return out;
}

}  // namespace tavorin::server
