// Walking archives held in memory and in files.
#include "archives/walk.hpp"

#include <archive_entry.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "support/tar_builder.hpp"
#include "support/temp_folder.hpp"

namespace velm::archives {
namespace {

using velm::testing::Gzip;
using velm::testing::TarBuilder;
using velm::testing::TempFolder;

// Records the names a walk visits and answers with `answer` for the entry at `failAt`.
struct Recorder {
  Recorder() = default;
  Recorder(std::size_t failing, Error error) : failAt(failing), answer(std::move(error)) {}

  std::vector<std::string> names;
  // No walk reaches this index, so a default Recorder accepts each entry and its answer stays
  // unused.
  std::size_t failAt = SIZE_MAX;
  Error answer = Error("unused");

  // The function holds a pointer to this Recorder, which must therefore stay in place and outlive
  // the walk. Names pile up over walks, so tests that repeat a walk make a new Recorder each time.
  WalkFn Fn() {
    return [this](const Header& header, std::string_view) -> Status {
      // The name is stored before the test below, so size() - 1 is the index of the current entry
      // and the entry that fails is recorded too. With failAt 1, the second call finds two names,
      // 2 - 1 == 1, and fails.
      names.push_back(header.name);
      if (names.size() - 1 == failAt) {
        return Fail(answer);
      }
      return {};
    };
  }
};

TEST(WalkMemoryTar, BytesThatAreNotGzipFailBeforeAnyCall) {
  const std::string plainTar = TarBuilder().File("a.txt", "a").Tar();
  // The plain tar would be a good archive but for the missing compression, so it shows that the
  // walk insists on gzip; an empty input gets the same error as the rest.
  for (const std::string& bytes : {std::string(), std::string("just some text"), plainTar}) {
    Recorder recorder;
    Status walked = WalkMemoryTar(bytes, recorder.Fn());
    ASSERT_FALSE(walked.has_value());
    EXPECT_EQ(walked.error().Text(), "gzip: invalid header");
    EXPECT_TRUE(recorder.names.empty());
  }
}

TEST(WalkMemoryTar, GzipThatIsNotTarFailsBeforeAnyCall) {
  Recorder recorder;
  // The gzip layer is sound and holds four tar blocks' worth of 'x' (4 * 512), so the failure has
  // to come from reading the tar. Its wording is left unchecked.
  Status walked = WalkMemoryTar(Gzip(std::string(2048, 'x')), recorder.Fn());
  ASSERT_FALSE(walked.has_value());
  EXPECT_TRUE(recorder.names.empty());
}

TEST(WalkMemoryTar, EmptyGzipStreamHasNoEntries) {
  Recorder recorder;
  // A gzip stream of no bytes counts as an archive without entries, while an input of no bytes at
  // all, as tested above, is an error.
  EXPECT_TRUE(WalkMemoryTar(Gzip(""), recorder.Fn()).has_value());
  EXPECT_TRUE(recorder.names.empty());
}

TEST(WalkMemoryTar, VisitsEveryEntryInOrderWithItsContents) {
  const std::string archive =
      TarBuilder().Folder("pkg").File("pkg/a.txt", "alpha").File("pkg/b.txt", "").File("c", "gamma").TarGz();
  std::vector<std::pair<std::string, std::string>> seen;
  Status walked = WalkMemoryTar(archive, [&](const Header& header, std::string_view contents) -> Status {
    // The contents come as a view, so they are copied to be compared after the walk.
    seen.emplace_back(header.name, std::string(contents));
    return {};
  });
  ASSERT_TRUE(walked.has_value()) << walked.error().Text();
  // The folder was added as "pkg" but is visited as "pkg/". A folder and an empty file both have
  // empty contents, so a visitor cannot tell them apart by those.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"pkg/", ""}, {"pkg/a.txt", "alpha"}, {"pkg/b.txt", ""}, {"c", "gamma"}};
  EXPECT_EQ(seen, expected);
}

TEST(WalkMemoryTar, StopWalkOnTheFirstEntryEndsWithSuccess) {
  // ErrStopWalk is the one callback error here that turns into success: the walk ends without
  // visiting b and the caller sees no error.
  Recorder recorder(0, core::ErrStopWalk);
  Status walked = WalkMemoryTar(TarBuilder().File("a", "1").File("b", "2").TarGz(), recorder.Fn());
  EXPECT_TRUE(walked.has_value());
  EXPECT_EQ(recorder.names, std::vector<std::string>{"a"});
}

TEST(WalkMemoryTar, ACallbackErrorNamesTheEntryAndKeepsTheCause) {
  const Error boom("boom");
  Recorder recorder(1, boom);
  Status walked =
      WalkMemoryTar(TarBuilder().File("a", "1").File("dir/b.txt", "2").File("c", "3").TarGz(), recorder.Fn());
  ASSERT_FALSE(walked.has_value());
  EXPECT_EQ(walked.error().Text(), "walking dir/b.txt: boom");
  // The added prefix must not hide the cause, since callers recognise errors with Is() and not by
  // their text.
  EXPECT_TRUE(walked.error().Is(boom));
  // Two names mean that the failing entry was visited and c, after it, was not.
  EXPECT_EQ(recorder.names.size(), 2U);
}

TEST(WalkMemoryTar, NamesInErrorsCannotDriveTheTerminal) {
  Recorder recorder(0, Error("boom"));
  Status walked = WalkMemoryTar(TarBuilder().File("evil\x1b[2J\rname", "1").TarGz(), recorder.Fn());
  ASSERT_FALSE(walked.has_value());
  // The escape byte is gone and the carriage return has become a space. What is left of the
  // sequence, "[2J", is plain text to a terminal.
  EXPECT_EQ(walked.error().Text(), "walking evil[2J name: boom");
}

TEST(WalkMemoryTar, GivesTheHeaderAsTheArchiveHasIt) {
  // The modes carry bits beyond the permissions, setuid in 04755 and sticky in 01777, and the link
  // target points out of the archive. The walk hands all of this on unchanged, so whoever writes
  // the entries has to judge it.
  const std::string archive = TarBuilder()
                                  .File("tool", "#!/bin/sh\n", 04755)
                                  .Folder("dir", 01777)
                                  .Symlink("link", "../elsewhere")
                                  .HardLink("hard", "tool")
                                  .Special("pipe", AE_IFIFO)
                                  .TarGz();
  std::vector<Header> headers;
  ASSERT_TRUE(WalkMemoryTar(archive, [&](const Header& header, std::string_view) -> Status {
                headers.push_back(header);
                return {};
              }).has_value());
  // Stops the test when the count is wrong, because the lines below index the vector.
  ASSERT_EQ(headers.size(), 5U);
  EXPECT_EQ(headers[0].type, EntryType::Regular);
  EXPECT_EQ(headers[0].mode, 04755U);
  // "#!/bin/sh" is nine characters and the newline makes ten.
  EXPECT_EQ(headers[0].size, 10);
  EXPECT_EQ(headers[0].modified, std::chrono::system_clock::from_time_t(velm::testing::kEntryTime));
  EXPECT_EQ(headers[1].type, EntryType::Directory);
  EXPECT_EQ(headers[1].mode, 01777U);
  EXPECT_EQ(headers[2].type, EntryType::Symlink);
  EXPECT_EQ(headers[2].linkname, "../elsewhere");
  EXPECT_EQ(headers[3].type, EntryType::HardLink);
  EXPECT_EQ(headers[3].linkname, "tool");
  EXPECT_EQ(headers[4].type, EntryType::Fifo);
}

TEST(WalkMemoryTar, AnEntryOverTheLimitIsAnErrorNotACall) {
  const std::string archive =
      TarBuilder().File("fits", std::string(10, 'x')).File("big", std::string(11, 'x')).TarGz();
  Recorder recorder;
  // The limit is inclusive: 10 bytes pass and 11 do not. The error ends the walk but comes too
  // late to undo the call for the entry before it, so a visitor may have acted on part of an
  // archive that fails.
  Status walked = WalkMemoryTar(archive, recorder.Fn(), 10);
  ASSERT_FALSE(walked.has_value());
  // There is no "walking big:" in front, as the callback was not called for this entry.
  EXPECT_EQ(walked.error().Text(), "entry big is larger than 10 bytes");
  EXPECT_EQ(recorder.names, std::vector<std::string>{"fits"});
}

TEST(WalkMemoryTar, TruncatedArchiveIsAnError) {
  // The long first entry and the cut at half of the compressed bytes leave the archive without its
  // end. Only the result is checked, not how many entries were visited before the failure.
  const std::string archive = TarBuilder().File("a", std::string(100000, 'x')).File("b", "b").TarGz();
  Recorder recorder;
  EXPECT_FALSE(
      WalkMemoryTar(std::string_view(archive).substr(0, archive.size() / 2), recorder.Fn()).has_value());
}

TEST(ArchiveFileName, OnlyTarGzAndTgzAreRecognised) {
  struct Case {
    const char* name;
    bool recognised;
  };
  // The ending decides, in lower case only and with its dot: "t.TGZ" and a bare "tgz" are refused,
  // as is a name where more follows, such as "t.tar.gz.part". A dot in a folder's name does no
  // harm.
  for (const Case& c :
       {Case{"t.tar.gz", true}, Case{"dir.d/t.tgz", true}, Case{"t.zip", false}, Case{"t.tar", false},
        Case{"t.gz", false}, Case{"t.TGZ", false}, Case{"t.tar.gz.part", false}, Case{"tgz", false}}) {
    SCOPED_TRACE(c.name);
    Status checked = CheckFormatByFilename(c.name);
    EXPECT_EQ(checked.has_value(), c.recognised);
    if (!c.recognised) {
      EXPECT_EQ(checked.error().Text(), std::string("format unrecognized by filename: ") + c.name);
    }
  }
}

class WalkArchiveFileTest : public ::testing::Test {
 protected:
  std::filesystem::path Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = temp_.Path() / name;
    // Binary mode keeps Windows from changing \n bytes inside the gzip data. The unnamed stream
    // closes at the end of this statement, so the file is complete before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // Succeeds without reading the contents, for walks that should fail before or between visits.
  static Status Ignore(Entry&) { return {}; }
  TempFolder temp_;
};

TEST_F(WalkArchiveFileTest, OpeningErrorsSayWhatFailed) {
  const std::filesystem::path missing = temp_.Path() / "missing.tgz";
  struct Case {
    std::filesystem::path archive;
    std::string prefix;
  };
  // Each archive gets one stage further than the one before: the name, opening the file, the gzip
  // header, the first tar entry. The first holds a good archive, so only its name can be at fault.
  const std::vector<Case> cases = {
      {Write("wrong.zip", TarBuilder().File("a", "a").TarGz()), "format unrecognized by filename: "},
      // The system's words for the error follow.
      {missing, "opening archive file: open " + missing.string() + ": "},
      {Write("plain.tar.gz", TarBuilder().File("a", "a").Tar()), "opening archive: gzip: invalid header"},
      {Write("text.tgz", Gzip(std::string(2048, 't'))), "opening next file: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive);
    Status walked = WalkArchiveFile(c.archive, Ignore);
    ASSERT_FALSE(walked.has_value());
    // Only the start is compared, since the rest depends on the path, the system or the tar
    // reader.
    EXPECT_TRUE(walked.error().Text().starts_with(c.prefix)) << walked.error().Text();
  }
}

TEST_F(WalkArchiveFileTest, EntriesLeftUnreadAreSkipped) {
  const std::filesystem::path archive =
      Write("t.tar.gz", TarBuilder()
                            .File("package/template/a.txt", "first")
                            .File("package/template/electron.bin", std::string(300000, 'e'))
                            .File("package/template/b.txt", "second")
                            .TarGz());
  std::vector<std::string> read;
  Status walked = WalkArchiveFile(archive, [&](Entry& entry) -> Status {
    // Returns without asking for the 300000 bytes. The walk has to step over them by itself to
    // find b.txt, or "second" would be missing at the end.
    if (entry.header().name.ends_with(".bin")) {
      return {};
    }
    // Unlike the walk in memory, which passes the contents to each call, this one reads them when
    // asked, so the read can fail inside the visit and the visitor has to hand the error on.
    Result<std::string_view> contents = entry.Contents();
    if (!contents) {
      return Fail(contents.error());
    }
    read.emplace_back(*contents);
    EXPECT_EQ(entry.Contents().value_or(""), *contents);  // read once, kept for the visit
    return {};
  });
  ASSERT_TRUE(walked.has_value()) << walked.error().Text();
  EXPECT_EQ(read, (std::vector<std::string>{"first", "second"}));
}

TEST_F(WalkArchiveFileTest, VisitorErrorsAndStopWalkActAsInMemory) {
  const std::filesystem::path archive = Write("t.tgz", TarBuilder().File("a", "1").File("b", "2").TarGz());
  int visits = 0;
  EXPECT_TRUE(WalkArchiveFile(archive, [&](Entry&) -> Status {
                ++visits;
                return Fail(core::ErrStopWalk);
              }).has_value());
  // One visit for two entries: the stop took effect at once and did not wait for the end of the
  // archive.
  EXPECT_EQ(visits, 1);

  Status walked = WalkArchiveFile(archive, [&](Entry& entry) -> Status {
    // Entry a gets an empty Status, which is success, so the error below must name b.
    return entry.header().name == "b" ? Fail("no good") : Status();
  });
  ASSERT_FALSE(walked.has_value());
  EXPECT_EQ(walked.error().Text(), "walking b: no good");
}

TEST_F(WalkArchiveFileTest, ContentsOverTheLimitAreAnErrorOfTheVisit) {
  const std::filesystem::path archive =
      Write("t.tgz", TarBuilder().File("big", std::string(100, 'x')).TarGz());
  Status walked = WalkArchiveFile(
      archive,
      [](Entry& entry) -> Status {
        Result<std::string_view> contents = entry.Contents();
        return contents ? Status() : Fail(contents.error());
      },
      64);
  ASSERT_FALSE(walked.has_value());
  // Here the limit is met inside Contents(), during the visit, so the message carries the "walking
  // big: " prefix that the same error lacks in WalkMemoryTar. An entry over the limit whose
  // contents are not asked for does not come this far.
  EXPECT_EQ(walked.error().Text(), "walking big: entry big is larger than 64 bytes");
}

}  // namespace
}  // namespace velm::archives
