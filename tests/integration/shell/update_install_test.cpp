// Update packages as the release script makes them, signed by Debian's minisign at test time:
// which signatures are accepted, which archives are unpacked, and the whole check, download,
// verify and install against a loopback download server.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto/base64.h"
#include "core/update/manifest.h"
#include "core/update/minisign.h"
#include "core/update/semver.h"
#include "src/shell/update/update_package.h"
#include "src/shell/update/updater.h"
#include "tests/integration/fake_server/fake_server.h"
#include "tests/unit/state/state_test_support.h"

namespace ql::shell {
namespace {

namespace fs = std::filesystem;
using state::testing::read_file;
using state::testing::write_file;

// Files are read as strings, while the package functions take bytes.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// Returns the raw status of std::system, which is not a plain exit code, so callers compare it
// with 0 only.
int sh(const std::string& command) { return std::system(command.c_str()); }

// Quotes a path for the shell, so spaces and most special characters survive. A path that itself
// contains a single quote would end the quoting early.
std::string shq(const fs::path& p) { return "'" + p.string() + "'"; }

// Two key pairs and a package signed both ways, made once for all tests.
class Keys {
 public:
  // The pairs are generated on the first call, so tests that never ask for a key do not start
  // minisign. If generation fails, the failure is reported in whichever test asked first.
  static const Keys& get() {
    static const Keys keys;
    return keys;
  }
  fs::path dir() const { return dir_.path(); }
  fs::path key(const char* name) const { return dir_.path() / (std::string(name) + ".key"); }
  // The configured form: base64 of the whole public key file.
  std::string pub_base64(const char* name) const {
    return crypto::base64_encode(read_file(dir_.path() / (std::string(name) + ".pub")));
  }
  update::MinisignKey parsed(const char* name) const {
    auto k = update::parse_minisign_key_file_base64(pub_base64(name));
    EXPECT_TRUE(k) << k.error();
    return *k;
  }
  // Signs `file` and returns the .minisig text.
  std::string sign(const fs::path& file, const char* key_name, const std::string& trusted, bool legacy = false) const {
    // The signature path depends on the file alone, so signing one file twice uses the same path.
    // The text is read back at once, and the returned string does not depend on what happens to
    // that file later.
    const fs::path sig = file.string() + ".minisig";
    // `-l` asks for the legacy form, which signs the file itself instead of its hash. `-t` sets
    // the trusted comment, which the global signature covers. The comment stands in single quotes,
    // so it must not contain one.
    const int rc = sh("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + shq(key(key_name)) + " -m " +
                      shq(file) + " -x " + shq(sig) + " -t '" + trusted + "' >/dev/null");
    EXPECT_EQ(rc, 0) << "minisign could not sign (is it installed?)";
    return read_file(sig);
  }

 private:
  Keys() {
    for (const char* name : {"release", "other"}) {
      // `-W` makes a key without a password; otherwise minisign would prompt for one here and at
      // every signing. "release" is the key the updater is configured with, and "other" serves as
      // the wrong signer.
      const int rc = sh("minisign -G -W -p " + shq(dir_.path() / (std::string(name) + ".pub")) + " -s " +
                        shq(key(name)) + " >/dev/null");
      EXPECT_EQ(rc, 0) << "minisign is needed for these tests (tools/setup.sh installs it)";
    }
  }
  state::testing::TempDir dir_;
};

// A package in the layout of tools/make-update-package.sh: the program at the top level.
fs::path make_program(const fs::path& dir, const std::string& version) {
  // The file is deliberately not called quillora: the package made from it installs as quillora,
  // so the release script has to do the renaming.
  const fs::path program = dir / "stand-in";
  // The version is part of the program text, so a test can tell by reading an installed file which
  // release it came from.
  write_file(program, "#!/bin/sh\necho 'start " + version + "'\n");
  ::chmod(program.c_str(), 0755);
  return program;
}

struct Package {
  fs::path file;
  std::string signature;  // .minisig text
  std::string manifest;
};

// Runs the real release script and reads back the three things it leaves in `out`: the archive,
// its signature and latest.json. `base` becomes the address the manifest gives for the archive,
// which lets it point at the loopback server. A second release into the same folder would
// overwrite latest.json, but the manifest text has been copied by then.
Package release(const fs::path& out, const std::string& version, const std::string& base, bool legacy = false) {
  const fs::path program = make_program(out, version);
  const std::string script = std::string(QUILLORA_SOURCE_DIR) + "/tools/make-update-package.sh";
  // NOTES travels through the environment into the manifest and is checked later as the update's
  // notes. `version` and `base` are not quoted, so they must be free of characters that mean
  // something to the shell.
  const int rc = sh("NOTES='Faster start' " + shq(script) + (legacy ? " --legacy " : " ") + shq(program) + " " +
                    version + " " + shq(Keys::get().key("release")) + " " + shq(out) + " " + base +
                    " >/dev/null");
  EXPECT_EQ(rc, 0);
  Package p;
  p.file = out / ("quillora-" + version + "-linux-x86_64.tar.gz");
  p.signature = read_file(p.file.string() + ".minisig");
  p.manifest = read_file(out / "latest.json");
  return p;
}

// Flips one bit of the byte at `offset` of a base64 line's decoded form and encodes it again.
std::string flip_in_base64_line(const std::string& text, int line_index, std::size_t offset) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  // With a final newline, `pos` reaches the end and no empty last line is added. Without one,
  // `end` is npos, substr takes the rest of the text and the loop breaks before npos + 1 could
  // wrap `pos` round to 0.
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    lines.push_back(text.substr(pos, end - pos));
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  // Decoding, changing and encoding again keeps the line valid base64, so a refusal must come from
  // checking the contents. `put_at` serves the opposite purpose and breaks the encoding itself.
  auto raw = crypto::base64_decode(lines[static_cast<std::size_t>(line_index)]);
  EXPECT_TRUE(raw);
  (*raw)[offset] ^= 0x01;
  lines[static_cast<std::size_t>(line_index)] = crypto::base64_encode(*raw);
  std::string out;
  // Each line gets its newline back, so for a text that ended in one, only the chosen line differs
  // from the input.
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string put_at(std::string s, std::size_t at, char c) {
  // `at` throws when the position lies outside the text, so a miscalculated offset fails the test
  // instead of writing past the end.
  s.at(at) = c;
  return s;
}

std::string replace_once(std::string s, const std::string& from, const std::string& to) {
  const std::size_t at = s.find(from);
  // If the text to replace were missing, the input would come back unchanged and the case would no
  // longer test what it names, so that counts as a failure.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// The program that installs, from outside the root, with its launcher beside it.
RunningProgram running_from(const fs::path& dir, const std::string& version = "0.1.7") {
  // This folder is a sibling of the "versions" folder the tests install into. An install therefore
  // finds the running version outside its root and has to copy it in before it can serve as a
  // fallback.
  const fs::path folder = dir / "opt";
  fs::create_directories(folder);
  write_file(folder / "quillora", "#!/bin/sh\necho 'running " + version + "'\n");
  write_file(folder / "quillora-launcher", "#!/bin/sh\necho launcher\n");
  ::chmod((folder / "quillora").c_str(), 0755);
  ::chmod((folder / "quillora-launcher").c_str(), 0755);
  return RunningProgram{folder / "quillora", version, folder / "quillora-launcher"};
}

// The refused cases each start from a signature that is accepted and change the data, the
// signature text, the signer or the announced version. That keeps a refusal traceable to one
// check.
TEST(UpdateSignature, CorpusSignedByMinisign) {
  const Keys& keys = Keys::get();
  state::testing::TempDir dir;
  const fs::path file = dir.path() / "package.tar.gz";
  const std::string content = "package bytes \x01\x02\x03";
  write_file(file, content);
  const std::string prehashed = keys.sign(file, "release", "version:0.1.8 file:package.tar.gz");
  write_file(dir.path() / "legacy.tar.gz", content);
  const std::string legacy = keys.sign(dir.path() / "legacy.tar.gz", "release", "version:0.1.8", true);
  // The signature is on the second line. It decodes to 74 bytes: 2 for the algorithm, 8 for the
  // key id and 64 for the signature, which is exactly 100 base64 characters. Byte 1 is 'D' for the
  // prehashed form and 'd' for the legacy one.
  ASSERT_EQ(crypto::base64_decode(prehashed.substr(prehashed.find('\n') + 1, 100).substr(0, 100))->at(1), 'D')
      << "the default signature is prehashed";
  write_file(dir.path() / "other.tar.gz", content);
  const std::string by_other = keys.sign(dir.path() / "other.tar.gz", "other", "version:0.1.8");

  std::string flipped_file = content;
  // Turns the 'k' of "package" into 'K'. The length stays the same, so a size comparison could not
  // notice it.
  flipped_file[3] ^= 0x20;

  struct Case {
    const char* name;
    std::string data;
    std::string signature;
    // The version the manifest announces, which has to match the one in the trusted comment.
    std::string version;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"valid prehashed (ED)", content, prehashed, "0.1.8", true},
      {"valid legacy (Ed)", content, legacy, "0.1.8", true},
      {"one byte of the file flipped", flipped_file, prehashed, "0.1.8", false},
      {"legacy, one byte of the file flipped", flipped_file, legacy, "0.1.8", false},
      {"one byte of the signature flipped", content, flip_in_base64_line(prehashed, 1, 40), "0.1.8", false},
      {"key id changed", content, flip_in_base64_line(prehashed, 1, 4), "0.1.8", false},
      {"algorithm changed to legacy", content, flip_in_base64_line(prehashed, 1, 1), "0.1.8", false},
      {"trusted comment changed", content, replace_once(prehashed, "version:0.1.8", "version:0.1.9"), "0.1.9", false},
      {"one byte of the global signature flipped", content, flip_in_base64_line(prehashed, 3, 10), "0.1.8", false},
      {"signed by another key", content, by_other, "0.1.8", false},
      {"manifest names another version", content, prehashed, "0.1.9", false},
      {"manifest names a longer version", content, prehashed, "0.1.80", false},
      {"bad base64 in the signature line", content, put_at(prehashed, prehashed.find('\n') + 10, '*'), "0.1.8", false},
      {"bad base64 in the global signature", content, put_at(prehashed, prehashed.rfind('\n', prehashed.size() - 2) + 5, '!'),
       "0.1.8", false},
      {"truncated", content, prehashed.substr(0, prehashed.find("trusted comment")), "0.1.8", false},
  };
  const update::MinisignKey key = keys.parsed("release");
  for (const auto& c : cases) {
    auto r = verify_package(bytes_of(c.data), c.signature, key, c.version);
    EXPECT_EQ(static_cast<bool>(r), c.accepted) << c.name << (r ? "" : ": " + r.error());
  }
}

TEST(UpdateSignature, TrustedCommentMustNameExactlyOneVersion) {
  // Fields are separated by a space or a tab, and the name must start its field, so "myversion:"
  // does not count. Two version fields are refused even when they agree. An empty value is
  // returned as an empty string, which is not the same as finding no version.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"version:0.1.8", "0.1.8"},
      {"timestamp:1\tfile:x\tversion:1.0.0-rc.1", "1.0.0-rc.1"},
      {"file:x version:", ""},
      {"timestamp:1 file:x", std::nullopt},
      {"version:0.1.8 version:0.1.8", std::nullopt},
      {"myversion:0.1.8", std::nullopt},
  };
  for (const auto& [comment, want] : cases) {
    auto r = update::trusted_comment_version(comment);
    // A refusal becomes nullopt, which keeps it apart from an accepted but empty version.
    EXPECT_EQ(r ? std::optional<std::string>(*r) : std::nullopt, want) << comment;
  }
}

TEST(UpdateSignature, PublicKeyForms) {
  const Keys& keys = Keys::get();
  const std::string b64 = keys.pub_base64("release");
  // The whole key file: its comment line, whose key number minisign writes without leading zeros
  // (so its length varies from key to key), then the key line, 42 bytes as 56 base64 characters.
  const auto file = crypto::base64_decode(b64);
  ASSERT_TRUE(file.ok());
  const std::string text(file->begin(), file->end());
  EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key ")) << text;
  ASSERT_NE(text.find('\n'), std::string::npos);
  // 56 characters and the closing newline make 57, so nothing may follow the key line.
  EXPECT_EQ(text.size() - text.find('\n') - 1, 57u) << text;
  EXPECT_TRUE(update::parse_minisign_key_file_base64(b64));
  EXPECT_FALSE(update::parse_minisign_key_file_base64(""));
  // The key line cut short. (Cutting the base64 text instead can drop only the final newline when
  // the key number is written with fewer digits: still a whole key.)
  std::string cut = text;
  ASSERT_EQ(cut.back(), '\n');
  // Removes the last four base64 characters and keeps the newline. The 52 that remain are still
  // valid base64 but decode to 39 bytes instead of 42, so the length has to be what refuses them.
  cut.erase(cut.size() - 5, 4);
  EXPECT_FALSE(update::parse_minisign_key_file_base64(crypto::base64_encode(cut))) << b64;
  // The second line here is valid base64 for two bytes only, far short of the 42 a key line needs.
  EXPECT_FALSE(update::parse_minisign_key_file_base64(crypto::base64_encode(std::string("just text\nRWQ=\n"))));
}

// ---- archives -------------------------------------------------------------------------------

struct ArchiveCase {
  const char* name;
  // Shell commands run in a fresh folder that make "pkg.tar.gz".
  std::string make;
  bool accepted;
};

TEST(UpdatePackage, UnpacksOnlyWhatStaysInsideItsFolder) {
  // Nearly all the archives contain this well-formed program, so the verdict rests on what a case
  // adds to it.
  const std::string program = "printf '#!/bin/sh\\n' > quillora && chmod 755 quillora";
  // `-P` stops tar from stripping a leading "/" or "../". In "s/..", s points at the folder
  // itself, so the text seems to stay inside while following it leads to the parent. For "far",
  // the text climbs four levels from a/b/c/up and ends at the top; but up leads to a, so the first
  // ".." already reaches the top and the other three leave. With t stored before s, the verdict
  // must not depend on s having been unpacked. "Writing through a link" appends lnk/f from a tree
  // where lnk is a real folder.
  const std::vector<ArchiveCase> cases = {
      {"program alone", "mkdir s && cd s && " + program + " && tar -czf ../pkg.tar.gz quillora", true},
      {"program with a folder and an inner link",
       "mkdir -p s/lib && cd s && " + program + " && echo x > lib/a && ln -s lib/a b && tar -czf ../pkg.tar.gz .",
       true},
      {"dot-dot path", "mkdir -p s/in && cd s/in && " + program + " && echo x > ../x && tar -P -czf ../../pkg.tar.gz quillora ../x",
       false},
      {"absolute path", "mkdir s && cd s && " + program + " && tar -P -czf ../pkg.tar.gz quillora \"$PWD/quillora\"", false},
      {"link to an absolute place", "mkdir s && cd s && " + program + " && ln -s /etc/passwd pw && tar -czf ../pkg.tar.gz quillora pw",
       false},
      {"link that climbs out", "mkdir -p s/d && cd s && " + program + " && ln -s ../../x d/up && tar -czf ../pkg.tar.gz quillora d",
       false},
      {"writing through a link",
       "mkdir -p s/d u/lnk && cd s && " + program + " && ln -s d lnk && tar -cf ../pkg.tar quillora d lnk && "
       "cd ../u && echo x > lnk/f && tar -rf ../pkg.tar lnk/f && cd .. && gzip pkg.tar",
       false},
      {"fifo", "mkdir s && cd s && " + program + " && mkfifo p && tar -czf ../pkg.tar.gz quillora p", false},
      {"link to the folder itself", "mkdir s && cd s && " + program + " && ln -s . here && tar -czf ../pkg.tar.gz quillora here",
       true},
      // Each link alone stays inside by its text; followed through the other links, each leaves.
      {"link that climbs out through a link to its own folder",
       "mkdir s && cd s && " + program + " && ln -s . s && ln -s s/.. t && tar -czf ../pkg.tar.gz quillora s t", false},
      {"the same links, the climbing one first",
       "mkdir s && cd s && " + program + " && ln -s . s && ln -s s/.. t && tar -czf ../pkg.tar.gz quillora t s", false},
      {"link that climbs out through a link deeper down",
       "mkdir -p s/a/b/c && cd s && " + program + " && ln -s ../.. a/b/c/up && ln -s a/b/c/up/../../../.. far && "
       "tar -czf ../pkg.tar.gz quillora a far",
       false},
      {"links that point at each other", "mkdir s && cd s && " + program + " && ln -s y x && ln -s x y && tar -czf ../pkg.tar.gz quillora x y",
       false},
      {"link through an inner link that stays inside",
       "mkdir -p s/lib/v1 && cd s && " + program + " && echo x > lib/v1/a && ln -s v1 lib/now && ln -s lib/now/a a && "
       "tar -czf ../pkg.tar.gz quillora lib a",
       true},
      // Only the format the packaging script makes: gzip-compressed tar.
      {"plain tar", "mkdir s && cd s && " + program + " && tar -cf ../pkg.tar.gz quillora", false},
      // A sparse file: a tiny package whose file would take 8 GiB.
      {"size bomb", "mkdir s && cd s && " + program + " && truncate -s 8G big && tar -S -czf ../pkg.tar.gz quillora big", false},
      {"not an archive", "echo 'not a tar' | gzip > pkg.tar.gz", false},
      {"empty", "tar -czf pkg.tar.gz -T /dev/null", false},
  };
  for (const auto& c : cases) {
    state::testing::TempDir dir;
    // The recipe runs in a subshell with its output dropped. Asserting its status keeps a recipe
    // that failed to build its archive from passing as a refused package.
    ASSERT_EQ(sh("cd " + shq(dir.path()) + " && (" + c.make + ") >/dev/null 2>&1"), 0) << c.name;
    const std::string bytes = read_file(dir.path() / "pkg.tar.gz");
    // The destination sits one level down inside "dest", so anything that climbs out by one step
    // appears next to "inner" in the listing below.
    const fs::path dest = dir.path() / "dest" / "inner";
    fs::create_directories(dest);
    auto r = extract_package(bytes_of(bytes), dest);
    EXPECT_EQ(static_cast<bool>(r), c.accepted) << c.name << (r ? "" : ": " + r.error());
    // Nothing was written beside the destination, whatever the outcome.
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(dir.path() / "dest")) beside.push_back(e.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"inner"}) << c.name;
  }
}

// What one package may put on disk: a total size, a number of entries and the free space left.
TEST(UpdatePackage, StopsAtItsLimitsBeforeTheDiskFills) {
  state::testing::TempDir dir;
  // Random bytes do not compress, so a, b and c are 600000 bytes each both packed and unpacked,
  // 1.8 million in all. The other archive holds 42 entries: the program, the folder "many" and its
  // 40 empty files.
  ASSERT_EQ(sh("cd " + shq(dir.path()) + " && mkdir s && cd s && printf '#!/bin/sh\\n' > quillora && chmod 755 quillora && "
               "for f in a b c; do head -c 600000 /dev/urandom > $f; done && mkdir many && "
               "for i in $(seq 40); do : > many/$i; done && tar -czf ../three.tar.gz quillora a b c && "
               "tar -czf ../many.tar.gz quillora many"),
            0);
  struct statvfs fs_info {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &fs_info), 0);
  // f_bavail counts the blocks an unprivileged user may still use, in units of f_frsize. Widening
  // it first keeps the product in 64 bits.
  const std::uint64_t free_now = std::uint64_t{fs_info.f_bavail} * fs_info.f_frsize;
  UnpackLimits small_total;
  // One 600000-byte file fits under this limit, but a second would bring the total to 1200000.
  small_total.max_total_bytes = 1000000;
  UnpackLimits few_entries;
  // The limit is below the archive's 42 entries, and as its files are empty, only the count can
  // stop it.
  few_entries.max_entries = 30;
  // The package would leave less than this free. The disk is shared with whatever else runs (a
  // build beside the tests writes and deletes hundreds of MB), so the limit stands a long way
  // above what is free rather than a few hundred KB below it: any first file already leaves too
  // little, however the free space moved since it was read.
  UnpackLimits little_room;
  little_room.keep_free_bytes = free_now + (std::uint64_t{1} << 30);
  struct Case {
    const char* name;
    const char* package;
    UnpackLimits limits;
    bool accepted;
    // The most that may be found in the destination afterwards, leaving out the program. A refused
    // package may leave files behind, but no more than its limit allowed. The accepted one writes
    // 1800000 bytes, just under its bound of 1900000.
    std::uint64_t at_most_written;
  };
  const std::vector<Case> cases = {
      {"within the limits", "three.tar.gz", UnpackLimits{}, true, 1900000},
      {"more bytes than allowed", "three.tar.gz", small_total, false, 1000000},
      {"more entries than allowed", "many.tar.gz", few_entries, false, 0},
      {"too little room left on the disk", "three.tar.gz", little_room, false, 0},
  };
  for (const auto& c : cases) {
    const fs::path dest = dir.path() / "dest";
    // Emptied for each case, so files from the case before are not added to this one's total.
    fs::remove_all(dest);
    fs::create_directories(dest);
    auto r = extract_package(bytes_of(read_file(dir.path() / c.package)), dest, c.limits);
    EXPECT_EQ(static_cast<bool>(r), c.accepted) << c.name << (r ? "" : ": " + r.error());
    std::uint64_t written = 0;
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
      // The small program is left out of the sum, so the bounds speak only of the files that put a
      // limit to the test.
      if (e.is_regular_file() && e.path().filename() != "quillora") written += e.file_size();
    }
    EXPECT_LE(written, c.at_most_written) << c.name;
  }
  // The limits a real package meets are generous: far above a program, far below a full disk.
  EXPECT_GE(UnpackLimits{}.max_total_bytes, std::uint64_t{512} << 20);
  EXPECT_GE(UnpackLimits{}.max_entries, 1000u);
}

// A data folder reached through a symbolic link (a home on another disk) is an ordinary place to
// install into: only links inside the package count.
TEST(UpdatePackage, InstallsUnderAFolderReachedThroughALink) {
  state::testing::TempDir dir;
  fs::create_directories(dir.path() / "disk" / "data");
  fs::create_directory_symlink(dir.path() / "disk", dir.path() / "home");
  // The package brings an inner link of its own, so the install has to accept that one and the
  // link in the path to the root at the same time.
  ASSERT_EQ(sh("cd " + shq(dir.path()) + " && mkdir s && cd s && printf '#!/bin/sh\\n' > quillora && chmod 755 quillora && "
               "mkdir lib && echo x > lib/a && ln -s lib/a a && tar -czf ../pkg.tar.gz ."),
            0);
  // "quillora/versions" does not exist yet, so the install has to create both folders on the far
  // side of the link.
  const fs::path root = dir.path() / "home" / "data" / "quillora" / "versions";
  auto r = install_package(bytes_of(read_file(dir.path() / "pkg.tar.gz")), root, "0.1.8", running_from(dir.path()));
  ASSERT_TRUE(r) << r.error();
  // The returned path keeps the spelling of the root it was given and is not resolved to the place
  // on "disk".
  EXPECT_EQ(*r, root / "0.1.8" / "quillora");
  // The link holds only the version's folder name. Being relative, it works whether the root is
  // reached through "home" or directly.
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.1.8");
  EXPECT_EQ(read_file(root / "current" / "a"), "x\n");
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "disk" / "data" / "quillora" / "versions" / "0.1.8" / "quillora"));
}

TEST(UpdatePackage, InstallNeedsAnExecutableProgramAndKeepsThePreviousVersion) {
  state::testing::TempDir dir;
  const fs::path root = dir.path() / "versions";
  // Each call rebuilds folder s from nothing and overwrites the same pkg.tar.gz. The bytes are
  // returned at once, so packages made earlier are not affected by later calls.
  auto pack = [&](const std::string& make) {
    EXPECT_EQ(sh("rm -rf " + shq(dir.path() / "s") + " && mkdir " + shq(dir.path() / "s") + " && cd " +
                 shq(dir.path() / "s") + " && (" + make + ") >/dev/null 2>&1 && tar -czf ../pkg.tar.gz ."),
              0);
    return bytes_of(read_file(dir.path() / "pkg.tar.gz"));
  };
  const auto good = pack("printf '#!/bin/sh\\necho new\\n' > quillora && chmod 755 quillora");
  const auto missing = pack("echo x > readme");
  const auto not_executable = pack("echo x > quillora && chmod 644 quillora");
  const auto a_folder = pack("mkdir quillora");
  // The link leads to an executable file inside the package, which unpacking would accept. The
  // refusal shows that quillora itself has to be a regular file.
  const auto a_link = pack("echo x > real && chmod 755 real && ln -s real quillora");
  const RunningProgram running = running_from(dir.path());

  // The packages share one root, so anything a refused install left under the version's name would
  // still be there for the next round.
  for (const auto& [name, bytes] : std::vector<std::pair<const char*, std::vector<std::uint8_t>>>{
           {"missing program", missing},
           {"program not executable", not_executable},
           {"program is a folder", a_folder},
           {"program is a link", a_link}}) {
    auto r = install_package(bytes, root, "0.1.8", running);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), "the package holds no executable quillora") << name;
    EXPECT_FALSE(fs::exists(root / "0.1.8")) << name;
    EXPECT_FALSE(fs::exists(root / "current")) << name;
  }
  // The version becomes a folder name in the root. It must not climb out of the root, nor take the
  // names the root uses for its own link and launcher.
  EXPECT_FALSE(install_package(good, root, "../0.1.8", running));
  EXPECT_FALSE(install_package(good, root, "current", running));
  EXPECT_FALSE(install_package(good, root, "quillora-launcher", running));

  auto first = install_package(good, root, "0.1.8", running);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, root / "0.1.8" / "quillora");
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.1.8");
  auto second = install_package(good, root, "0.1.9", running);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.1.9");
  EXPECT_TRUE(fs::exists(root / "0.1.8" / "quillora")) << "the previous version stays";
  // No partial folders or link leftovers; the start records stay.
  for (const auto& e : fs::directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name.front() != '.' || name.starts_with(".start-")) << e.path();
  }
  // A failed install leaves the link where it was.
  ASSERT_FALSE(install_package(missing, root, "0.2.0", running));
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.1.9");
}

// The first install records the program it came from inside the root, so there is always a
// version to fall back to, and places the launcher that every entry names, each version keeping
// a copy of its own; later installs fall back to the version that installed them and put its
// launcher back when another file took its place.
TEST(UpdatePackage, InstallRecordsTheVersionItCameFromAndPlacesTheLauncher) {
  state::testing::TempDir dir;
  const fs::path root = dir.path() / "versions";
  ASSERT_EQ(sh("cd " + shq(dir.path()) + " && mkdir s && cd s && printf '#!/bin/sh\\n' > quillora && chmod 755 quillora && "
               "tar -czf ../pkg.tar.gz quillora"),
            0);
  const auto package = bytes_of(read_file(dir.path() / "pkg.tar.gz"));
  const RunningProgram outside = running_from(dir.path());
  // Made under a umask that lets the group write: the launcher would not trust it so.
  fs::create_directories(root);
  // Set explicitly, so the group-writable start does not depend on the umask the tests run under.
  // The install is expected to tighten the mode to 0755.
  fs::permissions(root, fs::perms(0775));
  ASSERT_TRUE(install_package(package, root, "0.1.8", outside));
  EXPECT_EQ(fs::status(root).permissions(), fs::perms(0755));
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.1.8");
  // 0.1.7 was never installed as a package. The folder behind this link is made from the running
  // program.
  EXPECT_EQ(fs::read_symlink(root / "previous"), "0.1.7");
  EXPECT_EQ(read_file(root / "0.1.7" / "quillora"), read_file(outside.program)) << "the program it came from";
  EXPECT_TRUE(read_start_record(root, "0.1.7").good) << "it was running";
  // The new version has not started yet, so its record must not count as good, while the version
  // that performed the install was evidently running.
  EXPECT_FALSE(read_start_record(root, "0.1.8").good);
  EXPECT_EQ(read_file(root / "quillora-launcher"), "#!/bin/sh\necho launcher\n");
  EXPECT_TRUE(fs::status(root / "quillora-launcher").permissions() == fs::perms(0755));
  for (const char* version : {"0.1.7", "0.1.8"}) {
    EXPECT_EQ(read_file(root / version / "quillora-launcher"), "#!/bin/sh\necho launcher\n") << version << " keeps its own";
  }

  // 0.1.8 installs 0.1.9: it is the version before. The launcher had been replaced by a program
  // that ends at once: it is 0.1.8's own again.
  write_file(root / "quillora-launcher", "#!/bin/sh\nexit 1\n");
  // This time the running program is already inside the root, so its existing folder can serve as
  // the previous version.
  ASSERT_TRUE(install_package(package, root, "0.1.9",
                              RunningProgram{root / "0.1.8" / "quillora", "0.1.8", root / "0.1.8" / "quillora-launcher"}));
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.1.9");
  EXPECT_EQ(fs::read_symlink(root / "previous"), "0.1.8");
  EXPECT_EQ(read_file(root / "quillora-launcher"), "#!/bin/sh\necho launcher\n");
  EXPECT_EQ(read_file(root / "0.1.9" / "quillora-launcher"), "#!/bin/sh\necho launcher\n");
  // Falling back moves only the links: `current` takes the target of `previous`, and `previous` is
  // removed, so the same step cannot be taken twice.
  ASSERT_TRUE(fall_back_to_previous_version(root));
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.1.8");
  // is_symlink looks at the link itself. `exists` would follow it and would also be false for a
  // link left dangling.
  EXPECT_FALSE(fs::is_symlink(root / "previous")) << "used up";
  EXPECT_TRUE(fs::exists(root / "0.1.9" / "quillora")) << "the folders stay";
  for (const auto& e : fs::directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name.front() != '.' || name.starts_with(".start-")) << "no leftovers: " << name;
  }
}

TEST(UpdatePackage, WithoutALauncherToPlaceNothingIsInstalled) {
  state::testing::TempDir dir;
  const fs::path root = dir.path() / "versions";
  ASSERT_EQ(sh("cd " + shq(dir.path()) + " && mkdir s && cd s && printf '#!/bin/sh\\n' > quillora && chmod 755 quillora && "
               "tar -czf ../plain.tar.gz quillora && printf '#!/bin/sh\\necho packed\\n' > quillora-launcher && "
               "chmod 755 quillora-launcher && tar -czf ../with-launcher.tar.gz quillora quillora-launcher"),
            0);
  RunningProgram running = running_from(dir.path());
  // Removing the launcher beside the running program leaves the package as its only possible
  // source.
  fs::remove(running.launcher);
  auto r = install_package(bytes_of(read_file(dir.path() / "plain.tar.gz")), root, "0.1.8", running);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no quillora-launcher beside the program or in the package");
  // The refusal comes before anything is put in place, so neither the link nor the version's
  // folder is left behind.
  EXPECT_FALSE(fs::exists(root / "current"));
  EXPECT_FALSE(fs::exists(root / "0.1.8"));
  // A package that carries one serves.
  ASSERT_TRUE(install_package(bytes_of(read_file(dir.path() / "with-launcher.tar.gz")), root, "0.1.8", running));
  // The text "packed" tells the package's launcher from the one running_from writes, so this shows
  // which of them was placed.
  EXPECT_EQ(read_file(root / "quillora-launcher"), "#!/bin/sh\necho packed\n");
  EXPECT_EQ(fs::read_symlink(root / "current"), "0.1.8");
}

// ---- the updater against a download server ---------------------------------------------------

struct ServerEnv {
  fake::FakeAcademyServer server;
  state::testing::TempDir dir;
  UpdaterConfig config;
  ServerEnv() {
    // Asks clients that honour this variable to contact the loopback server directly, even where
    // the environment sets a proxy.
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    config.endpoint = server.base_address() + "/download/desktop/latest.json";
    config.pubkey = Keys::get().pub_base64("release");
    // This is what an offered version is compared with, and it agrees with the default version of
    // running_from below.
    config.current_version = "0.1.7";
    config.install_root = dir.path() / "versions";
    config.running = running_from(dir.path());
    config.timeout = std::chrono::seconds(10);
  }
  // The archive is served under /files/ with its own file name, so a release must have been made
  // with the server's address plus "/files" as its base. Publishing again replaces the manifest on
  // offer.
  void publish(const Package& p) {
    server.set_default("GET /download/desktop/latest.json", fake::Answer::json(200, p.manifest));
    fake::Answer package{200, {}, read_file(p.file), "application/gzip"};
    server.set_default("GET /files/" + p.file.filename().string(), package);
  }
};

TEST(Updater, FindsDownloadsVerifiesAndInstallsANewerVersion) {
  ServerEnv env;
  // The two rounds differ in the signature form and in their output folder but share the install
  // root. The second therefore installs 0.1.8 where 0.1.8 already stands, which has to succeed as
  // well.
  for (bool legacy : {false, true}) {
    const Package p = release(env.dir.path() / (legacy ? "out-l" : "out"), "0.1.8", env.server.base_address() + "/files",
                              legacy);
    env.publish(p);
    auto updater = build_updater(env.config);
    ASSERT_TRUE(updater) << updater.error();
    // The result has two layers: an error when the check itself failed, and an empty optional when
    // it worked but nothing newer is on offer.
    auto found = (*updater)->check();
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "0.1.8");
    EXPECT_EQ((*found)->notes, "Faster start");
    auto bytes = (*updater)->download(**found);
    ASSERT_TRUE(bytes) << bytes.error();
    auto program = (*updater)->install(**found, *bytes);
    ASSERT_TRUE(program) << program.error();
    EXPECT_EQ(*program, env.config.install_root / "0.1.8" / "quillora");
    // Read through `current`, so this covers both the link and the unpacked file; the text is the
    // release's and not that of the running program.
    EXPECT_EQ(read_file(env.config.install_root / "current" / "quillora"), "#!/bin/sh\necho 'start 0.1.8'\n");
  }
}

TEST(Updater, RefusesWhatIsNotNewerOrNotGenuine) {
  ServerEnv env;
  const std::string files = env.server.base_address() + "/files";
  // The running version, an older one: nothing is offered.
  for (const char* version : {"0.1.7", "0.1.6", "0.1.7-rc.1"}) {
    env.publish(release(env.dir.path() / version, version, files));
    auto found = (*build_updater(env.config))->check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(found->has_value()) << version;
  }
  // A tampered package is refused at download, and again at install.
  const Package p = release(env.dir.path() / "good", "0.1.8", files);
  env.publish(p);
  std::string tampered = read_file(p.file);
  // One bit changes in the middle of the archive and the length stays the same. The manifest and
  // its signature are still the genuine ones, so only verification can notice.
  tampered[tampered.size() / 2] ^= 0x10;
  env.server.set_default("GET /files/" + p.file.filename().string(), fake::Answer{200, {}, tampered, "application/gzip"});
  auto updater = *build_updater(env.config);
  auto found = updater->check();
  ASSERT_TRUE(found && found->has_value());
  auto downloaded = updater->download(**found);
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "signature verification failed");
  // The changed bytes are handed over directly, past the download that refused them, which shows
  // that install verifies on its own.
  auto installed = updater->install(**found, bytes_of(tampered));
  EXPECT_FALSE(installed);
  EXPECT_FALSE(fs::exists(env.config.install_root / "current"));

  // Configuration that cannot work fails when the updater is built.
  UpdaterConfig no_key = env.config;
  no_key.pubkey = "";
  EXPECT_FALSE(build_updater(no_key));
  UpdaterConfig plain = env.config;
  // Plain http is accepted for the loopback server above, but not for another host.
  plain.endpoint = "http://downloads.example/latest.json";
  EXPECT_FALSE(build_updater(plain));
  // A server error or a broken manifest is a check error.
  env.server.set_default("GET /download/desktop/latest.json", fake::Answer::json(500, "{}"));
  // The updater built earlier is used again, so each check has to fetch the manifest anew to see
  // these answers.
  EXPECT_FALSE(updater->check());
  // Well-formed JSON is not enough: this manifest names a version but no platforms.
  env.server.set_default("GET /download/desktop/latest.json", fake::Answer::json(200, "{\"version\":\"0.1.8\"}"));
  EXPECT_FALSE(updater->check());
}

// A version that failed its first starts and was given up is not offered again.
TEST(Updater, DoesNotOfferAVersionGivenUp) {
  ServerEnv env;
  env.publish(release(env.dir.path() / "out", "0.1.8", env.server.base_address() + "/files"));
  // No install has run here, so the root has to be made before a record can be written into it.
  fs::create_directories(env.config.install_root);
  // The first field says whether the version has started well and the second counts failed starts.
  // One failure still leaves 0.1.8 on offer, two withdraw it, and a good record without failures
  // is offered. Each round overwrites the record of the one before.
  for (const auto& [record, offered] : std::vector<std::pair<StartRecord, bool>>{
           {StartRecord{false, 1}, true}, {StartRecord{false, 2}, false}, {StartRecord{true, 0}, true}}) {
    ASSERT_TRUE(write_start_record(env.config.install_root, "0.1.8", record));
    auto found = (*build_updater(env.config))->check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->has_value(), offered) << record.failed;
  }
}

TEST(UpdateManifest, ReadsTheFieldsStrictly) {
  // The manifest carries the signature as base64 of the whole text, comment line included. The
  // parser returns it decoded, as checked below.
  const std::string sig = crypto::base64_encode(std::string("untrusted comment: x\n"));
  // The JSON is joined by hand without escaping, so the arguments must not contain quotes or
  // backslashes.
  auto make = [&](const std::string& version, const std::string& url, const std::string& platform = "linux-x86_64") {
    return "{\"version\":\"" + version + "\",\"notes\":\"n\",\"pub_date\":\"2026-12-01T00:00:00Z\",\"platforms\":{\"" +
           platform + "\":{\"url\":\"" + url + "\",\"signature\":\"" + sig + "\"}}}";
  };
  auto ok = update::parse_manifest(make("0.1.8", "https://dl.example/p.tar.gz"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->signature, "untrusted comment: x\n");
  EXPECT_EQ(ok->notes, "n");
  // Plain http passes for a loopback address only; the next line sends the same manifest with
  // another host and is refused. The remaining lines refuse a "v" before the version, a manifest
  // without an entry for linux-x86_64, text after the closing brace, and a repeated key with empty
  // platforms.
  EXPECT_TRUE(update::parse_manifest(make("0.1.8", "http://127.0.0.1:9/p.tar.gz")));
  EXPECT_FALSE(update::parse_manifest(make("0.1.8", "http://dl.example/p.tar.gz")));
  EXPECT_FALSE(update::parse_manifest(make("v0.1.8", "https://dl.example/p")));
  EXPECT_FALSE(update::parse_manifest(make("0.1.8", "https://dl.example/p", "windows-x86_64")));
  EXPECT_FALSE(update::parse_manifest(make("0.1.8", "https://dl.example/p") + " x"));
  EXPECT_FALSE(update::parse_manifest("{\"version\":\"0.1.8\",\"version\":\"0.1.9\",\"platforms\":{}}"));
}

TEST(SemVer, PrecedenceAndNoDowngrade) {
  // Each version ranks strictly above the one before it.
  const std::vector<std::string> ordered = {"0.1.7-alpha",   "0.1.7-alpha.1", "0.1.7-alpha.beta", "0.1.7-beta",
                                            "0.1.7-beta.2",  "0.1.7-beta.11", "0.1.7-rc.1",       "0.1.7",
                                            "0.1.8",         "0.1.10",        "0.2.0",            "1.0.0",
                                            "10.0.0",        "18446744073709551615.0.0"};
  // Neighbours are compared in both directions, and each version but the last with itself. The
  // order shows that numeric parts compare as numbers (beta.2 below beta.11, 0.1.8 below 0.1.10),
  // that a number ranks below a word (alpha.1 below alpha.beta) and that a pre-release ranks below
  // its release. The last major number is the largest 64-bit unsigned value.
  for (std::size_t i = 0; i + 1 < ordered.size(); ++i) {
    EXPECT_TRUE(update::is_newer_version(ordered[i + 1], ordered[i])) << ordered[i + 1] << " > " << ordered[i];
    EXPECT_FALSE(update::is_newer_version(ordered[i], ordered[i + 1])) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_FALSE(update::is_newer_version(ordered[i], ordered[i]));
  }
  EXPECT_FALSE(update::is_newer_version("0.1.7+build.5", "0.1.7")) << "build metadata does not count";
  // Leading zeros, empty parts, a missing or extra number and non-ASCII letters are all refused.
  // 18446744073709551616 is one more than 64 bits can hold and has to be refused, not wrapped
  // round to 0.
  for (const char* bad : {"", "0.1", "0.1.7.1", "01.1.7", "0.01.7", "v0.1.8", "0.1.8-", "0.1.8-01", "0.1.8+",
                          "0.1.8-a..b", "18446744073709551616.0.0", " 0.1.8", "0.1.8-\u00e9"}) {
    EXPECT_FALSE(update::parse_semver(bad)) << bad;
    // A version that cannot be parsed never counts as newer, so a malformed one cannot lead to an
    // update.
    EXPECT_FALSE(update::is_newer_version(bad, "0.1.7")) << bad;
  }
  // The leading zero in "0A" is allowed because the part contains a letter, and "001" is allowed
  // because build metadata has no rule against leading zeros.
  EXPECT_TRUE(update::parse_semver("1.0.0-0A.is.legal+001"));
}

}  // namespace
}  // namespace ql::shell
