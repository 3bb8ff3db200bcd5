// The update service through the client's HTTP layer: no access key, a manifest and a file.
#include <gtest/gtest.h>

#include <fstream>

#include "core/constants.h"
#include "core/http.h"
#include "server/releases.h"
#include "server_fixture.h"

namespace tavorin::server::testing {
namespace {

// Opening the stream truncates, so a second call replaces the file. The temporary stream is closed
// at the end of its statement, so the content is written before the next request is sent.
void write(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

core::HttpRequest update_request(const std::string& url) {
  core::HttpRequest request;
  request.url = url;
  request.headers = {{"User-Agent", std::string(core::USER_AGENT)}};  // and no access key
  request.timeout = std::chrono::seconds(30);
  return request;
}

TEST_F(ServerTest, UpdateCheckDescribesThePublishedReleaseAndDownloadStreamsIt) {
  const std::string check_url = server_->base_url() + "/update/check";
  // http_send reports an error status by throwing HttpError, so a missing release shows up here as
  // an exception and not as a reply.
  EXPECT_THROW(core::http_send(update_request(check_url)),
               core::HttpError);  // nothing published yet

  std::string exe = bytes_of_all_values();
  while (exe.size() < (3u << 20)) exe += exe;  // a few MiB, sent in many pieces
  // The executable is in place before the manifest that names it; a manifest whose file is missing
  // counts as unusable, as the next test shows.
  write(options_.releases_dir / "Tavorin.exe", exe);
  write(options_.releases_dir / RELEASE_MANIFEST,
        R"({"version": "2.3.0", "file": "Tavorin.exe", "changelog": "Novita\nseconda riga"})");

  core::HttpResponse check = core::http_send(update_request(check_url));
  core::Json reply = core::Json::parse(check.body);
  EXPECT_EQ(reply["version"], "2.3.0");
  EXPECT_EQ(reply["changelog"], "Novita\nseconda riga");
  EXPECT_EQ(reply["url"], server_->base_url() + "/update/download");

  std::string downloaded;
  // Pieces arrive in order and are appended; returning true asks for the next one.
  core::http_download(update_request(reply["url"]), [&](const char* data, std::size_t size) {
    downloaded.append(data, size);
    return true;
  });
  EXPECT_EQ(downloaded.size(), exe.size());
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print megabytes of binary data on a
  // mismatch.
  EXPECT_TRUE(downloaded == exe);
  EXPECT_FALSE(reply.contains("cli_url"));

  // tavorin-cli.exe of the same release, beside the app's executable; no other file is served.
  write(options_.releases_dir / "tavorin-cli.exe", "the cli");
  // The rewritten manifest applies to the very next check, with no restart in between.
  write(options_.releases_dir / RELEASE_MANIFEST,
        R"({"version": "2.3.0", "file": "Tavorin.exe", "cli_file": "tavorin-cli.exe"})");
  reply = core::Json::parse(core::http_send(update_request(check_url)).body);
  EXPECT_EQ(reply["cli_url"], server_->base_url() + "/update/download?file=cli");
  // The request carries the fixed word cli, not a file name. A real name such as release.json gets
  // 404.
  EXPECT_EQ(core::http_send(update_request(reply["cli_url"])).body, "the cli");
  // Caught by hand because the status matters, which EXPECT_THROW does not show. Should nothing be
  // thrown, ADD_FAILURE records it.
  try {
    core::http_send(update_request(server_->base_url() + "/update/download?file=release.json"));
    ADD_FAILURE() << "another file of the release folder was served";
  } catch (const core::HttpError& e) {
    EXPECT_EQ(e.status, 404);
  }

  // A manifest may name another download address; it is passed on unchanged.
  write(options_.releases_dir / RELEASE_MANIFEST,
        R"({"version": "2.4.0", "file": "Tavorin.exe", "url": "https://cdn.example.org/t.exe"})");
  reply = core::Json::parse(core::http_send(update_request(check_url)).body);
  EXPECT_EQ(reply["version"], "2.4.0");
  EXPECT_EQ(reply["url"], "https://cdn.example.org/t.exe");
  // A manifest without a changelog yields an empty text, so the member is there in either case.
  EXPECT_EQ(reply["changelog"], "");
}

TEST_F(ServerTest, AnUnusableManifestIsRefusedAndOffersNoUpdate) {
  write(options_.releases_dir / "Tavorin.exe", "x");
  // Target of the manifests that use "../". Its text is searched for in the download replies
  // below.
  write(dir_.path() / "secret.txt", "not for download");
  // The version has to be a string of plain dotted numbers: a suffix, a leading v and the bare
  // number 3 are all refused.
  const std::vector<std::string> manifests = {
      "{broken",
      R"({"file": "Tavorin.exe"})",
      R"({"version": "2.3.0-beta", "file": "Tavorin.exe"})",
      R"({"version": "v2.3.0", "file": "Tavorin.exe"})",
      R"({"version": "2.3.0", "file": "../secret.txt"})",
      R"({"version": "2.3.0", "file": "missing.exe"})",
      R"({"version": "2.3.0"})",
      R"({"version": "2.3.0", "file": "Tavorin.exe", "cli_file": "../secret.txt"})",
      R"({"version": 3, "file": "Tavorin.exe"})",
  };
  for (const std::string& manifest : manifests) {
    SCOPED_TRACE(manifest);
    write(options_.releases_dir / RELEASE_MANIFEST, manifest);
    RawReply check = raw_request(server_->base_url(), "GET", "/update/check", "", std::nullopt);
    EXPECT_EQ(check.status, 503);
    EXPECT_TRUE(check.json["error"].is_string());
    // The download depends on the manifest as well: Tavorin.exe exists throughout, yet it is
    // withheld even when just the version or cli_file is wrong.
    RawReply download =
        raw_request(server_->base_url(), "GET", "/update/download", "", std::nullopt);
    EXPECT_EQ(download.status, 503);
    EXPECT_EQ(download.body.find("not for download"), std::string::npos);
  }
}

}  // namespace
}  // namespace tavorin::server::testing
