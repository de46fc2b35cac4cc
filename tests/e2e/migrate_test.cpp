// Template migrations as a developer or a migration's author runs them: the
// migrate command against a loopback registry, process-local-migrations on a
// project folder, with fake yarn standing in for jscodeshift.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/template_registry.hpp"
#include "support/tree_snapshot.hpp"

namespace velm::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Runs the two commands that apply template migrations, and checks their output, the yarn calls
// and the project tree afterwards. The migrate tests publish template archives with a migrations
// archive inside and ask for a version range; the process-local-migrations tests place a
// migrations archive in the project itself. An index in that archive lists codemods, replacements
// and deletions. Deletions are applied before replacements and before codemods, which run as yarn
// jscodeshift calls. Where nothing may change, a test compares snapshots of the tree from before
// and after the run.
constexpr const char* kProject = R"({"name": "app", "vantile": true, "templateName": "electron",
  "templateVersion": "13.0.0", "templateChannel": "latest", "velmVersionRange": ">=0.0.0",
  "dependencies": {}, "devDependencies": {},
  "scripts": {}})";
constexpr const char* kTemplate = R"({"dependencies": {}, "devDependencies": {}, "scripts": {}})";

// Starts from the 13.0.0 project in kProject, so a test needs only to publish template versions
// and choose the range.
class MigrateCommand : public TemplateRegistryTest {
 protected:
  void SetUp() override { WriteProject(kProject); }

  // Puts the subcommand before the test's options and passes a y along, so that a yes is at hand
  // in each run.
  RunResult Migrate(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"migrate"};
    args.insert(args.end(), options.begin(), options.end());
    return Velm(args, "y\n");
  }
};

// All three template versions carry a migration 13.1.0, but each copy deletes a different file.
// The file that disappears therefore tells which archive was used: from-14.0.0.txt, out of the
// newest template.
TEST_F(MigrateCommand, TakesEachMigrationFromTheNewestTemplateVersionInRange) {
  for (const std::string version : {"13.0.0", "13.1.0", "14.0.0"}) {
    env_.WriteFile("from-" + version + ".txt", version);
    // The version is spliced between two raw strings; for 14.0.0 the deletions read
    // ["from-14.0.0.txt"].
    const std::string index =
        R"({"codemods": {}, "replacements": {}, "deletions": ["from-)" + version + R"(.txt"]})";
    Publish(version, TemplateArchive(kTemplate, MigrationsArchive("13.1.0", index)), {"^13.0.0", "13.1.0"});
  }

  const RunResult result = Migrate({"--from", "13.0.0", "--to", "14.0.0"});

  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_THAT(result.out,
              HasSubstr("Make sure jscodeshift is installed and up to date as a dev-dependency!\n"));
  EXPECT_THAT(result.out, HasSubstr(" Grabbing migrations for template \"electron\"...\n"));
  EXPECT_THAT(result.out,
              HasSubstr("Downloading @vantile/template-electron 14.0.0 for migration version 13.1.0\n"));
  EXPECT_THAT(result.out, HasSubstr("Processing migration 13.1.0\n"));
  EXPECT_THAT(result.out, HasSubstr("Removing " + (env_.WorkDir() / "from-14.0.0.txt").string() + "\n"));
  EXPECT_THAT(result.out, HasSubstr("Performed 13.1.0 migrations\n"));
  EXPECT_FALSE(fs::exists(env_.WorkDir() / "from-14.0.0.txt"));
  EXPECT_TRUE(fs::exists(env_.WorkDir() / "from-13.0.0.txt"));
  EXPECT_TRUE(fs::exists(env_.WorkDir() / "from-13.1.0.txt"));
  EXPECT_EQ(registry_.RequestCount(TarballPath("14.0.0")), 1);
  // A sum of 0 rules out both: the older archives are not even fetched for comparison.
  EXPECT_EQ(registry_.RequestCount(TarballPath("13.1.0")) + registry_.RequestCount(TarballPath("13.0.0")), 0);
}

// The index has all three kinds of step, so the dry run has to hold back a deletion and a
// replacement and still call the codemod, with --dry passed on to it.
TEST_F(MigrateCommand, ADryRunChangesNothingAndRunsTheCodemodsDry) {
  env_.WriteFile("old.txt", "old");
  env_.WriteFile("src/a.ts", "export const a = 1;\n");
  const std::string index =
      R"({"codemods": {"first.js": ["src/a.ts"]}, "replacements": {"new.ts": "src/new.ts"},
                                "deletions": ["old.txt"]})";
  Publish("14.0.0",
          TemplateArchive(kTemplate, MigrationsArchive("14.0.0", index,
                                                       {{"first.js", "module.exports = () => {};"},
                                                        {"new.ts", "export {};"}})),
          {"14.0.0"});
  // Taken after the last file is written and before velm starts, so that a difference can come
  // only from the run.
  const auto before = SnapshotTree(env_.WorkDir());

  const RunResult result = Migrate({"--from", "13.0.0", "--to", "14.0.0", "--dry"});

  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  const std::string out = WithoutSpinner(result.out);
  const std::string oldFile = (env_.WorkDir() / "old.txt").string();
  const std::string codemod = Unpacked("first.js").string();
  // Two lines are matched as one text, so the spinner's output has to be stripped first; it could
  // otherwise fall between them.
  EXPECT_THAT(out,
              HasSubstr("Removing " + oldFile + "\nWould remove " + oldFile + " but this is a dry run\n"));
  EXPECT_THAT(out, HasSubstr("Would replace " + (env_.WorkDir() / "src/new.ts").string() +
                             " but this is a dry run\n"));
  EXPECT_THAT(out, HasSubstr("Running " + codemod + "\n"));
  EXPECT_THAT(out, HasSubstr("  on src/a.ts\n"));
  EXPECT_THAT(out, HasSubstr("Running\nyarn jscodeshift -t " + codemod +
                             " --extensions=ts,tsx --parser=tsx --run-in-band --print --dry src/a.ts\n"));
  // Inside the archive the files lie in a folder named after the migration version, hence
  // 14.0.0/first.js. The codemod is unpacked even in a dry run, because jscodeshift needs it on
  // disk.
  EXPECT_THAT(out, HasSubstr("Copied 14.0.0/first.js " + codemod + "\n"));
  EXPECT_EQ(SnapshotTree(env_.WorkDir()), before);
  std::vector<std::vector<std::string>> codemodRuns;
  for (const CallRecord& call : env_.Fakes().Calls("yarn")) {
    // Yarn is also called for other things, such as the start-up's version query, so codemod runs
    // are picked out by their first argument. The emptiness test has to come before args[0] is
    // read.
    if (!call.args.empty() && call.args[0] == "jscodeshift") {
      codemodRuns.push_back(call.args);
      // The codemod gets src/a.ts as a relative path, which resolves only from the project folder.
      EXPECT_EQ(fs::path(call.cwd), env_.WorkDir());
    }
  }
  EXPECT_THAT(codemodRuns,
              ElementsAre(ElementsAreArray(CodemodArgs(Unpacked("first.js"), "src/a.ts", true))));
}

// The project's own version, 13.0.0, does not stand in for a missing --from: the command succeeds
// without gathering anything, although a 14.0.0 migration is published.
TEST_F(MigrateCommand, WithoutFromNothingIsGatheredOrDownloaded) {
  Publish("14.0.0", TemplateArchive(kTemplate, MigrationsArchive("14.0.0", R"({"deletions": ["x"]})")),
          {"14.0.0"});

  const RunResult result = Migrate({"--to", "14.0.0"});

  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  // EndsWith rather than HasSubstr, since nothing may be printed after this line.
  EXPECT_THAT(result.out, ::testing::EndsWith(" Grabbing migrations for template \"electron\"...\n"));
  EXPECT_EQ(registry_.RequestCount(TarballPath("14.0.0")), 0);
}

TEST_F(MigrateCommand, AFailingCodemodStopsEverythingAfterIt) {
  env_.WriteFile("gone.txt", "");
  const std::string first = R"({"codemods": {"first.js": ["src/a.ts", "src/b.ts"], "second.js": ["src/c.ts"]},
                                "replacements": {}, "deletions": ["gone.txt"]})";
  const std::string later = R"({"codemods": {}, "replacements": {}, "deletions": ["kept.txt"]})";
  env_.WriteFile("kept.txt", "");
  Publish("13.9.0", TemplateArchive(kTemplate, MigrationsArchive("13.10.0", later)), {"13.10.0"});
  Publish(
      "14.0.0",
      TemplateArchive(kTemplate, MigrationsArchive("13.2.0", first, {{"first.js", "a"}, {"second.js", "b"}})),
      {"13.2.0"});
  // A prefix rule, so the options and file names that follow the codemod's path need not be
  // repeated here.
  env_.Fakes().Script("yarn", {{.args = {"jscodeshift", "-t", Unpacked("first.js").string()},
                                .prefix = true,
                                .err = "transform failed\n",
                                .exitCode = 1}});

  const RunResult result = Migrate({"--from", "13.0.0", "--to", "14.0.0"});

  EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("exit status 1"));
  EXPECT_THAT(result.out, Not(HasSubstr("Performed")));
  EXPECT_THAT(result.out, Not(HasSubstr("Processing migration 13.10.0")));
  // Deletions come before the codemods and are not undone when one fails, so gone.txt is missing.
  // kept.txt belongs to the later migration and stays.
  EXPECT_FALSE(fs::exists(env_.WorkDir() / "gone.txt"));
  EXPECT_TRUE(fs::exists(env_.WorkDir() / "kept.txt"));
  std::size_t codemodRuns = 0;
  for (const CallRecord& call : env_.Fakes().Calls("yarn")) {
    codemodRuns += !call.args.empty() && call.args[0] == "jscodeshift" ? 1 : 0;
  }
  // A separate run for src/b.ts, or a start of second.js, would raise the count to 2.
  EXPECT_EQ(codemodRuns, 1U);
}

TEST_F(MigrateCommand, AProjectThatIsNotVantilesIsRefused) {
  // Lacks the vantile and template fields that kProject has.
  WriteProject(R"({"name": "someone-elses"})");

  const RunResult result = Migrate({"--from", "13.0.0", "--to", "14.0.0"});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out,
              HasSubstr("This doesn't look like an Vantile project. Have you run velm init here?\n"));
  EXPECT_EQ(registry_.TotalRequests(), 0);
}

TEST_F(MigrateCommand, AProjectNeedingAnotherVelmStopsWithStatusOne) {
  nlohmann::json project = nlohmann::json::parse(kProject);
  // Only the range changes, so the rest of the project stays acceptable and the refusal can be put
  // down to the version check alone.
  project["velmVersionRange"] = ">=99.0.0";
  WriteProject(project.dump());

  const RunResult result = Migrate({"--from", "13.0.0", "--to", "14.0.0"});

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.out,
              HasSubstr("Failing migration due to template requiring a different version of Velm\n"));
  EXPECT_THAT(result.out, Not(HasSubstr("Grabbing migrations")));
  EXPECT_EQ(registry_.TotalRequests(), 0);
}

// Works on an archive lying in the project folder, so these tests publish nothing to the registry.
class ProcessLocalMigrations : public TemplateRegistryTest {
 protected:
  void WriteMigrations(const std::string& version, const std::string& index,
                       const std::map<std::string, std::string>& files = {}) const {
    // The command is given no path, so the archive has to lie in the project folder under this
    // name to be found.
    env_.WriteFile("migrations.bin", MigrationsArchive(version, index, files));
  }
};

TEST_F(ProcessLocalMigrations, WithoutAnArchiveDoesNothing) {
  const RunResult result = Velm({"process-local-migrations"});

  EXPECT_EQ(result.exitCode, 0) << result.err;
  // A missing archive counts as nothing to do: status 0 and no output at all.
  EXPECT_EQ(result.out, "");
}

// replaced.txt stands in both lists so that the order shows: deleting first and replacing second
// leaves it with "after", while the other order would leave no file.
TEST_F(ProcessLocalMigrations, WithoutAVersionReadsTheTopOfTheArchiveAndDeletesBeforeReplacing) {
  env_.WriteFile("replaced.txt", "before");
  env_.WriteFile("gone/inner.txt", "");
  WriteMigrations("", R"({"codemods": {}, "replacements": {"r.txt": "replaced.txt"},
                          "deletions": ["replaced.txt", "gone"]})",
                  {{"r.txt", "after"}});

  const RunResult result = Velm({"process-local-migrations"});

  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  // The two spaces are where the version would stand; no --migration was given.
  EXPECT_THAT(result.out, HasSubstr("Performed  migrations\n"));
  EXPECT_EQ(env_.ReadFile("replaced.txt"), "after");
  // gone is a folder with a file in it, so a deletion has to take a folder together with its
  // contents.
  EXPECT_FALSE(fs::exists(env_.WorkDir() / "gone"));
  for (const CallRecord& call : env_.Fakes().Calls("yarn")) {
    EXPECT_EQ(call.args, std::vector<std::string>{"--version"}) << "only the start-up's version query";
  }
}

// The codemods key is missing here, unlike the empty object in other indexes, and that makes the
// difference: neither the deletion nor the replacement is applied, yet the migration is reported
// as performed with status 0.
TEST_F(ProcessLocalMigrations, AnIndexWithoutCodemodsAppliesNothing) {
  env_.WriteFile("stays.txt", "before");
  WriteMigrations("2.0.0", R"({"replacements": {"r.txt": "stays.txt"}, "deletions": ["stays.txt"]})",
                  {{"r.txt", "after"}});

  const RunResult result = Velm({"process-local-migrations", "--migration", "2.0.0"});

  EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  EXPECT_THAT(result.out, HasSubstr("Performed 2.0.0 migrations\n"));
  EXPECT_EQ(env_.ReadFile("stays.txt"), "before");
}

// Four indexes, each with one path that leads out of its folder: through "..", through a symlink,
// as an absolute path, and in a codemod's name. Each also lists keep.txt, a valid deletion that
// would be carried out early on. Its survival shows that all paths are checked before the first
// change.
TEST_F(ProcessLocalMigrations, AHostilePathFailsTheMigrationBeforeAnythingIsTouched) {
  const fs::path outside = env_.Root() / "outside.txt";
  env_.WriteFile(outside, "outside");
  env_.WriteFile("keep.txt", "keep");
  // Makes link/outside.txt lead to the outside file although the path has no ".." in it, so a
  // check of the text alone would let it through.
  fs::create_symlink(env_.Root(), env_.WorkDir() / "link");
  for (const char* index : {
           R"({"codemods": {}, "replacements": {}, "deletions": ["keep.txt", "../outside.txt"]})",
           R"({"codemods": {}, "replacements": {}, "deletions": ["keep.txt", "link/outside.txt"]})",
           R"({"codemods": {}, "replacements": {"r.txt": "/tmp/x"}, "deletions": ["keep.txt"]})",
           R"({"codemods": {"../../escape.js": ["src"]}, "replacements": {}, "deletions": ["keep.txt"]})",
       }) {
    SCOPED_TRACE(index);
    WriteMigrations("1.0.0", index, {{"r.txt", "r"}});
    // Taken anew for each index and after WriteMigrations, because the archive itself lies in the
    // tree and differs from one round to the next.
    const auto before = SnapshotTree(env_.WorkDir());

    const RunResult result = Velm({"process-local-migrations", "--migration", "1.0.0"});

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.out, HasSubstr("the path \""));
    EXPECT_EQ(SnapshotTree(env_.WorkDir()), before);
    // The snapshot covers only the project folder, so the file outside it needs a check of its
    // own.
    EXPECT_EQ(env_.ReadFile(outside), "outside");
  }
}

}  // namespace
}  // namespace velm::testing
