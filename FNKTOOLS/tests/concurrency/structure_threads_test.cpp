// Structure scans on worker threads beside the host's calls (run under TSan).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "domains/global_ds.hpp"
#include "list_result.hpp"
#include "lists/node_objects.hpp"
#include "paths/node_names.hpp"
#include "structure/structure_threads.hpp"
#include "structure/thread_id_text.hpp"
#include "structure_fixture.hpp"
#include "temp_folder.hpp"

namespace fnk::tools {
namespace {

using std::chrono::seconds;
using testing::LoadedContext;
using testing::Parse;
using testing::ReadFile;
using testing::TempFolder;
using testing::TreeDomain;

// A successful start answers "0;" and the id as text, so "0;5" gives 5; any other start text fails
// the test here.
std::uint32_t IdOf(const std::string& start) {
  EXPECT_EQ(start.compare(0, 2, "0;"), 0) << start;
  return ReadThreadId(start.substr(2));
}

// A second domain with its own two nodes.
void AddOtherDomain(directory::MemoryDirectory& d) {
  // operator[] creates the entry for other.test.
  auto& other = d.domains["other.test"];
  other.naming_context = "DC=other,DC=test";
  // The numbers feed the GUIDs: the domain has 20 and no parent (0), the OU has 21 with parent 20,
  // as the expected file in TwoQuickStartsEachListTheirOwnDomain shows.
  other.entries = {testing::Node("DC=other,DC=test", "domain", 20, 0, "other"),
                   testing::Node("OU=Far,DC=other,DC=test", "organizationalUnit", 21, 20, "Far")};
}

struct Fixture {
  TempFolder temp;
  directory::MemoryDirectory* directory;
  std::unique_ptr<ToolsContext> context;

  // hold_at_row goes to corp.test's memory directory; tests that pass a row then pause a scan
  // there with WaitUntilHeld and go on with Release.
  explicit Fixture(int hold_at_row = -1) {
    auto d = TreeDomain();
    d->domains["corp.test"].hold_at_row = hold_at_row;
    AddOtherDomain(*d);
    // The raw pointer is taken before the unique_ptr moves into the context, which then owns the
    // directory; the pointer stays usable for the fixture's life.
    directory = d.get();
    context = LoadedContext(std::move(d));
  }
  ~Fixture() {
    // A held search is released first, so a worker paused there can end before the stop waits at
    // most 10 seconds.
    directory->Release();
    EXPECT_TRUE(StopStructureThreads(*context, seconds(10)));
    ReleaseGlobalDS();
  }
  std::string Finished(std::uint32_t id) {
    // Waits for all workers, not only for id, before reading its status.
    EXPECT_TRUE(context->thread_records->WaitForWorkers(seconds(10)));
    return GetStructureThreadStatus(*context, id);
  }
};

TEST(StructureThreads, StatusWhileRunningThenTheResult) {
  Fixture f(0);
  std::uint32_t id = IdOf(StartStructureThread(*f.context, "corp.test"));
  std::string early = GetStructureThreadStatus(*f.context, id);
  // Right after the start the worker may not yet have reached the held row, so two codes are
  // accepted; once WaitUntilHeld succeeds, only 28 is.
  EXPECT_TRUE(early == "{{27}}" || early == "{{28}}") << early;
  ASSERT_TRUE(f.directory->WaitUntilHeld(seconds(10)));
  EXPECT_EQ(GetStructureThreadStatus(*f.context, id), "{{28}}");
  f.directory->Release();
  testing::Result r = Parse(f.Finished(id));
  EXPECT_EQ(r.status, "0");
  EXPECT_EQ(r.count, 11u);
  // A synchronous scan of the same domain must write the same file content as the worker did.
  testing::Result sync = Parse(RunStructureScan(*f.context, "corp.test"));
  EXPECT_EQ(ReadFile(r.path), ReadFile(sync.path));
  KillStructureThread(*f.context, id);  // releases the records; the file stays
  // A killed id answers 30, the same as an id that never named a worker.
  EXPECT_EQ(GetStructureThreadStatus(*f.context, id), "{{30}}");
  EXPECT_EQ(ReadFile(r.path), ReadFile(sync.path));
}

TEST(StructureThreads, AFailedScanIsWrappedInOneMorePairOfBraces) {
  Fixture f;
  std::uint32_t id = IdOf(StartStructureThread(*f.context, "missing.test"));
  std::string status = f.Finished(id);
  // A failed scan's whole result is wrapped once more: "{{12}}{{path}}{{0}}" becomes
  // "{{{{12}}{{path}}{{0}}}}", and substr(2, size - 4) strips the outer pair.
  ASSERT_EQ(status.compare(0, 8, "{{{{12}}"), 0) << status;
  testing::Result inner = Parse(status.substr(2, status.size() - 4));
  EXPECT_EQ(status, "{{{{12}}{{" + inner.path + "}}{{0}}}}");
}

TEST(StructureThreads, IdsThatNameNoWorker) {
  Fixture f;
  std::uint32_t id = IdOf(StartStructureThread(*f.context, "corp.test"));
  // Letters, empty text, a negative number, one too large for 32 bits, a leading space or sign and
  // trailing letters must each read as an id that names no worker.
  for (const char* text : {"abc", "", "-1", "99999999999999", " +0", "\t7x"}) {
    EXPECT_EQ(GetStructureThreadStatus(*f.context, ReadThreadId(text)), "{{30}}") << text;
    KillStructureThread(*f.context, ReadThreadId(text));  // unknown: nothing
  }
  EXPECT_EQ(Parse(f.Finished(id)).status, "0");
  KillStructureThread(*f.context, id);
  // A second kill of the same id does nothing.
  KillStructureThread(*f.context, id);  // repeated: nothing
}

TEST(StructureThreads, AKillDuringAHeldSearchStopsTheWorker) {
  // The scan pauses at row 2, and the kill comes while it is held there.
  Fixture f(2);
  std::uint32_t id = IdOf(StartStructureThread(*f.context, "corp.test"));
  ASSERT_TRUE(f.directory->WaitUntilHeld(seconds(10)));
  KillStructureThread(*f.context, id);
  EXPECT_EQ(GetStructureThreadStatus(*f.context, id), "{{30}}");
  // The worker's result file already exists when the kill comes.
  std::vector<std::string> files = f.temp.Files();
  ASSERT_EQ(files.size(), 1u);
  f.directory->Release();
  ASSERT_TRUE(f.context->thread_records->WaitForWorkers(seconds(10)));
  EXPECT_EQ(GetStructureThreadStatus(*f.context, id), "{{30}}");
  EXPECT_EQ(f.temp.Files(), files);  // kept, and no line came later
  // After release the killed worker writes nothing: the kept file stays empty.
  EXPECT_EQ(ReadFile(f.temp.Path() + "/" + files[0]), "");
  std::uint32_t next = IdOf(StartStructureThread(*f.context, "corp.test"));
  // A new start gets a fresh id, never the killed one.
  EXPECT_NE(next, id);
  EXPECT_EQ(Parse(f.Finished(next)).count, 11u);
}

TEST(StructureThreads, TwoQuickStartsEachListTheirOwnDomain) {
  Fixture f;
  std::uint32_t a = IdOf(StartStructureThread(*f.context, "corp.test"));
  // The second domain is named by its naming-context DN rather than by its DNS name.
  std::uint32_t b = IdOf(StartStructureThread(*f.context, "DC=other,DC=test"));
  ASSERT_TRUE(f.context->thread_records->WaitForWorkers(seconds(10)));
  std::string corp = ReadFile(Parse(GetStructureThreadStatus(*f.context, a)).path);
  std::string other = ReadFile(Parse(GetStructureThreadStatus(*f.context, b)).path);
  EXPECT_NE(corp.find("{{DC=corp,DC=test}}"), std::string::npos);
  EXPECT_EQ(corp.find("other"), std::string::npos);
  // Each line holds the GUID, the parent GUID (empty for the domain), the name, the DN and a time
  // text, ended by CRLF.
  EXPECT_EQ(other, "{{" + testing::GuidOf(20) + "}}{{}}{{other}}{{DC=other,DC=test}}{{20221208124813}}\r\n{{" +
                       testing::GuidOf(21) + "}}{{" + testing::GuidOf(20) +
                       "}}{{Far}}{{OU=Far,DC=other,DC=test}}{{20221208124813}}\r\n");
}

TEST(StructureThreads, KillingTheSynchronousKeyMakesThatScanAnswerEmpty) {
  Fixture f(1);
  std::string result = "unset";
  // The synchronous scan runs on a thread of its own and pauses at row 1.
  std::thread host([&] { result = RunStructureScan(*f.context, "corp.test"); });
  ASSERT_TRUE(f.directory->WaitUntilHeld(seconds(10)));
  // The synchronous scan runs under the context's loading_thread_id key, so killing that key
  // cancels it and it answers an empty text.
  KillStructureThread(*f.context, f.context->loading_thread_id);
  f.directory->Release();
  host.join();
  EXPECT_EQ(result, "");
  // The next scan under the same key runs normally and lists all 11 rows.
  EXPECT_EQ(Parse(RunStructureScan(*f.context, "corp.test")).count, 11u);  // the key works again
}

TEST(StructureThreads, AThreadThatCannotStartRegistersNothing) {
  Fixture f;
  std::uint32_t before = IdOf(StartStructureThread(*f.context, "corp.test"));
  // The injected launcher reports that the thread could not start: the call answers "1" and no
  // record is kept, so the id after the last good start stays unknown.
  EXPECT_EQ(StartStructureThread(*f.context, "corp.test", [](std::function<void()>) { return false; }), "1");
  EXPECT_EQ(GetStructureThreadStatus(*f.context, before + 1), "{{30}}");
  ASSERT_TRUE(f.context->thread_records->WaitForWorkers(seconds(10)));
}

TEST(StructureThreads, TheUnloadWaitsForWorkersWithABound) {
  Fixture f(0);
  IdOf(StartStructureThread(*f.context, "corp.test"));
  ASSERT_TRUE(f.directory->WaitUntilHeld(seconds(10)));
  // With a worker held, a 20 ms bound ends the stop with false; after release, a 10 s bound
  // succeeds.
  EXPECT_FALSE(StopStructureThreads(*f.context, std::chrono::milliseconds(20)));
  f.directory->Release();
  EXPECT_TRUE(StopStructureThreads(*f.context, seconds(10)));
}

// Every "_A" file of the folder whose text holds the line.
std::vector<std::string> FilesWith(const TempFolder& temp, const std::string& text) {
  std::vector<std::string> found;
  for (const std::string& name : temp.Files()) {
    // Trace files are the ones whose names start with "_A".
    if (name.compare(0, 2, "_A") == 0 && ReadFile(temp.Path() + "/" + name).find(text) != std::string::npos) {
      found.push_back(name);
    }
  }
  return found;
}

TEST(StructureThreads, TracesGoToTheCallingThreadsOwnFile) {
  Fixture f;
  f.context->SetTraceEnabled(true);
  // Makes trace_path the host's current trace file.
  f.context->ResetCallState(true);  // the host's current trace file
  const std::string host_trace = f.context->trace_path;
  std::uint32_t id = IdOf(StartStructureThread(*f.context, "corp.test"));
  testing::Result worker = Parse(f.Finished(id));
  testing::Result sync = Parse(RunStructureScan(*f.context, "corp.test"));
  std::vector<std::string> scans = FilesWith(f.temp, "GetADStructureWithObjectGUID Start...");
  // Exactly two trace files hold the scan start: the worker's and the loading thread's own, while
  // the host's file stays empty.
  EXPECT_EQ(scans.size(), 2u);  // the worker's and the loading thread's own
  EXPECT_EQ(ReadFile(host_trace), "");
  // Each scan's copy of its result file is traced once, in one file only.
  EXPECT_EQ(FilesWith(f.temp, "File copy from [" + worker.path + "]").size(), 1u);
  EXPECT_EQ(FilesWith(f.temp, "File copy from [" + sync.path + "]").size(), 1u);
  // On another thread the synchronous scan traces into the call's file.
  std::thread other([&] { RunStructureScan(*f.context, "corp.test"); });
  other.join();
  EXPECT_NE(ReadFile(host_trace).find("GetADStructureWithObjectGUID Start..."), std::string::npos);
}

TEST(StructureThreads, NoTraceFileWithoutTheSwitch) {
  Fixture f;
  std::uint32_t id = IdOf(StartStructureThread(*f.context, "corp.test"));
  f.Finished(id);
  RunStructureScan(*f.context, "corp.test");
  // Without SetTraceEnabled, neither the worker nor the synchronous scan creates an "_A" file.
  for (const std::string& name : f.temp.Files()) EXPECT_NE(name.compare(0, 2, "_A"), 0) << name;
}

TEST(StructureThreads, FourWorkersBesideTheHostsCalls) {
  Fixture f;
  f.context->SetTraceEnabled(true);
  std::vector<std::uint32_t> ids;
  // Four workers alternate between other.test and corp.test.
  for (int i = 0; i < 4; ++i) ids.push_back(IdOf(StartStructureThread(*f.context, i % 2 ? "corp.test" : "other.test")));
  const std::string guids = testing::GuidOf(6) + testing::GuidOf(7);
  for (int round = 0; round < 20; ++round) {
    GetADObjectsListForNode(*f.context, "corp.test", "OU=A,DC=corp,DC=test", kUsers, 0);
    // GUIDs 6 and 7 must name the nodes "A" and "b / Outer" while the workers run.
    EXPECT_EQ(Get_AD_structure_nodes_names_by_ObjectGUIDs(*f.context, "corp.test", guids), "{{A}}{{b / Outer}}");
    // Each round starts a fifth worker and kills it at once, beside the four long-running ones.
    std::uint32_t id = IdOf(StartStructureThread(*f.context, "corp.test"));
    GetStructureThreadStatus(*f.context, id);
    KillStructureThread(*f.context, id);
    for (std::uint32_t worker : ids) GetStructureThreadStatus(*f.context, worker);
  }
  ASSERT_TRUE(f.context->thread_records->WaitForWorkers(seconds(30)));
  // Only the four original workers are checked; the killed ones answer 30.
  for (std::uint32_t worker : ids) EXPECT_EQ(Parse(GetStructureThreadStatus(*f.context, worker)).status, "0");
}

}  // namespace
}  // namespace fnk::tools
