/*
 * Checks the network-resource passes against a table-driven enumerator. NetworkResourcesToIni
 * walks the containers depth first into a NetworkNodeTable and writes FN2.TMP under the current
 * test folder's output, returning its path or an empty string. ContinueNetworkResourcesToIni reads
 * that file back, walks again and returns how many records it added. The tests cover the key
 * order, the pass limit taken from the low 16 bits, merging by case and parent, dropped and cut
 * names, the enumeration budget, failures, the 5000-record limit and name conversion.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fnk/platform/profile.hpp"
#include "resources/boundary_name.hpp"
#include "resources/resource_passes.hpp"
#include "resources/smb_enumerator.hpp"
#include "ini_nodes.hpp"
#include "table_enumerator.hpp"
#include "test_folder.hpp"

namespace fnk::sa {
namespace {

using platform::CodePage;
using testing::Node;
using testing::ReadFile;
using testing::ReadNodes;
using testing::TableEnumerator;
using testing::TableRow;
using testing::TestFolder;

// A small network: one provider network, two domains, servers with shares.
std::vector<TableRow> SmallNetwork() {
  // Fields: parent container (empty for the top), display type, container flag, remote name,
  // comment. Only the shares have the flag clear.
  return {
      {"", kDisplayNetwork, true, "Microsoft Windows Network", ""},
      {"Microsoft Windows Network", kDisplayDomain, true, "WORKGROUP", ""},
      {"Microsoft Windows Network", kDisplayDomain, true, "OFFICE", ""},
      {"WORKGROUP", kDisplayServer, true, "\\\\ALPHA", "first server"},
      {"WORKGROUP", kDisplayServer, true, "\\\\BETA", ""},
      {"OFFICE", kDisplayServer, true, "\\\\GAMMA", "third"},
      {"\\\\ALPHA", kDisplayShare, false, "\\\\ALPHA\\data", "a share"},
      {"\\\\GAMMA", kDisplayShare, false, "\\\\GAMMA\\docs", ""},
  };
}

// The expected records in walk order: each domain comes with its servers before the next domain.
// Type 6 is the network, 1 a domain, 2 a server; the shares are absent.
const std::vector<Node> kSmallNodes = {
    {"Microsoft Windows Network", "6", "Root", ""},
    {"WORKGROUP", "1", "Microsoft Windows Network", ""},
    {"\\\\ALPHA", "2", "WORKGROUP", "first server"},
    {"\\\\BETA", "2", "WORKGROUP", ""},
    {"OFFICE", "1", "Microsoft Windows Network", ""},
    {"\\\\GAMMA", "2", "OFFICE", "third"},
};

TEST(NetworkResources, FirstPassWritesTheKeysInOrderAndAContinuationAddsNothing) {
  TestFolder folder;
  TableEnumerator network(SmallNetwork());
  auto owned = std::make_unique<NetworkNodeTable>(CodePage::Utf8);
  NetworkNodeTable& table = *owned;
  const std::string path = NetworkResourcesToIni(network, table, 100);
  ASSERT_EQ(path, folder.Output() + "/FN2.TMP");
  // Compares the first 120 bytes: the section, then ArrayCounter as the last index (5 for six
  // records), then record 0's keys in the order NODENAME, NODETYPE, PARENT, COMMENT. Every line
  // ends in CRLF.
  EXPECT_EQ(ReadFile(path).substr(0, 120),
            std::string("[NETWORK]\r\nArrayCounter=5\r\n0NODENAME=Microsoft Windows Network\r\n0NODETYPE=6\r\n"
                        "0PARENT=Root\r\n0COMMENT=\r\n1NODENAME=WORKGROUP\r\n")
                .substr(0, 120));
  EXPECT_EQ(ReadNodes(path), kSmallNodes);
  const std::string before = ReadFile(path);
  // Everything read back is already known, so nothing is added and the file stays byte for byte
  // the same.
  EXPECT_EQ(ContinueNetworkResourcesToIni(network, table, 100), 0);
  EXPECT_EQ(ReadFile(path), before);
}

// Servers are containers, but hold only shares, which are not recorded: the
// walk never opens them.
TEST(NetworkResources, TheWalkEndsAtTheServers) {
  TestFolder folder;
  TableEnumerator network(SmallNetwork());
  auto table = std::make_unique<NetworkNodeTable>(CodePage::Utf8);
  ASSERT_FALSE(NetworkResourcesToIni(network, *table, 100).empty());
  // opened_names lists the containers opened, in order: the top, the network and each domain, but
  // none of the servers.
  EXPECT_EQ(network.opened_names, (std::vector<std::string>{"", "Microsoft Windows Network", "WORKGROUP", "OFFICE"}));
}

// maxNew counts only its low 16 bits, signed; the limits walk the same
// network in passes until nothing new is left. A negative limit ends every
// container after its first entry (after descending into it), so the passes
// never get past the first resource of each level.
TEST(NetworkResources, PassLimits) {
  struct Case {
    int max_new;
    std::vector<int> counts;  // first pass, then each continuation
    std::size_t recorded;     // at the end
  };
  // Worked: max_new 1 records two per pass, 2 + 2 + 2 = 6, then 0; max_new 0 records one per pass;
  // 5 records all six at once. 40000 is 0x9C40, negative as a signed 16-bit value, so it acts like
  // -1: the network, WORKGROUP and ALPHA, then nothing more.
  const Case cases[] = {
      {0, {1, 1, 1, 1, 1, 1, 0}, 6},
      {65536, {1, 1, 1, 1, 1, 1, 0}, 6},  // low 16 bits 0
      {1, {2, 2, 2, 0}, 6},
      {65535, {3, 0, 0}, 3},              // -1
      {-1, {3, 0, 0}, 3},
      {40000, {3, 0}, 3},                 // negative in 16 bits
      {5, {6, 0}, 6},
      {65541, {6, 0}, 6},                 // low 16 bits 5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_new);
    TestFolder folder;
    TableEnumerator network(SmallNetwork());
    auto owned = std::make_unique<NetworkNodeTable>(CodePage::Utf8);
  NetworkNodeTable& table = *owned;
    const std::string path = NetworkResourcesToIni(network, table, c.max_new);
    ASSERT_FALSE(path.empty());
    // The first pass returns a path, so its count is the number of records in the file.
    std::vector<int> counts = {static_cast<int>(ReadNodes(path).size())};
    for (std::size_t i = 1; i < c.counts.size(); ++i) {
      counts.push_back(ContinueNetworkResourcesToIni(network, table, c.max_new));
    }
    EXPECT_EQ(counts, c.counts);
    std::vector<Node> nodes = ReadNodes(path);
    ASSERT_EQ(nodes.size(), c.recorded);
    // Any limit records only resources the full walk would record.
    for (const Node& n : nodes) EXPECT_NE(std::find(kSmallNodes.begin(), kSmallNodes.end(), n), kSmallNodes.end()) << n;
  }
}

TEST(NetworkResources, WhatIsRecordedSkippedAndMergedByCaseAndParent) {
  const std::string forty(40, 'L');
  // At the top, names that begin, ignoring case, with Microsoft Terminal Service or Службы
  // терминалов Microsoft are dropped, but each with its last letter cut is kept. Generic, file and
  // type 7 entries are dropped, and a group becomes type 5 under Root. Among servers with the same
  // name under the same parent, compared without case (Cyrillic included), the first wins. The
  // same name under another domain is a separate record.
  std::vector<TableRow> rows = {
      {"", kDisplayNetwork, true, "Microsoft Windows Network", ""},
      {"", kDisplayNetwork, false, "Microsoft Terminal Services", ""},
      {"", kDisplayNetwork, false, "microsoft terminal SERVICES", ""},
      {"", kDisplayNetwork, false, "Microsoft Terminal Service", ""},
      {"", kDisplayNetwork, false, "MICROSOFT TERMINAL SERVICEX plus", ""},
      {"", kDisplayNetwork, false, "Службы терминалов Microsoft", ""},
      {"", kDisplayNetwork, false, "СЛУЖБЫ ТЕРМИНАЛОВ MICROSOFT и ещё", ""},
      {"", kDisplayNetwork, false, "Microsoft Terminal Servic", ""},    // 25 characters: kept
      {"", kDisplayNetwork, false, "Службы терминалов Microsof", ""},   // 26: kept
      {"", kDisplayGroup, true, "GROUP", ""},
      {"", kDisplayGeneric, false, "GENERIC", ""},
      {"", kDisplayFile, false, "FILE", ""},
      {"", 7, false, "SEVEN", ""},
      {"Microsoft Windows Network", kDisplayDomain, true, "DOM1", ""},
      {"Microsoft Windows Network", kDisplayDomain, true, "DOM2", ""},
      {"Microsoft Windows Network", kDisplayDomain, true, forty, ""},
      {"DOM1", kDisplayServer, true, "\\\\SRV", "in one"},
      {"DOM1", kDisplayServer, true, "\\\\srv", "same name, other case"},
      {"DOM1", kDisplayServer, true, "\\\\SRV", "again"},
      {"DOM2", kDisplayServer, true, "\\\\SRV", "in two"},
      {"DOM2", kDisplayServer, true, "\\\\Ёлка", "ёлка"},
      {"DOM2", kDisplayServer, true, "\\\\ЁЛКА", "upper"},
      {"DOM2", kDisplayServer, true, "\\\\x;=[{{\"'  y", "hostile ;=[{{\" name"},
      {"DOM2", kDisplayShare, false, "\\\\SRV\\share", "shares are not recorded"},
      {forty, kDisplayServer, false, "\\\\INSIDE", "under a long name"},
      {"GROUP", kDisplayServer, false, "\\\\MEMBER", ""},
  };
  TestFolder folder;
  TableEnumerator network(rows);
  auto owned = std::make_unique<NetworkNodeTable>(CodePage::Utf8);
  NetworkNodeTable& table = *owned;
  const std::string path = NetworkResourcesToIni(network, table, 1000);
  // The 40-letter domain is written cut to 30 letters, while its server's PARENT keeps all 40; the
  // share under DOM2 is not recorded.
  const std::vector<Node> expected = {
      {"Microsoft Windows Network", "6", "Root", ""},
      {"DOM1", "1", "Microsoft Windows Network", ""},
      {"\\\\SRV", "2", "DOM1", "in one"},
      {"DOM2", "1", "Microsoft Windows Network", ""},
      {"\\\\SRV", "2", "DOM2", "in two"},
      {"\\\\Ёлка", "2", "DOM2", "ёлка"},
      {"\\\\x;=[{{\"'  y", "2", "DOM2", "hostile ;=[{{\" name"},
      {std::string(30, 'L'), "1", "Microsoft Windows Network", ""},
      {"\\\\INSIDE", "2", forty, "under a long name"},
      {"Microsoft Terminal Servic", "6", "Root", ""},
      {"Службы терминалов Microsof", "6", "Root", ""},
      {"GROUP", "5", "Root", ""},
      {"\\\\MEMBER", "2", "GROUP", ""},
  };
  EXPECT_EQ(ReadNodes(path), expected);
  // The continuation reads back the merged and cut names and finds nothing new, so the file is
  // unchanged.
  EXPECT_EQ(ContinueNetworkResourcesToIni(network, table, 1000), 0);
  EXPECT_EQ(ReadNodes(path), expected);
}

// Names that a reader would trim or unquote are written so that they read
// back unchanged: the continuation passes settle at 0 and the table holds
// each resource once.
TEST(NetworkResources, NamesWithEdgeBlanksAndQuotesSettle) {
  const std::vector<TableRow> rows = {
      {"", kDisplayNetwork, true, "Microsoft Windows Network", ""},
      {"Microsoft Windows Network", kDisplayDomain, true, "'WG'", ""},
      {"Microsoft Windows Network", kDisplayDomain, true, " SPACED ", ""},
      {"Microsoft Windows Network", kDisplayDomain, true, "\"DQ\"", ""},
      {"'WG'", kDisplayServer, true, "\\\\SRV ", " comment with blanks "},
      {"'WG'", kDisplayServer, true, "\\\\SRV", "'quoted comment'"},
      {"'WG'", kDisplayServer, true, "\\\\'Q'", ""},
      {" SPACED ", kDisplayServer, true, "\\\\\tTAB\t", ""},
      {" SPACED ", kDisplayServer, true, "\\\\\"", "\""},
      {"\"DQ\"", kDisplayServer, true, "\\\\X ", ""},
  };
  const std::size_t resources = rows.size();
  // Ten resources: max_new 3 gives 4 + 4 + 2, max_new 0 one per pass; the two trailing zeros show
  // the passes stay settled.
  struct Case {
    int max_new;
    std::vector<int> counts;  // first pass (records), then continuations
  } cases[] = {{1000, {10, 0, 0}}, {3, {4, 4, 2, 0, 0}}, {0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max_new);
    TestFolder folder;
    TableEnumerator network(rows);
    auto table = std::make_unique<NetworkNodeTable>(CodePage::Utf8);
    const std::string path = NetworkResourcesToIni(network, *table, c.max_new);
    ASSERT_FALSE(path.empty());
    std::vector<int> counts = {static_cast<int>(ReadNodes(path).size())};
    while (counts.size() < c.counts.size()) counts.push_back(ContinueNetworkResourcesToIni(network, *table, c.max_new));
    EXPECT_EQ(counts, c.counts);
    const std::vector<Node> nodes = ReadNodes(path);
    ASSERT_EQ(nodes.size(), resources);
    for (const TableRow& row : rows) {
      // Top-level rows read back with parent Root, and only servers keep their comment; domains
      // and the network record an empty one.
      const std::string parent = row.container.empty() ? "Root" : row.container;
      const auto found = std::find_if(nodes.begin(), nodes.end(), [&](const Node& n) {
        return n.name == row.remote_name && n.parent == parent &&
               n.comment == (row.display_type == kDisplayServer ? row.comment : "");
      });
      EXPECT_NE(found, nodes.end()) << "[" << row.remote_name << "] under [" << parent << "]";
    }
  }
}

TEST(NetworkResources, RussianTerminalServicesInWindows1251) {
  TestFolder folder;
  // "Службы терминалов Microsoft" and the group "Группа" as Windows-1251 bytes.
  TableEnumerator network({{"", kDisplayNetwork, false, "\xD1\xEB\xF3\xE6\xE1\xFB \xF2\xE5\xF0\xEC\xE8\xED\xE0\xEB\xEE\xE2 Microsoft", ""},
                           {"", kDisplayGroup, false, "\xC3\xF0\xF3\xEF\xEF\xE0", ""}});
  auto owned = std::make_unique<NetworkNodeTable>(CodePage::Cp1251);
  NetworkNodeTable& table = *owned;
  // With Cp1251, the terminal-services row in Windows-1251 bytes is dropped like its UTF-8 form,
  // and the group's bytes are written unchanged as type 5.
  const std::string path = NetworkResourcesToIni(network, table, 10);
  EXPECT_EQ(ReadNodes(path), (std::vector<Node>{{"\xC3\xF0\xF3\xEF\xEF\xE0", "5", "Root", ""}}));
}

TEST(NetworkResources, BudgetUnopenableContainersAndFailures) {
  std::vector<TableRow> rows = {{"", kDisplayDomain, true, "BIG", ""},
                                {"", kDisplayDomain, true, "CLOSED", ""},
                                {"", kDisplayDomain, true, "HUGE", ""},
                                {"", kDisplayDomain, true, "AFTER", ""},
                                {"CLOSED", kDisplayServer, false, "\\\\HIDDEN", ""},
                                {"HUGE", kDisplayServer, false, "\\\\BEFORE", ""},
                                {"HUGE", kDisplayServer, false, "\\\\TOOBIG", std::string(17000, 'c')},
                                {"HUGE", kDisplayServer, false, "\\\\BEYOND", ""},
                                {"AFTER", kDisplayServer, false, "\\\\LAST", ""}};
  for (int i = 0; i < 1500; ++i) {  // about 60 bytes each: several batches of 16384 bytes
    rows.push_back({"BIG", kDisplayServer, false, "\\\\SERVER-" + std::to_string(i), "comment " + std::to_string(i)});
  }
  TestFolder folder;
  TableEnumerator network(rows);
  // CLOSED is recorded but cannot be opened, so HIDDEN never appears.
  network.unopenable.insert("CLOSED");
  auto owned = std::make_unique<NetworkNodeTable>(CodePage::Utf8);
  NetworkNodeTable& table = *owned;
  const std::string path = NetworkResourcesToIni(network, table, 30000);
  const std::vector<Node> nodes = ReadNodes(path);
  // The entry larger than the budget is left out, the rest of its container not.
  ASSERT_EQ(nodes.size(), 4u + 1500u + 3u);
  // Index 0 is BIG and 1 to 1500 its servers; 1501 is CLOSED. TOOBIG's 17000-byte comment exceeds
  // a 16384-byte batch, so it alone is missing between BEFORE and BEYOND.
  EXPECT_EQ(nodes[1500].name, "\\\\SERVER-1499");
  EXPECT_EQ(nodes[1502].name, "HUGE");
  EXPECT_EQ(nodes[1503].name, "\\\\BEFORE");
  EXPECT_EQ(nodes[1504].name, "\\\\BEYOND");
  EXPECT_EQ(nodes[1505].name, "AFTER");
  EXPECT_EQ(nodes[1506].name, "\\\\LAST");

  // With the top failing, a continuation adds nothing and keeps the records, while a first pass
  // returns an empty path and leaves only the section header.
  network.top_fails = true;
  EXPECT_EQ(ContinueNetworkResourcesToIni(network, table, 10), 0);
  EXPECT_EQ(ReadNodes(path).size(), nodes.size());
  EXPECT_EQ(NetworkResourcesToIni(network, table, 10), "");
  EXPECT_EQ(ReadFile(path), "[NETWORK]\r\n");
}

TEST(NetworkResources, AFullTableStopsCountingAndReadBackStopsAt5000) {
  std::vector<TableRow> rows = {{"", kDisplayDomain, true, "D", ""}};
  for (int i = 0; i < 5200; ++i) rows.push_back({"D", kDisplayServer, false, "\\\\S" + std::to_string(i), ""});
  TestFolder folder;
  TableEnumerator network(rows);
  auto owned = std::make_unique<NetworkNodeTable>(CodePage::Utf8);
  NetworkNodeTable& table = *owned;
  // -1 & 0x7FFF is 32767, the largest positive 16-bit limit. The table stops at 5000 records: D
  // plus S0 through S4998.
  const std::string path = NetworkResourcesToIni(network, table, -1 & 0x7FFF);
  const std::vector<Node> nodes = ReadNodes(path);
  ASSERT_EQ(nodes.size(), 5000u);
  EXPECT_EQ(nodes.back().name, "\\\\S4998");
  // A full table adds nothing more.
  EXPECT_EQ(ContinueNetworkResourcesToIni(network, table, 0x7FFF), 0);
  EXPECT_EQ(ReadNodes(path).size(), 5000u);

  // A file with 6000 records: only 5000 are read back, and written again.
  platform::ProfileFile file;
  // Only NODENAME keys; the read-back stops after 5000 of them, so the last index is 4999.
  for (int i = 0; i < 6000; ++i) file.Set("NETWORK", std::to_string(i) + "NODENAME", "N" + std::to_string(i));
  ASSERT_TRUE(file.Flush(path));
  TableEnumerator empty({});
  EXPECT_EQ(ContinueNetworkResourcesToIni(empty, table, 10), 0);
  EXPECT_EQ(table.LastIndex(), 4999);
}

TEST(NetworkResources, ContinuationOnAFileWithoutNodeNames) {
  TestFolder folder;
  TableEnumerator network(SmallNetwork());
  auto owned = std::make_unique<NetworkNodeTable>(CodePage::Utf8);
  NetworkNodeTable& table = *owned;
  ASSERT_EQ(mkdir(folder.Output().c_str(), 0700), 0);
  // ArrayCounter says 7 but there is no 0NODENAME, so reading back stops at once: 1NODENAME is
  // ignored and all six resources count as new.
  testing::WriteFile(folder.Output() + "/FN2.TMP", "[NETWORK]\r\nArrayCounter=7\r\n1NODENAME=skipped\r\n");
  EXPECT_EQ(ContinueNetworkResourcesToIni(network, table, 100), 6);
  EXPECT_EQ(ReadNodes(folder.Output() + "/FN2.TMP"), kSmallNodes);
  // No file at all: the same.
  TestFolder other;
  EXPECT_EQ(ContinueNetworkResourcesToIni(network, table, 100), 6);
  EXPECT_EQ(ReadNodes(other.Output() + "/FN2.TMP"), kSmallNodes);
}

// A file grown beyond what a pass can write is not read back: the
// continuation reports 0 and leaves it as it is.
TEST(NetworkResources, OversizedFileIsNotReadBack) {
  TestFolder folder;
  ASSERT_EQ(mkdir(folder.Output().c_str(), 0700), 0);
  const std::string path = folder.Output() + "/FN2.TMP";
  std::string text = "[NETWORK]\r\n0NODENAME=";
  // 17 << 20 makes a 17 MiB name; that file is left unread and untouched.
  text += std::string(17u << 20, 'x');
  testing::WriteFile(path, text);
  TableEnumerator network(SmallNetwork());
  auto owned = std::make_unique<NetworkNodeTable>(CodePage::Utf8);
  EXPECT_EQ(ContinueNetworkResourcesToIni(network, *owned, 100), 0);
  EXPECT_EQ(ReadFile(path).size(), text.size());
}

TEST(NetworkResources, NamesFromTheNetwork) {
  struct Case {
    const char* utf8;
    CodePage page;
    std::string boundary;
  };
  // CR and LF each become a blank. A character missing from the code page becomes one '?', and
  // each byte of an invalid or cut UTF-8 sequence becomes one '?'.
  const Case cases[] = {
      {"plain", CodePage::Utf8, "plain"},
      {"line\r\nbreak", CodePage::Utf8, "line  break"},
      {"Сервер", CodePage::Cp1251, "\xD1\xE5\xF0\xE2\xE5\xF0"},
      {"日本 ok", CodePage::Cp1251, "?? ok"},
      {"bad \xFF\xC0 seq", CodePage::Utf8, "bad ?? seq"},
      {"cut \xD0", CodePage::Cp1251, "cut ?"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToBoundaryName(c.utf8, c.page), c.boundary) << c.utf8;
  // An embedded NUL also becomes a blank.
  EXPECT_EQ(ToBoundaryName(std::string("nul\0in", 6), CodePage::Utf8), "nul in");
  // SmbUrl percent-encodes blanks, braces, ';', '=', '[' and '/', and every byte of a non-ASCII
  // character, but leaves '.' as it is.
  EXPECT_EQ(SmbUrl("SRV {{B;1=[A"), "smb://SRV%20%7B%7BB%3B1%3D%5BA");
  EXPECT_EQ(SmbUrl("Ёж/.."), "smb://%D0%81%D0%B6%2F..");
}

}  // namespace
}  // namespace fnk::sa
